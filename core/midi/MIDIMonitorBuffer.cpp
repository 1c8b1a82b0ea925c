/*
 * Holds waiting messages in a ring guarded by one mutex: `append` fills it and then overwrites the
 * oldest slot, and `take` swaps the whole storage out and sorts the order afterwards.
 */
#include "midi/MIDIMonitorBuffer.h"

#include <algorithm>
#include <iterator>

namespace kova {

MIDIMonitorBuffer::MIDIMonitorBuffer() {
    ring_.reserve(capacity);
}

void MIDIMonitorBuffer::append(const MIDIDeviceInfo& device, const MIDIMessage& message,
                               std::uint64_t hostTime) {
    std::lock_guard guard(lock_);
    // Overwritten messages keep their numbers, so a gap in the ids shows how many were lost.
    const std::uint64_t id = ++counter_;
    if (ring_.size() < capacity) {
        ring_.push_back(MIDIMonitorEvent{id, device.name, message, hostTime});
        return;
    }
    // Full: the oldest slot takes the newest message; its string keeps its storage.
    MIDIMonitorEvent& slot = ring_[oldest_];
    slot.id = id;
    slot.device.assign(device.name);
    slot.message = message;
    slot.hostTime = hostTime;
    oldest_ = (oldest_ + 1) % capacity;
}

void MIDIMonitorBuffer::take(std::vector<MIDIMonitorEvent>& out) {
    out.clear();
    // Reserved before locking, because this storage becomes the ring and `append` must not have to
    // grow it.
    out.reserve(capacity);
    std::size_t oldest = 0;
    {
        std::lock_guard guard(lock_);
        ring_.swap(out);
        oldest = oldest_;
        oldest_ = 0;
    }
    // With `oldest` at 3, slots 3 to 399 come first, then 0 to 2. A ring that never filled has 0
    // here and stays put.
    std::rotate(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(oldest), out.end());
}

std::vector<std::uint64_t> MIDIMonitorBuffer::pendingIDs() const {
    std::lock_guard guard(lock_);
    std::vector<std::uint64_t> ids;
    ids.reserve(ring_.size());
    for (std::size_t i = 0; i < ring_.size(); ++i) ids.push_back(ring_[(oldest_ + i) % ring_.size()].id);
    return ids;
}

std::uint64_t MIDIMonitorBuffer::counter() const {
    std::lock_guard guard(lock_);
    return counter_;
}

}  // namespace kova
