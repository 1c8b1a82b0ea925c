// The MIDI receive thread's share of the monitor: one append to the hand-over buffer, with the
// buffer full (the pump late), as during a flood.
#include "midi/MIDIMonitorBuffer.h"

#include <benchmark/benchmark.h>

using namespace kova;

static void BM_MonitorBufferAppend(benchmark::State& state) {
    MIDIMonitorBuffer buffer;
    MIDIDeviceInfo device;
    device.name = "A controller with a long port name";
    std::uint8_t value = 0;
    for (std::size_t i = 0; i < MIDIMonitorBuffer::capacity; ++i)
        buffer.append(device, MIDIMessage::controlChange(0, 7, 0), 0);
    std::uint64_t time = 0;
    for (auto _ : state) {
        buffer.append(device, MIDIMessage::controlChange(0, 7, value++ & 0x7F), ++time);
    }
    benchmark::DoNotOptimize(buffer.counter());
}
BENCHMARK(BM_MonitorBufferAppend)->Repetitions(5)->ReportAggregatesOnly(true);

// An append into an empty buffer, as between pump passes at an ordinary rate (the slot's string
// is new then).
static void BM_MonitorBufferAppendAfterTake(benchmark::State& state) {
    MIDIMonitorBuffer buffer;
    MIDIDeviceInfo device;
    device.name = "A controller with a long port name";
    std::vector<MIDIMonitorEvent> spare;
    std::uint64_t n = 0;
    for (auto _ : state) {
        buffer.append(device, MIDIMessage::noteOn(0, 60, 100), ++n);
        if (n % 100 == 0) {
            state.PauseTiming();
            buffer.take(spare);
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_MonitorBufferAppendAfterTake)->Repetitions(5)->ReportAggregatesOnly(true);
