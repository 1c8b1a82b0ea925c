#pragma once

#include "midi/MIDIMappingProfile.h"
#include "midi/MIDITargetEvent.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kova {

// Applies one profile to incoming messages. A plain value with no lock of its own: one thread
// at a time (the MIDI manager keeps it in a locked box on the receive thread). State lives per
// mapping position, so a message costs one hash lookup plus the mappings of its control.
class MIDIMappingEngine {
public:
    struct State {
        bool pickedUp = false;
        double lastHardware = std::numeric_limits<double>::quiet_NaN();  // NaN = no value yet
        bool pressed = false;
        double accumulator = std::numeric_limits<double>::quiet_NaN();   // NaN = no value yet
    };

    // The current normalised value of a target, or nothing when it has none to read.
    using CurrentValue = std::function<std::optional<double>(const std::string& target)>;

    explicit MIDIMappingEngine(std::optional<MIDIMappingProfile> profile = std::nullopt);

    const std::optional<MIDIMappingProfile>& profile() const noexcept { return profile_; }
    const std::vector<State>& states() const noexcept { return states_; }

    // Calls `emit` with each event, in order. The event passed is the engine's own, valid for
    // the call only, so this path allocates nothing; a receiver that keeps it copies it. `currentValue` may be empty (no value readable);
    // it is called only for soft takeover and relative steps.
    template <class Emit>
    void process(const MIDIMessage& message, std::optional<std::int32_t> deviceUniqueID,
                 const CurrentValue& currentValue, Emit&& emit) {
        const auto* list = candidates(message);
        if (!list) return;
        for (int position : *list) {
            if (const MIDITargetEvent* event = processOne(position, message, deviceUniqueID, currentValue))
                emit(static_cast<const MIDITargetEvent&>(*event));
        }
    }

    std::vector<MIDITargetEvent> process(const MIDIMessage& message, std::optional<std::int32_t> deviceUniqueID,
                                         const CurrentValue& currentValue);

    // Every mapping of exactly this target (all mappings when nothing is given) must meet the
    // target's value again; button and relative state stay.
    void resetSoftTakeover(const std::optional<std::string>& target);

    static double normalize7(std::uint8_t value) noexcept;
    static double normalize14(std::uint16_t value) noexcept;

private:
    const std::vector<int>* candidates(const MIDIMessage& message) const;
    const MIDITargetEvent* processOne(int position, const MIDIMessage& message,
                                              std::optional<std::int32_t> deviceUniqueID,
                                              const CurrentValue& currentValue);

    std::optional<MIDIMappingProfile> profile_;
    std::unordered_map<MIDIControlID, std::vector<int>> index_;
    std::vector<State> states_;
    std::vector<MIDITargetEvent> events_;  // one per mapping, target preset, filled per message
};

}  // namespace kova
