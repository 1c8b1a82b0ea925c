#pragma once

#include "midi/MIDIParser.h"
#include "midi/MIDIPorts.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

struct _snd_seq;
struct snd_midi_event;

namespace kova {

// The MIDI port layer over the ALSA sequencer: one client with ports "<name> In" and
// "<name> Out". Sources are other clients' ports that can be read and subscribed to,
// destinations those that can be written and subscribed to; client 0 (System), our own client
// and ports marked as not for export are left out.
//
// ALSA has no persistent unique id for a port, so `uniqueID` is the 32-bit FNV-1a hash of
// "<client name>\x1F<port name>", followed by "\x1F#<n>" for the n-th twin (n >= 2) of the
// same names in enumeration order. It survives a replug; profiles store it.
//
// Design: open() subscribes the input port to the System announce port and starts one thread
// that polls the sequencer and an eventfd. That thread calls `notify` for announce and
// subscription events, and `receive` with one packet per other event: its MIDI 1.0 bytes
// (snd_midi_event_decode) go through a parser kept per source and become type-2 UMP words; an
// event that yields no channel message arrives as one system word (type 1), which the
// receiver counts as dropped. close() wakes the thread through the eventfd and joins it.
// Calls from the manager are serialised by `mutex_`.
class AlsaSequencerPorts : public MIDIPorts {
public:
    AlsaSequencerPorts() = default;
    ~AlsaSequencerPorts() override;
    AlsaSequencerPorts(const AlsaSequencerPorts&) = delete;
    AlsaSequencerPorts& operator=(const AlsaSequencerPorts&) = delete;

    void open(const std::string& clientName, Notify notify, Receive receive) override;
    void close() override;
    std::vector<MIDIEndpoint> sources() override;
    std::vector<MIDIEndpoint> destinations() override;
    int connectSource(MIDIEndpointRef source, std::int64_t token) override;
    void disconnectSource(MIDIEndpointRef source) override;
    int send(MIDIEndpointRef destination, std::span<const std::uint32_t> words) override;

    // The documented hash behind `uniqueID`.
    static std::int32_t uniqueIDFor(std::string_view clientName, std::string_view portName, int occurrence);

private:
    std::vector<MIDIEndpoint> enumerate(bool sources);
    void closeLocked();
    void pollLoop();
    void handleEvent(const void* event);

    std::mutex mutex_;
    _snd_seq* seq_ = nullptr;
    snd_midi_event* decoder_ = nullptr;  // poll thread only
    snd_midi_event* encoder_ = nullptr;  // under mutex_
    int clientID_ = -1;
    int inPort_ = -1;
    int outPort_ = -1;
    int wakeFD_ = -1;
    Notify notify_;
    Receive receive_;
    std::map<MIDIEndpointRef, std::int64_t> tokens_;  // under mutex_
    std::map<MIDIEndpointRef, MIDIParser> parsers_;   // poll thread only
    std::thread thread_;
};

}  // namespace kova
