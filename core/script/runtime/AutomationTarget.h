#pragma once

#include <optional>
#include <span>
#include <string>

#include "script/values/ParamAddress.h"
#include "script/values/Value.h"

namespace kova {

// The one door through which a running automation acts on the world: the live automation host
// (engine commands timed at the sample position of a beat) and the offline SimulatedRig.
//
// Design: an AutomationInstance holds a plain pointer to its target and never owns it; whoever
// drives the instance keeps the target alive for the instance's lifetime. Every call comes on
// the thread that calls the instance's advance or post, in the order the script causes them.
// On the live automation thread these calls must not block; `args` points into the instance's
// own scratch storage and is valid only for the duration of the call.
class AutomationTarget {
public:
    virtual ~AutomationTarget() = default;

    // The parameter's current value, or nothing when it cannot be read now (for an effect
    // address: the effect is not in the rack). The deck of the address is resolved.
    virtual std::optional<Value> read(const ParamAddress& address) = 0;

    // Makes the value take effect at `atBeat`, gliding from the current value over `rampBeats`
    // (0 = jump). Never fails towards the runtime.
    virtual void write(const ParamAddress& address, const Value& value, double atBeat, double rampBeats) = 0;

    // Nothing on success, otherwise a human-readable error text.
    virtual std::optional<std::string> perform(const ActionAddress& action, std::span<const Value> args,
                                               double atBeat) = 0;

    // The master tempo in beats per minute; the runtime never uses it below 20.
    virtual double clockBPM() const = 0;
};

}  // namespace kova
