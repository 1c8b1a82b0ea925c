/*
 * Converts controls and mappings to and from JSON, with the enum values stored as fixed words.
 * Each `toString` holds the spellings, and the matching parser searches through it, so both
 * directions share one table. The JSON readers build on these parsers and turn an unknown word
 * into a `MIDIDecodingError`. They assign their output last, so a failed read leaves the caller's
 * object as it was.
 */
#include "midi/MIDIMapping.h"

#include "midi/MIDIJSON.h"

namespace kova {

namespace mj = midijson;

std::string_view toString(MIDIControlID::Kind kind) {
    switch (kind) {
    case MIDIControlID::Kind::note: return "note";
    case MIDIControlID::Kind::controlChange: return "cc";
    case MIDIControlID::Kind::pitchBend: return "pitchBend";
    }
    // Reached only by a value outside the enum, since each named kind returns above.
    return "note";
}

std::optional<MIDIControlID::Kind> controlKindFromString(std::string_view text) {
    // A new kind must be added to this list as well as to `toString`, or it could be written but
    // not read back. The match is exact: "cc" is found, "CC" and "controlChange" are not.
    for (auto k : {MIDIControlID::Kind::note, MIDIControlID::Kind::controlChange, MIDIControlID::Kind::pitchBend})
        if (toString(k) == text) return k;
    return std::nullopt;
}

std::string_view toString(MIDIMappingMode mode) {
    switch (mode) {
    case MIDIMappingMode::absolute: return "absolute";
    case MIDIMappingMode::relative: return "relative";
    case MIDIMappingMode::toggle: return "toggle";
    case MIDIMappingMode::trigger: return "trigger";
    case MIDIMappingMode::momentary: return "momentary";
    }
    return "absolute";
}

std::optional<MIDIMappingMode> mappingModeFromString(std::string_view text) {
    // Also lists each mode by hand, so a new one has to be entered here too.
    for (auto m : {MIDIMappingMode::absolute, MIDIMappingMode::relative, MIDIMappingMode::toggle,
                   MIDIMappingMode::trigger, MIDIMappingMode::momentary})
        if (toString(m) == text) return m;
    return std::nullopt;
}

std::string_view toString(MIDIRelativeEncoding encoding) {
    switch (encoding) {
    case MIDIRelativeEncoding::twosComplement: return "twosComplement";
    case MIDIRelativeEncoding::signedBit: return "signedBit";
    case MIDIRelativeEncoding::binaryOffset: return "binaryOffset";
    }
    return "twosComplement";
}

std::optional<MIDIRelativeEncoding> relativeEncodingFromString(std::string_view text) {
    // An encoding left out of this list would be rejected on reading even though `toString` can
    // write it.
    for (auto e : {MIDIRelativeEncoding::twosComplement, MIDIRelativeEncoding::signedBit,
                   MIDIRelativeEncoding::binaryOffset})
        if (toString(e) == text) return e;
    return std::nullopt;
}

void to_json(nlohmann::json& j, const MIDIControlID& c) {
    j = nlohmann::json{{"kind", std::string(toString(c.kind))}, {"channel", c.channel}, {"number", c.number}};
}

void from_json(const nlohmann::json& j, MIDIControlID& c) {
    mj::object(j, "\"control\"");
    const auto kindText = mj::string(mj::required(j, "kind"), "kind");
    const auto kind = controlKindFromString(kindText);
    if (!kind) throw MIDIDecodingError("Unknown control kind \"" + kindText + "\".");
    // The kind is checked before this assignment, and an error while reading either number also
    // leaves `c` unchanged.
    c = MIDIControlID(*kind, mj::requiredInteger<std::uint8_t>(j, "channel"),
                      mj::requiredInteger<std::uint8_t>(j, "number"));
}

void to_json(nlohmann::json& j, const MIDIMapping& m) {
    // Checked before `j` is touched: nlohmann builds a converted value inside its constructor,
    // so a throw halfway would leak what was already added.
    mj::finite(m.sensitivity, "sensitivity");
    mj::finite(m.minValue, "minValue");
    mj::finite(m.maxValue, "maxValue");
    j = nlohmann::json::object();
    j["id"] = m.id.toString();
    j["control"] = m.control;
    // An absent device leaves the key out, which the reader takes as any source.
    if (m.deviceUniqueID) j["deviceUniqueID"] = *m.deviceUniqueID;
    j["target"] = m.target;
    j["mode"] = std::string(toString(m.mode));
    // Written for every mode, including those that do not use it, so switching modes later keeps
    // the chosen encoding.
    j["relativeEncoding"] = std::string(toString(m.relativeEncoding));
    j["sensitivity"] = m.sensitivity;
    j["minValue"] = m.minValue;
    j["maxValue"] = m.maxValue;
    j["invert"] = m.invert;
    j["softTakeover"] = m.softTakeover;
}

void from_json(const nlohmann::json& j, MIDIMapping& out) {
    mj::object(j, "a mapping");
    // Starts with the defaults, which optional keys then overwrite one by one.
    MIDIMapping m;
    // Without an id the random one made with `m` stays, so reading the same text twice gives two
    // mappings that compare unequal. An id that is present but malformed is an error and is not
    // replaced.
    if (auto v = mj::optional(j, "id")) {
        auto id = UUID::fromString(mj::string(*v, "id"));
        if (!id) throw MIDIDecodingError("\"id\" is not a valid identifier.");
        m.id = *id;
    }
    // Goes through the `from_json` for controls above, so its errors reach the caller from here.
    m.control = mj::required(j, "control").get<MIDIControlID>();
    if (auto v = mj::optional(j, "deviceUniqueID")) m.deviceUniqueID = mj::integer<std::int32_t>(*v, "deviceUniqueID");
    m.target = mj::string(mj::required(j, "target"), "target");
    const auto modeText = mj::string(mj::required(j, "mode"), "mode");
    const auto mode = mappingModeFromString(modeText);
    // The mode has no fallback when read: a misspelt one must not quietly become `absolute`.
    if (!mode) throw MIDIDecodingError("Unknown mapping mode \"" + modeText + "\".");
    m.mode = *mode;
    if (auto v = mj::optional(j, "relativeEncoding")) {
        const auto text = mj::string(*v, "relativeEncoding");
        const auto enc = relativeEncodingFromString(text);
        if (!enc) throw MIDIDecodingError("Unknown relative encoding \"" + text + "\".");
        m.relativeEncoding = *enc;
    }
    if (auto v = mj::optional(j, "sensitivity")) m.sensitivity = mj::number(*v, "sensitivity");
    // The order of the two limits is not checked. A minimum above the maximum is accepted, and the
    // mapping engine sorts them where it needs bounds.
    if (auto v = mj::optional(j, "minValue")) m.minValue = mj::number(*v, "minValue");
    if (auto v = mj::optional(j, "maxValue")) m.maxValue = mj::number(*v, "maxValue");
    if (auto v = mj::optional(j, "invert")) m.invert = mj::boolean(*v, "invert");
    if (auto v = mj::optional(j, "softTakeover")) m.softTakeover = mj::boolean(*v, "softTakeover");
    out = std::move(m);
}

}  // namespace kova
