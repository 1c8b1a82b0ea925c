#pragma once

#include "midi/MIDIControlID.h"
#include "midi/UUID.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kova {

enum class MIDIMappingMode : std::uint8_t { absolute, relative, toggle, trigger, momentary };

std::string_view toString(MIDIMappingMode mode);
std::optional<MIDIMappingMode> mappingModeFromString(std::string_view text);

// How an endless encoder writes a signed step into a 7-bit control-change value.
enum class MIDIRelativeEncoding : std::uint8_t { twosComplement, signedBit, binaryOffset };

std::string_view toString(MIDIRelativeEncoding encoding);
std::optional<MIDIRelativeEncoding> relativeEncodingFromString(std::string_view text);

// The signed step of one control-change value; only its low 7 bits count.
constexpr int delta(MIDIRelativeEncoding encoding, std::uint8_t value) noexcept {
    const int v = value & 0x7F;
    switch (encoding) {
    case MIDIRelativeEncoding::twosComplement: return v < 64 ? v : v - 128;
    case MIDIRelativeEncoding::signedBit: return (v & 0x40) ? -(v & 0x3F) : v;
    case MIDIRelativeEncoding::binaryOffset: return v - 64;
    }
    return 0;
}

// One physical control tied to one control target. Reading fills a missing (or null) key with
// its default, including a fresh random id; "control", "target" and "mode" are required.
struct MIDIMapping {
    UUID id = UUID::random();
    MIDIControlID control;
    std::optional<std::int32_t> deviceUniqueID;  // nothing = any source
    std::string target;
    MIDIMappingMode mode = MIDIMappingMode::absolute;
    MIDIRelativeEncoding relativeEncoding = MIDIRelativeEncoding::twosComplement;
    double sensitivity = 1.0;
    double minValue = 0.0;
    double maxValue = 1.0;
    bool invert = false;
    bool softTakeover = false;

    bool operator==(const MIDIMapping&) const = default;
};

// Writing throws MIDIDecodingError for a non-finite number (JSON cannot hold it); reading throws
// MIDIDecodingError for anything that is not exactly the stored form.
void to_json(nlohmann::json& j, const MIDIMapping& mapping);
void from_json(const nlohmann::json& j, MIDIMapping& mapping);

}  // namespace kova
