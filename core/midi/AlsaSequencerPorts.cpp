/*
 * Joins the ALSA sequencer as a client with one input and one output port, lists other clients'
 * ports and carries MIDI both ways as UMP words. open() starts a poll thread that reads events,
 * reports announcements through the notify callback and hands messages to the receive callback
 * with the token given to connectSource(). One mutex guards the shared handle and the token map,
 * and the callbacks run outside it. close() must join the thread before the handles are freed.
 */
#include "midi/AlsaSequencerPorts.h"

#include "midi/MIDIError.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace kova {

namespace {

// Client 20, port 1 becomes 20 * 256 + 1 = 5121. Connecting, disconnecting and sending split it
// again with a shift by 8 and a mask of 0xFF, so the layout must change in all of them together.
MIDIEndpointRef refOf(int client, int port) {
    return (static_cast<MIDIEndpointRef>(client) << 8) | static_cast<MIDIEndpointRef>(port & 0xFF);
}

// Manufacturer and model from the card behind a client: the card's short name is the model;
// a long name that begins "<maker> <model>" gives the maker.
void readCard(int card, MIDIDeviceInfo& info) {
    char* name = nullptr;
    char* longName = nullptr;
    if (snd_card_get_name(card, &name) == 0 && name) info.model = name;
    // With an empty model the search would be for a lone space and take the long name's first word
    // as the maker. For model "X1", the long name "Acme X1 at usb" gives "Acme".
    if (snd_card_get_longname(card, &longName) == 0 && longName && !info.model.empty()) {
        const std::string text = longName;
        const auto at = text.find(" " + info.model);
        if (at != std::string::npos && at > 0) info.manufacturer = text.substr(0, at);
    }
    std::free(name);
    std::free(longName);
}

}  // namespace

// A 32-bit FNV-1a hash of the names, not of ALSA's client and port numbers, so the ID survives a
// device coming back under another number. The separator keeps "ab" with "c" apart from "a" with
// "bc". The first port of a name gets no suffix; later ones add their count.
std::int32_t AlsaSequencerPorts::uniqueIDFor(std::string_view clientName, std::string_view portName, int occurrence) {
    std::uint32_t h = 2166136261u;
    auto mix = [&h](std::string_view s) {
        for (unsigned char c : s) {
            h ^= c;
            h *= 16777619u;
        }
    };
    mix(clientName);
    mix("\x1F");
    mix(portName);
    if (occurrence >= 2) {
        mix("\x1F#");
        mix(std::to_string(occurrence));
    }
    return static_cast<std::int32_t>(h);
}

AlsaSequencerPorts::~AlsaSequencerPorts() { close(); }

void AlsaSequencerPorts::open(const std::string& clientName, Notify notify, Receive receive) {
    std::lock_guard lock(mutex_);
    if (seq_) return;
    // The lock is already held here, so this calls closeLocked(); close() would try to take the
    // same mutex again.
    auto fail = [this](const char* operation, int status) {
        closeLocked();
        throw MIDIError::sequencer(operation, status);
    };
    // Non-blocking, so that the poll thread's read returns -EAGAIN on an empty queue instead of
    // sleeping with the lock held.
    int err = snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    if (err < 0) {
        seq_ = nullptr;
        fail("snd_seq_open", err);
    }
    if ((err = snd_seq_set_client_name(seq_, clientName.c_str())) < 0) fail("snd_seq_set_client_name", err);
    clientID_ = snd_seq_client_id(seq_);
    const unsigned type = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
    inPort_ = snd_seq_create_simple_port(seq_, (clientName + " In").c_str(),
                                         SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, type);
    if (inPort_ < 0) fail("snd_seq_create_simple_port", inPort_);
    outPort_ = snd_seq_create_simple_port(seq_, (clientName + " Out").c_str(),
                                          SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, type);
    if (outPort_ < 0) fail("snd_seq_create_simple_port", outPort_);
    if ((err = snd_seq_connect_from(seq_, inPort_, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE)) < 0)
        fail("snd_seq_connect_from", err);
    if ((err = snd_midi_event_new(256, &decoder_)) < 0) fail("snd_midi_event_new", err);
    if ((err = snd_midi_event_new(16, &encoder_)) < 0) fail("snd_midi_event_new", err);
    snd_midi_event_no_status(decoder_, 1);  // every decoded message carries its status byte
    wakeFD_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFD_ < 0) fail("eventfd", -errno);
    // The callbacks and parsers are set before the thread starts, since it reads them without the
    // lock. The start comes last so that no failure above leaves a running thread behind.
    notify_ = std::move(notify);
    receive_ = std::move(receive);
    parsers_.clear();
    thread_ = std::thread([this] { pollLoop(); });
    pthread_setname_np(thread_.native_handle(), "kova-midi-seq");
}

// Must not be called from the notify or receive callback, because they run on the thread that is
// joined here. Calling it again once closed has no further effect.
void AlsaSequencerPorts::close() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        if (wakeFD_ >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(wakeFD_, &one, sizeof one);
        }
        thread = std::move(thread_);
    }
    // Joined outside the lock: the thread's callbacks may lead back into send().
    if (thread.joinable()) thread.join();
    std::lock_guard lock(mutex_);
    closeLocked();
}

// The caller holds the mutex, and the poll thread has ended or was not started. Each handle is
// reset once released, so a second call frees nothing twice and open() can run again.
void AlsaSequencerPorts::closeLocked() {
    if (decoder_) snd_midi_event_free(decoder_);
    if (encoder_) snd_midi_event_free(encoder_);
    decoder_ = encoder_ = nullptr;
    if (seq_) snd_seq_close(seq_);
    seq_ = nullptr;
    if (wakeFD_ >= 0) ::close(wakeFD_);
    wakeFD_ = -1;
    clientID_ = inPort_ = outPort_ = -1;
    tokens_.clear();
    notify_ = nullptr;
    receive_ = nullptr;
}

std::vector<MIDIEndpoint> AlsaSequencerPorts::sources() { return enumerate(true); }
std::vector<MIDIEndpoint> AlsaSequencerPorts::destinations() { return enumerate(false); }

std::vector<MIDIEndpoint> AlsaSequencerPorts::enumerate(bool wantSources) {
    std::lock_guard lock(mutex_);
    std::vector<MIDIEndpoint> out;
    if (!seq_) return out;
    const unsigned need = wantSources ? (SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ)
                                      : (SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    std::map<std::pair<std::string, std::string>, int> seen;
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq_, client) >= 0) {
        const int c = snd_seq_client_info_get_client(client);
        if (c == SND_SEQ_CLIENT_SYSTEM || c == clientID_) continue;
        const std::string clientName = snd_seq_client_info_get_name(client);
        const int card = snd_seq_client_info_get_card(client);
        snd_seq_port_info_set_client(port, c);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq_, port) >= 0) {
            const unsigned caps = snd_seq_port_info_get_capability(port);
            // Plain access is not enough: connecting needs the subscription bit as well, so both
            // must be set.
            if ((caps & SND_SEQ_PORT_CAP_NO_EXPORT) || (caps & need) != need) continue;
            const std::string portName = snd_seq_port_info_get_name(port);
            // Counts ports with equal names within this one listing, starting at 1, so that the
            // second hashes differently from the first.
            const int occurrence = ++seen[{clientName, portName}];
            MIDIEndpoint e;
            e.ref = refOf(c, snd_seq_port_info_get_port(port));
            e.info.uniqueID = uniqueIDFor(clientName, portName, occurrence);
            e.info.name = portName;
            e.info.isOnline = true;
            e.info.isVirtual = card < 0;
            if (card >= 0) readCard(card, e.info);
            e.info.kind = wantSources ? MIDIDeviceInfo::Kind::source : MIDIDeviceInfo::Kind::destination;
            out.push_back(std::move(e));
        }
    }
    return out;
}

int AlsaSequencerPorts::connectSource(MIDIEndpointRef source, std::int64_t token) {
    std::lock_guard lock(mutex_);
    if (!seq_) return -EBADF;
    // The connection is made and the token stored under one lock, which handleEvent() also takes
    // for its lookup, so the first event from this source finds its token. A refused connection
    // leaves the tokens as they were.
    const int err = snd_seq_connect_from(seq_, inPort_, static_cast<int>(source >> 8), static_cast<int>(source & 0xFF));
    if (err < 0) return err;
    tokens_[source] = token;
    return 0;
}

void AlsaSequencerPorts::disconnectSource(MIDIEndpointRef source) {
    std::lock_guard lock(mutex_);
    tokens_.erase(source);
    if (seq_) snd_seq_disconnect_from(seq_, inPort_, static_cast<int>(source >> 8), static_cast<int>(source & 0xFF));
}

// Sends in order and stops at the first delivery error, which it returns; the words before it are
// already out. Words that give no event are skipped without an error.
int AlsaSequencerPorts::send(MIDIEndpointRef destination, std::span<const std::uint32_t> words) {
    std::lock_guard lock(mutex_);
    if (!seq_) return -EBADF;
    for (std::uint32_t word : words) {
        if ((word >> 28) != 2) continue;  // only MIDI 1.0 channel voice words have a byte form
        const auto message = MIDIMessage::fromUMPWord(word);
        // The status and data bytes are the low 24 bits: 0x20903C64 gives 90 3C 64.
        const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 8),
                                       static_cast<std::uint8_t>(word)};
        const long length = message && message->kind == MIDIMessage::Kind::programChange ? 2 : 3;
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_midi_event_reset_encode(encoder_);
        if (snd_midi_event_encode(encoder_, bytes, length, &ev) <= 0 || ev.type == SND_SEQ_EVENT_NONE) continue;
        snd_seq_ev_set_source(&ev, outPort_);
        snd_seq_ev_set_dest(&ev, static_cast<int>(destination >> 8), static_cast<int>(destination & 0xFF));
        snd_seq_ev_set_direct(&ev);
        const int err = snd_seq_event_output_direct(seq_, &ev);
        if (err < 0) return err;
    }
    return 0;
}

void AlsaSequencerPorts::pollLoop() {
    std::vector<pollfd> fds;
    {
        std::lock_guard lock(mutex_);
        const int n = snd_seq_poll_descriptors_count(seq_, POLLIN);
        fds.resize(static_cast<std::size_t>(n) + 1);
        snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(n), POLLIN);
        fds[static_cast<std::size_t>(n)] = pollfd{wakeFD_, POLLIN, 0};
    }
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds.back().revents != 0) return;  // close() asked us to stop
        // Drains everything before polling again: ALSA reads events into its own buffer, and those
        // waiting there do not make the descriptor readable.
        for (;;) {
            snd_seq_event_t* ev = nullptr;
            int err = 0;
            {
                // The handle is shared with connect and send on other threads; only the read
                // holds the lock, since the event's handling may lead back into send(). The event
                // stays valid until this thread's next read.
                std::lock_guard lock(mutex_);
                err = snd_seq_event_input(seq_, &ev);
            }
            if (err == -EAGAIN || err == -EWOULDBLOCK) break;
            if (err == -ENOSPC) continue;  // the kernel's queue overran; events were lost
            if (err < 0 || !ev) break;
            handleEvent(ev);
        }
    }
}

// Runs on the poll thread alone, so decoder_ and parsers_ need no lock. One parser for each source
// keeps interleaved bytes from different ports apart.
void AlsaSequencerPorts::handleEvent(const void* raw) {
    const auto* ev = static_cast<const snd_seq_event_t*>(raw);
    const bool announce = ev->source.client == SND_SEQ_CLIENT_SYSTEM && ev->source.port == SND_SEQ_PORT_SYSTEM_ANNOUNCE;
    if (announce || (ev->type >= SND_SEQ_EVENT_CLIENT_START && ev->type <= SND_SEQ_EVENT_PORT_UNSUBSCRIBED)) {
        if (notify_) notify_();
        return;
    }
    const MIDIEndpointRef source = refOf(ev->source.client, ev->source.port);
    std::int64_t token = 0;  // never handed out: the receiver drops what it cannot place
    {
        std::lock_guard lock(mutex_);
        if (auto it = tokens_.find(source); it != tokens_.end()) token = it->second;
    }
    std::uint32_t words[64];
    std::size_t count = 0;
    unsigned char bytes[256];
    const long n = snd_midi_event_decode(decoder_, bytes, sizeof bytes, ev);
    if (n > 0) {
        auto& parser = parsers_[source];
        for (long i = 0; i < n && count < 64; ++i)
            if (auto m = parser.feed(bytes[i])) words[count++] = m->umpWord();
    }
    // Input that parses to no message still sends one word, with its first byte in the status
    // place: a lone F8 gives 0x10F80000, and a failed decode gives 0x10000000.
    if (count == 0) words[count++] = 0x10000000u | (static_cast<std::uint32_t>(n > 0 ? bytes[0] : 0) << 16);
    // The packet points at the local array, so the receiver must copy any words it wants to keep
    // after the call.
    const MIDIPacket packet{0, std::span<const std::uint32_t>(words, count)};
    if (receive_) receive_(std::span<const MIDIPacket>(&packet, 1), token);
}

}  // namespace kova
