/*
 * Builds the devices, mappings and manager that MIDI tests share. LoopbackRig hands its port layer
 * to the manager and keeps a raw pointer, through which tests add endpoints and inject packets.
 */
#pragma once

#include "midi/LoopbackMIDIPorts.h"
#include "midi/MIDIManager.h"

#include <memory>

namespace kova::test {

inline MIDIDeviceInfo device(std::int32_t uniqueID, std::string name,
                             MIDIDeviceInfo::Kind kind = MIDIDeviceInfo::Kind::source) {
    MIDIDeviceInfo d;
    d.uniqueID = uniqueID;
    d.name = std::move(name);
    d.kind = kind;
    return d;
}

inline MIDIMapping mapping(MIDIControlID control, std::string target,
                           MIDIMappingMode mode = MIDIMappingMode::absolute) {
    MIDIMapping m;
    m.control = control;
    m.target = std::move(target);
    m.mode = mode;
    return m;
}

// A manager over a loopback layer the test keeps a handle to.
struct LoopbackRig {
    LoopbackMIDIPorts* ports;
    std::unique_ptr<MIDIManager> manager;

    LoopbackRig() {
        auto owned = std::make_unique<LoopbackMIDIPorts>();
        // Taken before the move empties owned. The manager owns the layer, so ports is valid only
        // while manager lives.
        ports = owned.get();
        manager = std::make_unique<MIDIManager>("KOVA DJ", std::move(owned));
    }
};

}  // namespace kova::test
