/*
 * Measures the MIDI input path at two depths: one control change carried from a loopback port
 * through MIDIManager to its target callback, and raw bytes turned into messages by MIDIParser
 * alone. The first starts a manager with a 200-entry profile and then sends single packets. The
 * second builds its byte stream once and parses it again on each pass.
 */
#include "midi/LoopbackMIDIPorts.h"
#include "midi/MIDIManager.h"
#include "midi/MIDIParser.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using namespace kova;

namespace {

MIDIMappingProfile profileOf200() {
    MIDIMappingProfile p;
    p.name = "bench";
    const MIDIMappingMode modes[] = {MIDIMappingMode::absolute, MIDIMappingMode::relative, MIDIMappingMode::toggle,
                                     MIDIMappingMode::momentary};
    for (int i = 0; i < 200; ++i) {
        MIDIMapping m;
        // Controllers 0 to 127 are spread over four channels: i = 64 becomes controller 64 on
        // channel 0, the one the receive benchmark sends. i = 128 becomes note 0.
        m.control = i < 128 ? MIDIControlID::cc(static_cast<std::uint8_t>(i % 4), static_cast<std::uint8_t>(i))
                            : MIDIControlID::note(0, static_cast<std::uint8_t>(i - 128));
        m.target = "deck." + std::string(1, static_cast<char>('A' + i % 4)) + ".control" + std::to_string(i);
        // Even controllers are absolute and odd ones relative; notes alternate toggle and
        // momentary. Entry 64 is absolute and, as 64 % 3 is 1, has no soft takeover.
        m.mode = i < 128 ? modes[i % 2] : modes[2 + i % 2];
        m.softTakeover = i % 3 == 0;
        p.mappings.push_back(m);
    }
    return p;
}

}  // namespace

// One control change from the port layer's receive callback to onTargetEvent.
static void BM_ReceiveControlChangeToTargetEvent(benchmark::State& state) {
    auto owned = std::make_unique<LoopbackMIDIPorts>();
    // Taken before the move, because owned hands the ports over to manager below.
    auto* ports = owned.get();
    MIDIDeviceInfo info;
    info.uniqueID = 1;
    info.name = "Controller";
    const auto source = ports->addEndpoint(info);
    MIDIManager manager("KOVA DJ", std::move(owned));
    manager.start();
    manager.setActiveProfile(profileOf200());
    std::uint64_t events = 0;
    manager.setOnTargetEvent([&](const MIDITargetEvent& e) {
        benchmark::DoNotOptimize(e.normalized);
        ++events;
    });
    manager.setCurrentValueProvider([](const std::string&) -> std::optional<double> { return 0.5; });
    std::uint8_t value = 0;
    for (auto _ : state) {
        const std::uint32_t word = MIDIMessage::controlChange(0, 64, value).umpWord();  // an absolute fader
        value = static_cast<std::uint8_t>((value + 1) & 0x7F);
        const MIDIPacket packet{0, std::span<const std::uint32_t>(&word, 1)};
        ports->sendFrom(source, std::span<const MIDIPacket>(&packet, 1));
    }
    state.counters["events"] = static_cast<double>(events);
    manager.shutdown();
}
BENCHMARK(BM_ReceiveControlChangeToTargetEvent);

// Parser throughput over a realistic stream: running status, clock bytes, a little SysEx.
static void BM_ParserThroughput(benchmark::State& state) {
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < 1000; ++i) {
        // Data bytes without a status byte reuse the last one: 0x07 0x41 is a second control
        // change, and 0x3C 0x00 a second note-on.
        stream.insert(stream.end(), {0xB0, static_cast<std::uint8_t>(i & 0x7F), 0x40, 0x07, 0x41, 0xF8});
        stream.insert(stream.end(), {0x90, 0x3C, 0x64, 0x3C, 0x00});
        if (i % 100 == 0) stream.insert(stream.end(), {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    }
    const auto messagesPerPass = MIDIMessage::parse(stream).size();
    // One parser serves all passes: the stream ends on a complete message and starts with a status
    // byte, so no pass depends on the one before.
    MIDIParser parser;
    for (auto _ : state) {
        std::uint32_t sum = 0;
        parser.parse(stream, [&](const MIDIMessage& m) { sum += m.umpWord(); });
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messagesPerPass));
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(state.iterations() * messagesPerPass),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParserThroughput);
