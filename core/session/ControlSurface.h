#pragma once

#include <optional>
#include <string>

#include "midi/MIDITargetEvent.h"

namespace kova {

class AutomationHost;
class DJEngine;

// Where control target ids meet the live system: mapping events become engine settings, deck
// commands, automation triggers and the emergency stop, and a target's current position is
// read back for soft takeover.
//
// Design: no lock and no mutable state. Called on the MIDI receive thread: normalizedValue()
// from inside the mapping engine (its lock held), apply() after that lock is released. Every
// engine call takes the engine's lock itself and every host call the host lock, so the host is
// never entered with the mapping engine's lock held. Nothing is reported: ids that do not
// resolve and engine refusals change nothing.
class ControlSurface {
public:
    ControlSurface(DJEngine& engine, AutomationHost& host) : engine_(engine), host_(host) {}
    ControlSurface(const ControlSurface&) = delete;
    ControlSurface& operator=(const ControlSurface&) = delete;

    DJEngine& engine() const { return engine_; }
    AutomationHost& host() const { return host_; }

    std::optional<double> normalizedValue(const std::string& id) const;
    void setNormalized(const std::string& id, double position);
    void toggle(const std::string& id);
    void trigger(const std::string& id);
    void apply(const MIDITargetEvent& event);

private:
    DJEngine& engine_;
    AutomationHost& host_;
};

}  // namespace kova
