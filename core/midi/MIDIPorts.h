#pragma once

#include "midi/MIDIDeviceInfo.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kova {

// The endpoint reference of the port layer: stable while the endpoint exists.
using MIDIEndpointRef = std::uint32_t;

struct MIDIEndpoint {
    MIDIEndpointRef ref = 0;
    MIDIDeviceInfo info;
};

// One packet of Universal MIDI Packet words as it arrives. `timeStamp` is a host time in
// nanoseconds of the steady clock, or 0 for "now". The words are only valid during the call.
struct MIDIPacket {
    std::uint64_t timeStamp = 0;
    std::span<const std::uint32_t> words;
};

// The platform's MIDI client as the manager needs it: one client with an input port and an
// output port, the endpoints of the system, subscriptions of sources to the input port under a
// token, and sending packets of words.
//
// Design: the manager calls every operation with its setup lock held (open, close, connect,
// disconnect, list) or from `send`. `notify` and `receive` come from the layer's own thread (or,
// for the loopback, from the test's thread) and must never be called after `close()` returns.
// A packet arrives tagged with the token its source was connected under.
class MIDIPorts {
public:
    using Notify = std::function<void()>;
    using Receive = std::function<void(std::span<const MIDIPacket> packets, std::int64_t token)>;

    virtual ~MIDIPorts() = default;

    // Opens the client "<clientName>" with ports "<clientName> In" and "<clientName> Out".
    // Throws MIDIError::sequencer naming the call that failed; nothing stays open then.
    virtual void open(const std::string& clientName, Notify notify, Receive receive) = 0;
    // Closes everything opened and stops the layer's thread. Idempotent.
    virtual void close() = 0;

    virtual std::vector<MIDIEndpoint> sources() = 0;
    virtual std::vector<MIDIEndpoint> destinations() = 0;

    // 0 on success, else a negative error code.
    virtual int connectSource(MIDIEndpointRef source, std::int64_t token) = 0;
    virtual void disconnectSource(MIDIEndpointRef source) = 0;

    // Sends one packet of at most 64 words; 0 on success, else a negative error code.
    virtual int send(MIDIEndpointRef destination, std::span<const std::uint32_t> words) = 0;
};

}  // namespace kova
