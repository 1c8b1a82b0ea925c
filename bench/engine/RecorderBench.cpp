#include "engine/AudioRing.h"
#include "engine/Recorder.h"

#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

// One drain of the recorder: 40 ms of master output (1920 frames at 48 kHz) from the record
// ring into the take file, as the drain thread does 25 times a second.
// realtime_factor: seconds of audio drained per second of CPU.
// And a take stopped with nothing rendering.
namespace {

struct RingEngine : kova::RecordingEngine {
    kova::AudioRing ring{1 << 19};
    double recordSampleRate() override { return 48000; }
    kova::AudioRing& recordRing() override { return ring; }
    void setRecordTap(bool on) override {
        if (on) ring.discard();
    }
    kova::EngineRenderState renderState() override { return {}; }
};

void BM_RecorderDrain40ms(benchmark::State& state) {
    kova::test::TempDir dir;
    RingEngine engine;
    kova::Recorder recorder(engine, [](const std::filesystem::path&) { return std::int64_t{1} << 40; });
    recorder.start(dir.path(), "Bench");
    std::vector<float> left(1920, 0.25f), right(1920, -0.25f);
    for (auto _ : state) {
        state.PauseTiming();
        engine.ring.write(left.data(), right.data(), 1920);
        state.ResumeTiming();
        recorder.drainNow();
    }
    recorder.stop();
    state.counters["realtime_factor"] = benchmark::Counter(0.04 * static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecorderDrain40ms)->Iterations(2000);

// A take stopped while nothing renders (the output stopped, its device gone): no render call
// applies the tap-off, so stop() gives up waiting for it once the render calls stop coming. How
// long from the call until the take is closed; the goal: well under a second (the DJ's Stop).
struct UnrenderedEngine : RingEngine {
    std::atomic<bool> tap{false};
    void setRecordTap(bool on) override {
        if (!on) return;  // the tap-off would be applied by a render call, and none comes
        ring.discard();
        tap = true;
    }
    kova::EngineRenderState renderState() override {
        kova::EngineRenderState s;
        s.recording = tap.load();
        return s;
    }
};

void BM_RecorderStopWithoutRenderer(benchmark::State& state) {
    kova::test::TempDir dir;
    UnrenderedEngine engine;
    kova::Recorder recorder(engine, [](const std::filesystem::path&) { return std::int64_t{1} << 40; });
    for (auto _ : state) {
        state.PauseTiming();
        recorder.start(dir.path(), "Bench");
        state.ResumeTiming();
        benchmark::DoNotOptimize(recorder.stop());
    }
}
BENCHMARK(BM_RecorderStopWithoutRenderer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
