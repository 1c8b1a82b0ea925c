/*
 * Holds the table that describes every effect and converts its enums and parameter specs to and
 * from text and JSON. The table is built on the first lookup, checked for exactly one entry per
 * kind, and then shared read-only, with an array of pointers for access by kind. Enum values
 * double as array positions throughout, so the name lists must keep the order of their enums. JSON
 * reading goes through small helpers that check type and range and throw the JSON library's own
 * exceptions, and a target is assigned only after its input has passed.
 */
#include "dsp/EffectCatalog.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kova {

namespace {

// Indexed by the enum's numeric value in both directions: EffectKind::echo is 2 and kindNames[2]
// is "echo". The order must match the enum, or toString and parsing would silently agree on the
// wrong kind. The texts are also the JSON form, so renaming one makes stored data with the old
// text unreadable.
constexpr std::array<std::string_view, 18> kindNames = {
    "reverb",  "delay",    "echo",  "flanger", "phaser",     "chorus",  "distortion", "bitcrusher", "highpass",
    "lowpass", "bandpass", "tremolo", "autopan", "gate", "compressor", "limiter", "beatrepeat", "noise",
};
// The same rule holds here and for unitNames: position equals enum value.
constexpr std::array<std::string_view, 7> categoryNames = {
    "space", "modulation", "filter", "dynamics", "distortion", "rhythm", "generator",
};
constexpr std::array<std::string_view, 7> unitNames = {
    "ratio", "hertz", "decibels", "beats", "milliseconds", "toggle", "number",
};

// Linear search whose hit position becomes the enum value: "delay" is found at 1 and gives
// EffectKind::delay. The comparison is exact, so "Delay" gives nullopt.
template <typename Enum, std::size_t N>
std::optional<Enum> parse(const std::array<std::string_view, N>& names, std::string_view text) noexcept {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text) return static_cast<Enum>(i);
    return std::nullopt;
}

using U = EffectParamUnit;
// Names for the bool argument of param, so that the table rows below can be read without looking
// up its position.
constexpr bool logScale = true;
constexpr bool linear = false;

// The strings are taken by value and moved on. The numbers come in the order min, max, default,
// which is easy to mix up because all three are plain floats.
EffectParamSpec param(std::string id, std::string name, U unit, float min, float max, float defaultValue,
                      bool logarithmic, std::string doc) {
    return {std::move(id), std::move(name), unit, min, max, defaultValue, logarithmic, std::move(doc)};
}

// The rows follow EffectKind order, which all() exposes to its callers. The order of parameters
// within a row matters as well: effects read them by position, as EchoEffect does with values()[2]
// for "tone", so inserting or swapping one here means changing the effect class too.
std::vector<EffectDescriptor> buildCatalog() {
    using K = EffectKind;
    using C = EffectCategory;
    // The default of 0 lies below the minimum of 20 and is only a placeholder. Rows that use this
    // spec have to replace it through withDefault, as high-pass does with 200 and low-pass with
    // 8000.
    const EffectParamSpec cutoff20k = param("cutoff", "Cutoff", U::hertz, 20, 20000, 0, logScale, "Corner frequency.");
    const EffectParamSpec resonance = param("resonance", "Resonance", U::number, 0.5f, 10, 0.707f, logScale, "Filter Q.");
    // Works on its own copy, so the shared cutoff spec stays unchanged for the next row.
    auto withDefault = [](EffectParamSpec spec, float value) {
        spec.defaultValue = value;
        return spec;
    };
    // Each row gives kind, display name, category, summary, parameters and, last, the default mix.
    // The delay row, for example, ends in a mix of 0.25.
    return {
        {K::reverb, "Reverb", C::space, "Algorithmic room reverb (feedback comb and all-pass network).",
         {param("size", "Size", U::ratio, 0, 1, 0.55f, linear, "Room size: longer decay as it grows."),
          param("damping", "Damping", U::ratio, 0, 1, 0.45f, linear, "High-frequency absorption inside the tail."),
          param("predelay", "Pre-delay", U::milliseconds, 0, 200, 15, linear, "Gap before the first reflections."),
          param("width", "Width", U::ratio, 0, 1, 1, linear, "Stereo spread of the tail.")},
         0.3f},
        {K::delay, "Delay", C::space, "Clean beat-synchronised stereo delay.",
         {param("time", "Time", U::beats, 0.0625f, 4, 0.5f, logScale, "Delay length in beats."),
          param("feedback", "Feedback", U::ratio, 0, 0.95f, 0.35f, linear, "Amount of the delayed signal fed back."),
          param("pingpong", "Ping-pong", U::toggle, 0, 1, 0, linear, "Alternate repeats between left and right.")},
         0.25f},
        {K::echo, "Echo", C::space, "Tape-style echo: repeats get darker through a low-pass in the feedback path.",
         {param("time", "Time", U::beats, 0.0625f, 4, 0.75f, logScale, "Echo length in beats."),
          param("feedback", "Feedback", U::ratio, 0, 0.95f, 0.5f, linear, "Amount of each repeat fed back."),
          param("tone", "Tone", U::hertz, 200, 12000, 4000, logScale, "Low-pass applied to every repeat.")},
         0.35f},
        {K::flanger, "Flanger", C::modulation, "Short modulated delay with feedback (jet sweep).",
         {param("rate", "Rate", U::hertz, 0.02f, 5, 0.25f, logScale, "Sweep speed."),
          param("depth", "Depth", U::ratio, 0, 1, 0.7f, linear, "Sweep range."),
          param("feedback", "Feedback", U::ratio, -0.95f, 0.95f, 0.5f, linear,
                "Resonance of the comb; negative inverts it.")},
         0.5f},
        {K::phaser, "Phaser", C::modulation, "Six-stage all-pass phaser.",
         {param("rate", "Rate", U::hertz, 0.02f, 5, 0.4f, logScale, "Sweep speed."),
          param("depth", "Depth", U::ratio, 0, 1, 0.8f, linear, "Sweep range."),
          param("feedback", "Feedback", U::ratio, 0, 0.9f, 0.5f, linear, "Notch resonance.")},
         0.5f},
        {K::chorus, "Chorus", C::modulation, "Three-voice stereo chorus.",
         {param("rate", "Rate", U::hertz, 0.05f, 5, 0.8f, logScale, "Modulation speed."),
          param("depth", "Depth", U::ratio, 0, 1, 0.5f, linear, "Pitch modulation amount.")},
         0.5f},
        {K::distortion, "Distortion", C::distortion, "Soft-clipping overdrive with tone control and level compensation.",
         {param("drive", "Drive", U::decibels, 0, 36, 12, linear, "Gain into the clipper."),
          param("tone", "Tone", U::hertz, 500, 16000, 8000, logScale, "Low-pass after the clipper.")},
         1.0f},
        {K::bitcrusher, "Bitcrusher", C::distortion, "Bit-depth and sample-rate reduction.",
         {param("bits", "Bits", U::number, 2, 16, 8, linear, "Quantisation depth."),
          param("downsample", "Downsample", U::number, 1, 40, 4, linear, "Sample-and-hold factor.")},
         1.0f},
        {K::highpass, "High-pass", C::filter, "Resonant 12 dB/octave high-pass filter.",
         {withDefault(cutoff20k, 200), resonance},
         1.0f},
        {K::lowpass, "Low-pass", C::filter, "Resonant 12 dB/octave low-pass filter.",
         {withDefault(cutoff20k, 8000), resonance},
         1.0f},
        {K::bandpass, "Band-pass", C::filter, "Resonant band-pass filter.",
         {param("cutoff", "Centre", U::hertz, 20, 20000, 1000, logScale, "Centre frequency."),
          param("resonance", "Resonance", U::number, 0.5f, 10, 1.2f, logScale, "Filter Q (narrower as it grows).")},
         1.0f},
        {K::tremolo, "Tremolo", C::rhythm, "Beat-locked amplitude modulation.",
         {param("rate", "Rate", U::beats, 0.03125f, 4, 0.25f, logScale, "Length of one cycle in beats."),
          param("depth", "Depth", U::ratio, 0, 1, 0.8f, linear, "Modulation depth."),
          param("shape", "Shape", U::ratio, 0, 1, 0, linear, "0 = sine, 1 = square.")},
         1.0f},
        {K::autopan, "Auto-pan", C::rhythm, "Beat-locked left/right panning.",
         {param("rate", "Rate", U::beats, 0.03125f, 8, 1, logScale, "Length of one cycle in beats."),
          param("depth", "Depth", U::ratio, 0, 1, 1, linear, "Pan range.")},
         1.0f},
        {K::gate, "Beat Gate", C::rhythm, "Rhythmic gate locked to the beat grid.",
         {param("rate", "Rate", U::beats, 0.03125f, 4, 0.25f, logScale, "Length of one gate cycle in beats."),
          param("duty", "Duty", U::ratio, 0.05f, 0.95f, 0.5f, linear, "Open fraction of each cycle."),
          param("depth", "Depth", U::ratio, 0, 1, 1, linear, "Attenuation while closed.")},
         1.0f},
        {K::compressor, "Compressor", C::dynamics, "Feed-forward stereo-linked compressor.",
         {param("threshold", "Threshold", U::decibels, -60, 0, -18, linear, "Level above which gain reduction starts."),
          param("ratio", "Ratio", U::number, 1, 20, 4, logScale, "Compression ratio n:1."),
          param("attack", "Attack", U::milliseconds, 0.1f, 200, 10, logScale, "Attack time."),
          param("release", "Release", U::milliseconds, 10, 2000, 150, logScale, "Release time."),
          param("makeup", "Make-up", U::decibels, 0, 24, 0, linear, "Gain applied after compression.")},
         1.0f},
        {K::limiter, "Limiter", C::dynamics, "Look-ahead peak limiter.",
         {param("ceiling", "Ceiling", U::decibels, -24, 0, -1, linear, "Maximum output peak."),
          param("release", "Release", U::milliseconds, 10, 1000, 100, logScale, "Recovery time.")},
         1.0f},
        {K::beatrepeat, "Beat Repeat", C::rhythm, "Captures the last slice and repeats it while enabled.",
         {param("length", "Length", U::beats, 0.03125f, 4, 0.25f, logScale, "Slice length in beats.")},
         1.0f},
        {K::noise, "Noise Sweep", C::generator, "Filtered white noise added to the signal, for risers and sweeps.",
         {param("level", "Level", U::decibels, -60, 0, -18, linear, "Noise level."),
          param("cutoff", "Cutoff", U::hertz, 100, 16000, 1000, logScale, "Band-pass centre of the noise."),
          param("resonance", "Resonance", U::number, 0.5f, 10, 2, logScale, "Sharpness of the noise band.")},
         1.0f},
    };
}

// Built once from the list; a repeated or missing kind is a programming error in the table.
struct CatalogTable {
    // Owns the descriptors. byKind points into this vector, so it must not grow or be reassigned
    // once the constructor has run.
    std::vector<EffectDescriptor> all = buildCatalog();
    // Starts out all null. The constructor reads null as "no descriptor seen yet".
    std::array<const EffectDescriptor*, 18> byKind{};

    // Files each descriptor under its kind. A table with two echo rows stops at the second,
    // because its slot is already taken; a table without an echo row passes the first loop and
    // stops in the second. After construction no slot is null, which descriptor() relies on.
    CatalogTable() {
        for (const auto& d : all) {
            auto& slot = byKind[static_cast<std::size_t>(d.kind)];
            if (slot != nullptr) std::abort();
            // The loop variable is a reference, so this is the address of the element inside the
            // vector and not of a temporary copy.
            slot = &d;
        }
        for (const auto* d : byKind)
            if (d == nullptr) std::abort();
    }
};

// The first call builds the whole table and allocates memory; later calls just return the same
// instance. References into it stay valid until static objects are destroyed at program exit.
const CatalogTable& table() {
    static const CatalogTable instance;  // thread-safe lazy initialisation
    return instance;
}

template <typename Enum, std::size_t N>
void enumFromJSON(const nlohmann::json& j, Enum& out, const std::array<std::string_view, N>& names,
                  const char* what) {
    // Passing the offending value lets the library add its position to the message where it is
    // built with diagnostics. The ids follow the library's own: 302 for a wrong type, 406 for a
    // number out of range, used here for unknown text too.
    if (!j.is_string()) throw nlohmann::json::type_error::create(302, std::string(what) + " must be a string", &j);
    auto parsed = parse<Enum>(names, j.get_ref<const std::string&>());
    if (!parsed)
        throw nlohmann::json::out_of_range::create(
            406, std::string("unknown ") + what + " \"" + j.get_ref<const std::string&>() + "\"", &j);
    // Reached only after a successful parse, so a failed read leaves the caller's value as it was.
    out = *parsed;
}

// Reads a required number as a float. A missing key throws from at(), and a string or boolean is
// refused by the type check.
float finiteFloat(const nlohmann::json& j, const char* key) {
    const auto& v = j.at(key);
    if (!v.is_number())
        throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be a number", &v);
    const auto f = static_cast<float>(v.get<double>());
    // Tested after the narrowing on purpose: 1e39 is a finite double but exceeds the float range
    // and becomes infinity.
    if (!std::isfinite(f))
        throw nlohmann::json::out_of_range::create(406, std::string("\"") + key + "\" is out of range", &v);
    return f;
}

// The shortest decimal that reads back as the same float, so 0.55 is written as 0.55 and not as
// the double nearest the float (0.550000011920929).
double shortestDecimal(float value) {
    // Ample room: the shortest text of a float needs about 15 characters even with sign, nine
    // digits and exponent.
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    // Fallback value: from_chars leaves out untouched if it cannot parse the text.
    double out = static_cast<double>(value);
    // Parsing the float's short text as a double is what drops the extra digits: 0.55f is written
    // as "0.55" and read back as the double nearest 0.55.
    std::from_chars(text, written.ptr, out);
    return out;
}

// Reads a required string. A missing key throws from at(); a value of another type gets an error
// that names the key.
std::string stringField(const nlohmann::json& j, const char* key) {
    const auto& v = j.at(key);
    if (!v.is_string())
        throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be a string", &v);
    return v.get<std::string>();
}

}  // namespace

// No range check here or in the two overloads below: the argument must be a declared enumerator,
// since its value is used directly as an array index.
std::string_view toString(EffectKind kind) noexcept { return kindNames[static_cast<std::size_t>(kind)]; }
std::string_view toString(EffectCategory category) noexcept {
    return categoryNames[static_cast<std::size_t>(category)];
}
std::string_view toString(EffectParamUnit unit) noexcept { return unitNames[static_cast<std::size_t>(unit)]; }

std::optional<EffectKind> effectKindFromString(std::string_view text) noexcept {
    return parse<EffectKind>(kindNames, text);
}
std::optional<EffectCategory> effectCategoryFromString(std::string_view text) noexcept {
    return parse<EffectCategory>(categoryNames, text);
}
std::optional<EffectParamUnit> effectParamUnitFromString(std::string_view text) noexcept {
    return parse<EffectParamUnit>(unitNames, text);
}

// The result is the position that effects use with values(): for echo, "tone" gives 2. An unknown
// id gives nullopt, and so does any id when params is empty.
std::optional<int> EffectDescriptor::index(std::string_view id) const noexcept {
    for (std::size_t i = 0; i < params.size(); ++i)
        if (params[i].id == id) return static_cast<int>(i);
    return std::nullopt;
}

const std::vector<EffectDescriptor>& EffectCatalog::all() { return table().all; }

// The pointer needs no null test, because the CatalogTable constructor has already aborted if a
// kind lacked a descriptor. The kind itself must be a declared enumerator.
const EffectDescriptor& EffectCatalog::descriptor(EffectKind kind) noexcept {
    return *table().byKind[static_cast<std::size_t>(kind)];
}

// The JSON library finds these overloads by argument-dependent lookup. Without them it would store
// an enum as its number, and reordering the enum would change the meaning of saved data.
void to_json(nlohmann::json& j, EffectKind kind) { j = std::string(toString(kind)); }
void from_json(const nlohmann::json& j, EffectKind& kind) { enumFromJSON(j, kind, kindNames, "effect kind"); }
void to_json(nlohmann::json& j, EffectCategory category) { j = std::string(toString(category)); }
void from_json(const nlohmann::json& j, EffectCategory& category) {
    enumFromJSON(j, category, categoryNames, "effect category");
}
void to_json(nlohmann::json& j, EffectParamUnit unit) { j = std::string(toString(unit)); }
void from_json(const nlohmann::json& j, EffectParamUnit& unit) {
    enumFromJSON(j, unit, unitNames, "parameter unit");
}

// The check comes before j is assigned, so a spec that cannot be written leaves j untouched.
void to_json(nlohmann::json& j, const EffectParamSpec& spec) {
    // JSON has no form for NaN or infinity. The library would print them as null, which
    // finiteFloat refuses on reading.
    for (float v : {spec.min, spec.max, spec.defaultValue})
        if (!std::isfinite(v))
            throw nlohmann::json::out_of_range::create(406, "parameter \"" + spec.id + "\" holds a non-finite number",
                                                       static_cast<const nlohmann::json*>(nullptr));
    // The unit becomes text through its own to_json overload.
    j = nlohmann::json{{"id", spec.id},
                       {"name", spec.name},
                       {"unit", spec.unit},
                       {"min", shortestDecimal(spec.min)},
                       {"max", shortestDecimal(spec.max)},
                       {"defaultValue", shortestDecimal(spec.defaultValue)},
                       {"logarithmic", spec.logarithmic},
                       {"doc", spec.doc}};
}

// Builds a separate spec and hands it over at the end, so an exception at any field leaves the
// caller's spec unchanged. Keys that are not asked for are ignored.
void from_json(const nlohmann::json& j, EffectParamSpec& spec) {
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "effect parameter must be an object", &j);
    EffectParamSpec out;
    out.id = stringField(j, "id");
    out.name = stringField(j, "name");
    from_json(j.at("unit"), out.unit);
    out.min = finiteFloat(j, "min");
    out.max = finiteFloat(j, "max");
    out.defaultValue = finiteFloat(j, "defaultValue");
    const auto& logarithmic = j.at("logarithmic");
    // Strict on purpose: 0, 1 or "true" are refused instead of being converted.
    if (!logarithmic.is_boolean())
        throw nlohmann::json::type_error::create(302, "\"logarithmic\" must be a boolean", &logarithmic);
    out.logarithmic = logarithmic.get<bool>();
    out.doc = stringField(j, "doc");
    // Also catches a reversed range, since with min 10 and max 5 no default can satisfy both
    // comparisons. A default equal to either end is accepted.
    if (!(out.min <= out.defaultValue && out.defaultValue <= out.max))
        throw nlohmann::json::out_of_range::create(406, "parameter \"" + out.id + "\" has a default outside its range",
                                                   &j);
    spec = std::move(out);
}

}  // namespace kova
