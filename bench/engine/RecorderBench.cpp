#include "engine/AudioRing.h"
#include "engine/Recorder.h"

#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <vector>

// One drain of the recorder: 40 ms of master output (1920 frames at 48 kHz) from the record
// ring into the take file, as the drain thread does 25 times a second.
// realtime_factor: seconds of audio drained per second of CPU.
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

}  // namespace
