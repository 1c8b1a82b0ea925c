#pragma once

#include "midi/MIDIPorts.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <utility>

namespace kova {

// An in-process port layer for tests and machines without a sequencer. The test plays the
// system: it adds, renames, takes offline and removes endpoints (each change notifies the open
// client, as the sequencer's announce port would), sends packets from a source (delivered to
// the client's receive callback on the calling thread, under the source's connection token) and
// reads what the client sent.
class LoopbackMIDIPorts : public MIDIPorts {
public:
    struct SentPacket {
        MIDIEndpointRef destination = 0;
        std::vector<std::uint32_t> words;
    };
    struct Packet {
        std::uint64_t timeStamp = 0;
        std::vector<std::uint32_t> words;
    };

    // MIDIPorts
    void open(const std::string& clientName, Notify notify, Receive receive) override;
    void close() override;
    std::vector<MIDIEndpoint> sources() override;
    std::vector<MIDIEndpoint> destinations() override;
    int connectSource(MIDIEndpointRef source, std::int64_t token) override;
    void disconnectSource(MIDIEndpointRef source) override;
    int send(MIDIEndpointRef destination, std::span<const std::uint32_t> words) override;

    // The test's side. Each change notifies the client when it is open.
    MIDIEndpointRef addEndpoint(MIDIDeviceInfo info);
    void rename(MIDIEndpointRef ref, const std::string& name);
    void setOnline(MIDIEndpointRef ref, bool online);
    void remove(MIDIEndpointRef ref);
    // A notification without any change.
    void notifyClient();
    // Makes the next open() fail as the sequencer would.
    void failNextOpen(std::string operation, int status);

    // Delivers packets from a source under its connection token; false (nothing delivered) when
    // the source is not connected or the client is closed.
    bool sendFrom(MIDIEndpointRef source, const std::vector<Packet>& packets);
    bool sendFrom(MIDIEndpointRef source, std::span<const MIDIPacket> packets);
    // Delivers packets under any token, known or not.
    void deliver(std::int64_t token, const std::vector<Packet>& packets);
    void deliver(std::int64_t token, std::span<const MIDIPacket> packets);

    bool isOpen() const;
    const std::string& openedClientName() const { return clientName_; }
    std::optional<std::int64_t> connectionToken(MIDIEndpointRef source) const;
    std::vector<SentPacket> sentPackets() const;

private:
    void notifyIfOpen();

    mutable std::mutex mutex_;
    // Held shared while a callback runs and exclusively by close(), so that no callback is
    // still running or starts once close() returns.
    std::shared_mutex callbackMutex_;
    bool open_ = false;
    std::string clientName_;
    Notify notify_;
    Receive receive_;
    std::optional<std::pair<std::string, int>> failOpen_;
    std::vector<MIDIEndpoint> endpoints_;  // sources and destinations, in order added
    std::map<MIDIEndpointRef, std::int64_t> connections_;
    std::vector<SentPacket> sent_;
    MIDIEndpointRef nextRef_ = 0;
};

}  // namespace kova
