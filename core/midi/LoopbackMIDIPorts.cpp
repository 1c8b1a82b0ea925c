/*
 * Plays the system side of MIDI in memory, keeping endpoints, connections and sent packets in
 * plain containers. mutex_ guards that data and is held briefly; callbackMutex_ is held shared
 * while a client callback runs and exclusively by open() and close(), and is taken first where
 * both are needed. Edits to the endpoints are made under mutex_, which is released before
 * notifyIfOpen() calls the client, so the callback may query the lists. Packets pass from
 * sendFrom(), which finds the token, to deliver(), which calls the client on the caller's thread.
 */
#include "midi/LoopbackMIDIPorts.h"

#include "midi/MIDIError.h"

#include <algorithm>
#include <cerrno>

namespace kova {

// Waits for running callbacks before replacing them. A failure set by failNextOpen() is used up by
// one call and leaves the earlier open state and callbacks as they were.
void LoopbackMIDIPorts::open(const std::string& clientName, Notify notify, Receive receive) {
    std::unique_lock callbacks(callbackMutex_);
    std::lock_guard lock(mutex_);
    if (failOpen_) {
        auto [operation, status] = *failOpen_;
        failOpen_.reset();
        throw MIDIError::sequencer(operation, status);
    }
    open_ = true;
    clientName_ = clientName;
    notify_ = std::move(notify);
    receive_ = std::move(receive);
}

// Blocks until callbacks in progress return, so it must not be called from inside one: that thread
// already holds callbackMutex_ shared. Endpoints and sent packets outlast a close; connections do
// not and have to be made again after a reopen.
void LoopbackMIDIPorts::close() {
    std::unique_lock callbacks(callbackMutex_);
    std::lock_guard lock(mutex_);
    open_ = false;
    notify_ = nullptr;
    receive_ = nullptr;
    connections_.clear();
}

std::vector<MIDIEndpoint> LoopbackMIDIPorts::sources() {
    std::lock_guard lock(mutex_);
    std::vector<MIDIEndpoint> out;
    for (const auto& e : endpoints_)
        if (e.info.kind == MIDIDeviceInfo::Kind::source) out.push_back(e);
    return out;
}

std::vector<MIDIEndpoint> LoopbackMIDIPorts::destinations() {
    std::lock_guard lock(mutex_);
    std::vector<MIDIEndpoint> out;
    for (const auto& e : endpoints_)
        if (e.info.kind == MIDIDeviceInfo::Kind::destination) out.push_back(e);
    return out;
}

int LoopbackMIDIPorts::connectSource(MIDIEndpointRef source, std::int64_t token) {
    std::lock_guard lock(mutex_);
    if (!open_) return -EBADF;
    const bool exists = std::any_of(endpoints_.begin(), endpoints_.end(), [&](const MIDIEndpoint& e) {
        return e.ref == source && e.info.kind == MIDIDeviceInfo::Kind::source;
    });
    if (!exists) return -ENOENT;
    // Connecting a source twice replaces its token: 5 and then 9 leaves 9 for later packets.
    connections_[source] = token;
    return 0;
}

void LoopbackMIDIPorts::disconnectSource(MIDIEndpointRef source) {
    std::lock_guard lock(mutex_);
    connections_.erase(source);
}

int LoopbackMIDIPorts::send(MIDIEndpointRef destination, std::span<const std::uint32_t> words) {
    std::lock_guard lock(mutex_);
    if (!open_) return -EBADF;
    // The destination is recorded without being looked up, so an unknown ref also gives 0. The
    // words are copied because the span's memory belongs to the caller.
    sent_.push_back({destination, std::vector<std::uint32_t>(words.begin(), words.end())});
    return 0;
}

MIDIEndpointRef LoopbackMIDIPorts::addEndpoint(MIDIDeviceInfo info) {
    MIDIEndpointRef ref;
    {
        std::lock_guard lock(mutex_);
        // The first endpoint gets ref 1. Refs of removed endpoints are not handed out again, so an
        // old ref cannot come to mean a new endpoint.
        ref = ++nextRef_;
        endpoints_.push_back({ref, std::move(info)});
    }
    // Called once the block has released mutex_, since notifyIfOpen() locks it too and std::mutex
    // is not recursive.
    notifyIfOpen();
    return ref;
}

void LoopbackMIDIPorts::rename(MIDIEndpointRef ref, const std::string& name) {
    {
        std::lock_guard lock(mutex_);
        // An unknown ref changes nothing, yet the client is still notified.
        for (auto& e : endpoints_)
            if (e.ref == ref) e.info.name = name;
    }
    notifyIfOpen();
}

void LoopbackMIDIPorts::setOnline(MIDIEndpointRef ref, bool online) {
    {
        std::lock_guard lock(mutex_);
        for (auto& e : endpoints_)
            if (e.ref == ref) e.info.isOnline = online;
    }
    notifyIfOpen();
}

void LoopbackMIDIPorts::remove(MIDIEndpointRef ref) {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(endpoints_, [&](const MIDIEndpoint& e) { return e.ref == ref; });
        // Without this a removed source could still deliver, because sendFrom() looks in
        // connections_ and not in endpoints_.
        connections_.erase(ref);
    }
    notifyIfOpen();
}

void LoopbackMIDIPorts::notifyClient() { notifyIfOpen(); }

void LoopbackMIDIPorts::failNextOpen(std::string operation, int status) {
    std::lock_guard lock(mutex_);
    failOpen_ = std::make_pair(std::move(operation), status);
}

void LoopbackMIDIPorts::notifyIfOpen() {
    // Taken before open_ is read, so a close() that comes now has to wait until the callback has
    // returned.
    std::shared_lock callbacks(callbackMutex_);
    Notify notify;
    {
        std::lock_guard lock(mutex_);
        if (!open_) return;
        notify = notify_;
    }
    if (notify) notify();
}

bool LoopbackMIDIPorts::sendFrom(MIDIEndpointRef source, const std::vector<Packet>& packets) {
    std::vector<MIDIPacket> views;
    views.reserve(packets.size());
    for (const auto& p : packets) views.push_back({p.timeStamp, p.words});
    return sendFrom(source, std::span<const MIDIPacket>(views));
}

bool LoopbackMIDIPorts::sendFrom(MIDIEndpointRef source, std::span<const MIDIPacket> packets) {
    std::int64_t token = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = connections_.find(source);
        if (!open_ || it == connections_.end()) return false;
        // Copied out so that mutex_ is free when deliver() locks it. The client may close in
        // between, which is why deliver() checks open_ again.
        token = it->second;
    }
    deliver(token, packets);
    return true;
}

void LoopbackMIDIPorts::deliver(std::int64_t token, const std::vector<Packet>& packets) {
    std::vector<MIDIPacket> views;
    views.reserve(packets.size());
    for (const auto& p : packets) views.push_back({p.timeStamp, p.words});
    deliver(token, std::span<const MIDIPacket>(views));
}

void LoopbackMIDIPorts::deliver(std::int64_t token, std::span<const MIDIPacket> packets) {
    std::shared_lock callbacks(callbackMutex_);
    {
        std::lock_guard lock(mutex_);
        if (!open_ || !receive_) return;
    }
    // receive_ changes only in open() and close(), which the shared lock keeps out.
    receive_(packets, token);
}

bool LoopbackMIDIPorts::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

std::optional<std::int64_t> LoopbackMIDIPorts::connectionToken(MIDIEndpointRef source) const {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(source);
    if (it == connections_.end()) return std::nullopt;
    return it->second;
}

std::vector<LoopbackMIDIPorts::SentPacket> LoopbackMIDIPorts::sentPackets() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

}  // namespace kova
