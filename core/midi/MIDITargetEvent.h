#pragma once

#include <string>

namespace kova {

// What a mapping produces for the control surface. Fields a case does not use stay at their
// defaults, so member equality is the equality of the case, the target and the payload.
struct MIDITargetEvent {
    enum class Kind : unsigned char { value, trigger, toggle, momentary };

    Kind kind = Kind::trigger;
    std::string target;
    double normalized = 0.0;  // value only
    bool pressed = false;     // momentary only

    static MIDITargetEvent makeValue(std::string target, double normalized) {
        return {Kind::value, std::move(target), normalized, false};
    }
    static MIDITargetEvent makeTrigger(std::string target) { return {Kind::trigger, std::move(target), 0.0, false}; }
    static MIDITargetEvent makeToggle(std::string target) { return {Kind::toggle, std::move(target), 0.0, false}; }
    static MIDITargetEvent makeMomentary(std::string target, bool pressed) {
        return {Kind::momentary, std::move(target), 0.0, pressed};
    }

    bool operator==(const MIDITargetEvent&) const = default;
};

}  // namespace kova
