/*
 * Holds a second, hand-written copy of the effect catalog and compares the real one with it entry
 * by entry. The first test fixes the names used for kinds, categories and units, the next two the
 * effect descriptions and their parameters, and the last the JSON form of a parameter. Order
 * counts as much as content, because entries are matched by position. A deliberate change to the
 * catalog therefore needs the same change in these tables.
 */
#include "dsp/EffectCatalog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>

namespace kova {
namespace {

// Checks both directions, value to name and name to value, by position in the lists. Reordering an
// enumeration list without its names here fails even if no name has changed.
TEST(EffectCatalog, KindsCategoriesAndUnitsUseTheirCaseNames) {
    const char* kinds[] = {"reverb",  "delay",    "echo",    "flanger", "phaser", "chorus",
                           "distortion", "bitcrusher", "highpass", "lowpass", "bandpass", "tremolo",
                           "autopan", "gate", "compressor", "limiter", "beatrepeat", "noise"};
    // Has to stop the test on failure, since the loop below indexes the local array by the
    // catalog's size.
    ASSERT_EQ(allEffectKinds.size(), 18u);
    for (std::size_t i = 0; i < allEffectKinds.size(); ++i) {
        EXPECT_EQ(toString(allEffectKinds[i]), kinds[i]);
        EXPECT_EQ(effectKindFromString(kinds[i]), allEffectKinds[i]);
    }
    EXPECT_EQ(effectKindFromString("beatrepeat"), EffectKind::beatrepeat);
    // Lookup is an exact match. Other capitals, an inner or trailing space and the empty string
    // give no value, instead of a nearest match or a default kind.
    for (const char* bad : {"BeatRepeat", "beatRepeat", "BEATREPEAT", "", "beat repeat", "reverb "})
        EXPECT_FALSE(effectKindFromString(bad).has_value()) << bad;

    const char* categories[] = {"space", "modulation", "filter", "dynamics", "distortion", "rhythm", "generator"};
    for (std::size_t i = 0; i < allEffectCategories.size(); ++i) {
        EXPECT_EQ(toString(allEffectCategories[i]), categories[i]);
        EXPECT_EQ(effectCategoryFromString(categories[i]), allEffectCategories[i]);
    }
    const char* units[] = {"ratio", "hertz", "decibels", "beats", "milliseconds", "toggle", "number"};
    for (std::size_t i = 0; i < allEffectParamUnits.size(); ++i) {
        EXPECT_EQ(toString(allEffectParamUnits[i]), units[i]);
        EXPECT_EQ(effectParamUnitFromString(units[i]), allEffectParamUnits[i]);
    }
}

TEST(EffectCatalog, DescribesEveryEffectInOrder) {
    using C = EffectCategory;
    struct Row { const char* displayName; C category; float mix; const char* summary; };
    // Rows follow the order of allEffectKinds, because the loop below pairs row i with kind i.
    const Row rows[] = {
        {"Reverb", C::space, 0.3f, "Algorithmic room reverb (feedback comb and all-pass network)."},
        {"Delay", C::space, 0.25f, "Clean beat-synchronised stereo delay."},
        {"Echo", C::space, 0.35f, "Tape-style echo: repeats get darker through a low-pass in the feedback path."},
        {"Flanger", C::modulation, 0.5f, "Short modulated delay with feedback (jet sweep)."},
        {"Phaser", C::modulation, 0.5f, "Six-stage all-pass phaser."},
        {"Chorus", C::modulation, 0.5f, "Three-voice stereo chorus."},
        {"Distortion", C::distortion, 1, "Soft-clipping overdrive with tone control and level compensation."},
        {"Bitcrusher", C::distortion, 1, "Bit-depth and sample-rate reduction."},
        {"High-pass", C::filter, 1, "Resonant 12 dB/octave high-pass filter."},
        {"Low-pass", C::filter, 1, "Resonant 12 dB/octave low-pass filter."},
        {"Band-pass", C::filter, 1, "Resonant band-pass filter."},
        {"Tremolo", C::rhythm, 1, "Beat-locked amplitude modulation."},
        {"Auto-pan", C::rhythm, 1, "Beat-locked left/right panning."},
        {"Beat Gate", C::rhythm, 1, "Rhythmic gate locked to the beat grid."},
        {"Compressor", C::dynamics, 1, "Feed-forward stereo-linked compressor."},
        {"Limiter", C::dynamics, 1, "Look-ahead peak limiter."},
        {"Beat Repeat", C::rhythm, 1, "Captures the last slice and repeats it while enabled."},
        {"Noise Sweep", C::generator, 1, "Filtered white noise added to the signal, for risers and sweeps."},
    };
    const auto& all = EffectCatalog::all();
    ASSERT_EQ(all.size(), 18u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Adds the effect's name to failure messages, which would otherwise show only the
        // differing values.
        SCOPED_TRACE(rows[i].displayName);
        EXPECT_EQ(all[i].kind, allEffectKinds[i]);
        // Compares addresses, not contents: descriptor() must return a reference to the very entry
        // in all(), not to a copy.
        EXPECT_EQ(&EffectCatalog::descriptor(allEffectKinds[i]), &all[i]);
        EXPECT_EQ(all[i].displayName, rows[i].displayName);
        EXPECT_EQ(all[i].category, rows[i].category);
        // Exact comparison of floats is fine here, since the mix is a stored constant and not the
        // result of arithmetic.
        EXPECT_EQ(all[i].defaultMix, rows[i].mix);
        EXPECT_EQ(all[i].summary, rows[i].summary);
    }
}

TEST(EffectCatalog, ParametersAreExactlyAsTabled) {
    using U = EffectParamUnit;
    struct Row { EffectKind kind; const char* id; const char* name; U unit; float min, max, def; bool log; const char* doc; };
    using K = EffectKind;
    // One flat list for the whole catalog: effects in catalog order, and within an effect its
    // parameters in index order. That order matters beyond this test, because effects are set by
    // number. The delay's pingpong is its third row, index 2, the number the ping-pong test passes
    // to setParameter.
    const Row rows[] = {
        {K::reverb, "size", "Size", U::ratio, 0, 1, 0.55f, false, "Room size: longer decay as it grows."},
        {K::reverb, "damping", "Damping", U::ratio, 0, 1, 0.45f, false, "High-frequency absorption inside the tail."},
        {K::reverb, "predelay", "Pre-delay", U::milliseconds, 0, 200, 15, false, "Gap before the first reflections."},
        {K::reverb, "width", "Width", U::ratio, 0, 1, 1, false, "Stereo spread of the tail."},
        {K::delay, "time", "Time", U::beats, 0.0625f, 4, 0.5f, true, "Delay length in beats."},
        {K::delay, "feedback", "Feedback", U::ratio, 0, 0.95f, 0.35f, false, "Amount of the delayed signal fed back."},
        {K::delay, "pingpong", "Ping-pong", U::toggle, 0, 1, 0, false, "Alternate repeats between left and right."},
        {K::echo, "time", "Time", U::beats, 0.0625f, 4, 0.75f, true, "Echo length in beats."},
        {K::echo, "feedback", "Feedback", U::ratio, 0, 0.95f, 0.5f, false, "Amount of each repeat fed back."},
        {K::echo, "tone", "Tone", U::hertz, 200, 12000, 4000, true, "Low-pass applied to every repeat."},
        {K::flanger, "rate", "Rate", U::hertz, 0.02f, 5, 0.25f, true, "Sweep speed."},
        {K::flanger, "depth", "Depth", U::ratio, 0, 1, 0.7f, false, "Sweep range."},
        {K::flanger, "feedback", "Feedback", U::ratio, -0.95f, 0.95f, 0.5f, false, "Resonance of the comb; negative inverts it."},
        {K::phaser, "rate", "Rate", U::hertz, 0.02f, 5, 0.4f, true, "Sweep speed."},
        {K::phaser, "depth", "Depth", U::ratio, 0, 1, 0.8f, false, "Sweep range."},
        {K::phaser, "feedback", "Feedback", U::ratio, 0, 0.9f, 0.5f, false, "Notch resonance."},
        {K::chorus, "rate", "Rate", U::hertz, 0.05f, 5, 0.8f, true, "Modulation speed."},
        {K::chorus, "depth", "Depth", U::ratio, 0, 1, 0.5f, false, "Pitch modulation amount."},
        {K::distortion, "drive", "Drive", U::decibels, 0, 36, 12, false, "Gain into the clipper."},
        {K::distortion, "tone", "Tone", U::hertz, 500, 16000, 8000, true, "Low-pass after the clipper."},
        {K::bitcrusher, "bits", "Bits", U::number, 2, 16, 8, false, "Quantisation depth."},
        {K::bitcrusher, "downsample", "Downsample", U::number, 1, 40, 4, false, "Sample-and-hold factor."},
        {K::highpass, "cutoff", "Cutoff", U::hertz, 20, 20000, 200, true, "Corner frequency."},
        {K::highpass, "resonance", "Resonance", U::number, 0.5f, 10, 0.707f, true, "Filter Q."},
        {K::lowpass, "cutoff", "Cutoff", U::hertz, 20, 20000, 8000, true, "Corner frequency."},
        {K::lowpass, "resonance", "Resonance", U::number, 0.5f, 10, 0.707f, true, "Filter Q."},
        {K::bandpass, "cutoff", "Centre", U::hertz, 20, 20000, 1000, true, "Centre frequency."},
        {K::bandpass, "resonance", "Resonance", U::number, 0.5f, 10, 1.2f, true, "Filter Q (narrower as it grows)."},
        {K::tremolo, "rate", "Rate", U::beats, 0.03125f, 4, 0.25f, true, "Length of one cycle in beats."},
        {K::tremolo, "depth", "Depth", U::ratio, 0, 1, 0.8f, false, "Modulation depth."},
        {K::tremolo, "shape", "Shape", U::ratio, 0, 1, 0, false, "0 = sine, 1 = square."},
        {K::autopan, "rate", "Rate", U::beats, 0.03125f, 8, 1, true, "Length of one cycle in beats."},
        {K::autopan, "depth", "Depth", U::ratio, 0, 1, 1, false, "Pan range."},
        {K::gate, "rate", "Rate", U::beats, 0.03125f, 4, 0.25f, true, "Length of one gate cycle in beats."},
        {K::gate, "duty", "Duty", U::ratio, 0.05f, 0.95f, 0.5f, false, "Open fraction of each cycle."},
        {K::gate, "depth", "Depth", U::ratio, 0, 1, 1, false, "Attenuation while closed."},
        {K::compressor, "threshold", "Threshold", U::decibels, -60, 0, -18, false, "Level above which gain reduction starts."},
        {K::compressor, "ratio", "Ratio", U::number, 1, 20, 4, true, "Compression ratio n:1."},
        {K::compressor, "attack", "Attack", U::milliseconds, 0.1f, 200, 10, true, "Attack time."},
        {K::compressor, "release", "Release", U::milliseconds, 10, 2000, 150, true, "Release time."},
        {K::compressor, "makeup", "Make-up", U::decibels, 0, 24, 0, false, "Gain applied after compression."},
        {K::limiter, "ceiling", "Ceiling", U::decibels, -24, 0, -1, false, "Maximum output peak."},
        {K::limiter, "release", "Release", U::milliseconds, 10, 1000, 100, true, "Recovery time."},
        {K::beatrepeat, "length", "Length", U::beats, 0.03125f, 4, 0.25f, true, "Slice length in beats."},
        {K::noise, "level", "Level", U::decibels, -60, 0, -18, false, "Noise level."},
        {K::noise, "cutoff", "Cutoff", U::hertz, 100, 16000, 1000, true, "Band-pass centre of the noise."},
        {K::noise, "resonance", "Resonance", U::number, 0.5f, 10, 2, true, "Sharpness of the noise band."},
    };
    std::size_t total = 0;
    for (const auto& d : EffectCatalog::all()) total += d.params.size();
    // Both totals are checked so that a parameter missing from either side is noticed. The loop
    // below runs over the catalog only and would not notice leftover rows at the end.
    EXPECT_EQ(total, 47u);
    EXPECT_EQ(std::size(rows), 47u);

    // Runs on across effects while i starts again at 0 for each one. The reverb takes rows 0 to 3,
    // so the delay's first parameter is row 4 with i = 0.
    std::size_t row = 0;
    for (const auto& d : EffectCatalog::all()) {
        // A new set for every effect, because ids need to be unique only within one. Several
        // effects share ids such as "feedback", "rate" and "depth".
        std::set<std::string> ids;
        for (std::size_t i = 0; i < d.params.size(); ++i, ++row) {
            // The count checks above let the test carry on after a failure, so this one stops it
            // before reading past the table.
            ASSERT_LT(row, std::size(rows));
            const auto& r = rows[row];
            const auto& p = d.params[i];
            SCOPED_TRACE(std::string(toString(d.kind)) + "." + r.id);
            EXPECT_EQ(d.kind, r.kind);
            // Compares the whole specification at once, including range, default and help text.
            // The extra parentheses keep the macro from splitting the braced list at its commas.
            EXPECT_EQ(p, (EffectParamSpec{r.id, r.name, r.unit, r.min, r.max, r.def, r.log, r.doc}));
            // Looking up an id must lead back to the position it was found at.
            EXPECT_EQ(d.index(r.id), static_cast<int>(i));
            EXPECT_TRUE(ids.insert(p.id).second) << "keys are unique within an effect";
        }
    }
    const auto& bandpass = EffectCatalog::descriptor(EffectKind::bandpass);
    EXPECT_EQ(bandpass.index("cutoff"), 0);
    // The lookup takes the id, not the display name. They differ for this effect, where "cutoff"
    // is shown as "Centre", so a lookup by label gives no value.
    EXPECT_FALSE(bandpass.index("Centre").has_value());
    EXPECT_FALSE(bandpass.index("Cutoff").has_value());
    EXPECT_EQ(EffectCatalog::descriptor(EffectKind::compressor).index("makeup"), 4);
    EXPECT_EQ(EffectCatalog::descriptor(EffectKind::beatrepeat).params.size(), 1u);
    EXPECT_EQ(EffectCatalog::descriptor(EffectKind::compressor).params.size(), 5u);
}

TEST(EffectCatalog, ParameterSpecJsonUsesFieldNamesAndReadsStrictly) {
    const auto& time = EffectCatalog::descriptor(EffectKind::delay).params[0];
    const nlohmann::json j = time;
    // The numbers of this parameter, 0.0625, 4 and 0.5, are exact in binary, so float and double
    // agree and the objects can be compared directly. Values without that property are covered by
    // the 0.707 check below.
    EXPECT_EQ(j, nlohmann::json::parse(R"({"id":"time","name":"Time","unit":"beats","min":0.0625,"max":4.0,
        "defaultValue":0.5,"logarithmic":true,"doc":"Delay length in beats."})"));
    EXPECT_EQ(j.get<EffectParamSpec>(), time);
    // Floats are written as the decimal of the table, not as the double nearest the float.
    const std::string q = nlohmann::json(EffectCatalog::descriptor(EffectKind::highpass).params[1]).dump();
    // Widened directly to double, 0.707f would be written as 0.70700001 and further digits. The
    // comma in the search text shows that the number ends right after 0.707; another key follows
    // because the library writes object keys in sorted order.
    EXPECT_NE(q.find("\"defaultValue\":0.707,"), std::string::npos) << q;
    // Every parameter of the catalog survives a round trip, including the floats 0.707 and 0.55.
    for (const auto& d : EffectCatalog::all())
        for (const auto& p : d.params) EXPECT_EQ(nlohmann::json(p).get<EffectParamSpec>(), p) << p.id;

    // The two helpers change a copy of the valid object j, so a bad case built with them has just
    // one fault and its rejection can be traced to that field.
    auto without = [&](const char* key) {
        auto copy = j;
        copy.erase(key);
        return copy;
    };
    auto with = [&](const char* key, nlohmann::json value) {
        auto copy = j;
        copy[key] = std::move(value);
        return copy;
    };
    // Covers missing keys, an unknown unit, a unit in the wrong case, wrong value types and input
    // that is not an object. Two numbers are well formed but still refused: 1e300 does not fit in
    // a float, and a default of 9 lies above the maximum of 4. Reading strictly means that nothing
    // is converted or filled in, so 1 does not pass for true, nor "0.0625" for a number.
    const nlohmann::json bad[] = {
        without("doc"), without("id"), without("logarithmic"), without("unit"),
        with("unit", "seconds"), with("unit", "Beats"), with("min", "0.0625"), with("logarithmic", 1),
        with("max", true), with("doc", nullptr), with("max", 1e300), with("defaultValue", 9.0),
        nlohmann::json::array(), nlohmann::json("time"),
    };
    // The expected type is the library's base exception, so callers can catch one type whichever
    // rule was broken.
    for (const auto& b : bad) EXPECT_THROW((void)b.get<EffectParamSpec>(), nlohmann::json::exception) << b.dump();

    EXPECT_EQ(nlohmann::json(EffectKind::beatrepeat), "beatrepeat");
    EXPECT_EQ(nlohmann::json("noise").get<EffectKind>(), EffectKind::noise);
    EXPECT_THROW((void)nlohmann::json("Noise").get<EffectKind>(), nlohmann::json::exception);
    // Kinds travel as names only. A number is refused, so stored data cannot come to depend on the
    // order of the enumeration.
    EXPECT_THROW((void)nlohmann::json(3).get<EffectKind>(), nlohmann::json::exception);
    EXPECT_EQ(nlohmann::json(EffectCategory::generator), "generator");
    EXPECT_THROW((void)nlohmann::json("sound").get<EffectCategory>(), nlohmann::json::exception);

    // Works on a copy, as time refers to the catalog's own entry. JSON has no infinity and the
    // library would print it as null, which the strict reader refuses, so the conversion has to
    // fail while writing.
    auto infinite = time;
    infinite.max = std::numeric_limits<float>::infinity();
    EXPECT_THROW((void)nlohmann::json(infinite), nlohmann::json::exception);
}

}  // namespace
}  // namespace kova
