#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kova {

// One MIDI endpoint as the port layer reports it. `uniqueID` stays the same across a replug
// (profiles store it to limit a mapping to one source).
struct MIDIDeviceInfo {
    enum class Kind : std::uint8_t { source, destination };

    std::int32_t uniqueID = 0;
    std::string name;
    std::string manufacturer;
    std::string model;
    bool isOnline = true;
    bool isVirtual = false;
    Kind kind = Kind::source;

    std::int32_t id() const noexcept { return uniqueID; }
    bool operator==(const MIDIDeviceInfo&) const = default;
};

std::string_view toString(MIDIDeviceInfo::Kind kind);

// All seven keys are required on reading (MIDIDecodingError otherwise).
void to_json(nlohmann::json& j, const MIDIDeviceInfo& info);
void from_json(const nlohmann::json& j, MIDIDeviceInfo& info);

}  // namespace kova
