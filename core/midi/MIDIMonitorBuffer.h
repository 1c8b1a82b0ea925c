#pragma once

#include "midi/MIDIDeviceInfo.h"
#include "midi/MIDIMessage.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kova {

// One message as the MIDI monitor lists it.
struct MIDIMonitorEvent {
    std::uint64_t id = 0;  // 1 for the buffer's first message, then 2, 3 ...; never reused
    std::string device;    // the source's name when the message arrived
    MIDIMessage message;
    std::uint64_t hostTime = 0;

    bool operator==(const MIDIMonitorEvent&) const = default;
};

// The hand-over between the MIDI receive thread (append) and the screen's pump (take). At most
// `capacity` messages wait; older ones give way to newer ones, so memory stays bounded however
// fast a controller sends and however long the pump is late. The lock is held for one append or
// one swap of storage, never for a copy of the whole list, so the receive thread never waits
// long for the screen.
class MIDIMonitorBuffer {
public:
    static constexpr std::size_t capacity = 400;

    MIDIMonitorBuffer();
    MIDIMonitorBuffer(const MIDIMonitorBuffer&) = delete;
    MIDIMonitorBuffer& operator=(const MIDIMonitorBuffer&) = delete;

    // On the receive thread: numbers the message and keeps it, dropping the oldest waiting one
    // when `capacity` are already waiting. Allocates only for a device name too long for the
    // string's own storage.
    void append(const MIDIDeviceInfo& device, const MIDIMessage& message, std::uint64_t hostTime);

    // Moves every waiting message into `out` (its previous content is discarded), oldest first,
    // and leaves the buffer empty. `out`'s storage becomes the buffer's, so a caller that keeps
    // passing the same vector makes no allocation in the steady state.
    void take(std::vector<MIDIMonitorEvent>& out);

    // The ids waiting, oldest first (tests and diagnostics).
    std::vector<std::uint64_t> pendingIDs() const;
    // The last id given; 0 before the first message.
    std::uint64_t counter() const;

private:
    mutable std::mutex lock_;
    std::vector<MIDIMonitorEvent> ring_;  // at most `capacity`; oldest at `oldest_` once full
    std::size_t oldest_ = 0;
    std::uint64_t counter_ = 0;
};

}  // namespace kova
