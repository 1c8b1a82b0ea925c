/*
 * Converts MIDIDeviceInfo to and from its JSON form, with the kind stored as text; reading goes
 * through the strict midijson readers, so the first missing, null or mistyped field ends it with
 * MIDIDecodingError.
 */
#include "midi/MIDIDeviceInfo.h"

#include "midi/MIDIJSON.h"

namespace kova {

std::string_view toString(MIDIDeviceInfo::Kind kind) {
    switch (kind) {
    case MIDIDeviceInfo::Kind::source: return "source";
    case MIDIDeviceInfo::Kind::destination: return "destination";
    }
    // Reached only by a value outside the enum, such as one made by a cast.
    return "source";
}

void to_json(nlohmann::json& j, const MIDIDeviceInfo& d) {
    j = nlohmann::json{{"uniqueID", d.uniqueID}, {"name", d.name},           {"manufacturer", d.manufacturer},
                       {"model", d.model},       {"isOnline", d.isOnline}, {"isVirtual", d.isVirtual},
                       {"kind", std::string(toString(d.kind))}};
}

void from_json(const nlohmann::json& j, MIDIDeviceInfo& out) {
    namespace mj = midijson;
    mj::object(j, "a MIDI device");
    // Filled aside and moved into `out` at the end, so a failure halfway leaves the caller's
    // object unchanged. A uniqueID of 3000000000 throws, being above the int32 maximum of
    // 2147483647.
    MIDIDeviceInfo d;
    d.uniqueID = mj::requiredInteger<std::int32_t>(j, "uniqueID");
    d.name = mj::string(mj::required(j, "name"), "name");
    d.manufacturer = mj::string(mj::required(j, "manufacturer"), "manufacturer");
    d.model = mj::string(mj::required(j, "model"), "model");
    d.isOnline = mj::boolean(mj::required(j, "isOnline"), "isOnline");
    d.isVirtual = mj::boolean(mj::required(j, "isVirtual"), "isVirtual");
    const auto kind = mj::string(mj::required(j, "kind"), "kind");
    if (kind == "source") d.kind = MIDIDeviceInfo::Kind::source;
    else if (kind == "destination") d.kind = MIDIDeviceInfo::Kind::destination;
    else throw MIDIDecodingError("Unknown device kind \"" + kind + "\".");
    out = std::move(d);
}

}  // namespace kova
