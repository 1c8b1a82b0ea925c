// The whole engine rendered offline: four decks playing (two synced, two under key lock) with
// full racks. realtime_factor = seconds of audio per second of CPU; late_events counts tracked
// writes applied after their sample when scheduled 30 ms ahead, as the automation host does.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/DJEngine.h"
#include "engine/EngineTestAudio.h"

namespace kova {
namespace {

constexpr double kEngineRate = 48000;

struct Performance {
    Performance() : engine(EngineConfiguration{kEngineRate, 256, std::nullopt}) {
        const double bpms[4] = {128, 126, 124, 130};
        for (int d = 0; d < 4; ++d) {
            buffers.push_back(std::shared_ptr<TrackBuffer>(
                test::makeTrack(static_cast<std::int64_t>(kEngineRate * 90), kEngineRate, test::sine(110.0 * (d + 1), 165, kEngineRate)).release()));
            LoadedTrack t;
            t.sampleRate = kEngineRate;
            t.duration = 90;
            t.grid = BeatGrid{bpms[d], 0.05 * d, 0};
            engine.load(d, buffers.back(), t);
            if (d == 1 || d == 2) engine.set(ParamAddress::deckParam(d, "sync"), Value::boolean(true));
            if (d >= 2) engine.set(ParamAddress::deckParam(d, "keylock"), Value::boolean(true));
            const EffectKind kinds[8] = {EffectKind::reverb, EffectKind::delay,  EffectKind::echo,   EffectKind::flanger,
                                         EffectKind::phaser, EffectKind::chorus, EffectKind::lowpass, EffectKind::compressor};
            for (EffectKind k : kinds) {
                const int slot = engine.insertEffect(k, d);
                engine.setEffectEnabled(d, slot, true);
                engine.setEffectMix(d, slot, 0.3f);
            }
            engine.play(d);
        }
        for (EffectKind k : {EffectKind::limiter, EffectKind::compressor}) {
            const int slot = engine.insertEffect(k, std::nullopt);
            engine.setEffectEnabled(std::nullopt, slot, true);
        }
    }
    DJEngine engine;
    std::vector<std::shared_ptr<TrackBuffer>> buffers;
};

// Ten minutes per iteration, in 512-frame blocks with a tracked write 30 ms ahead every block.
void BM_DJEngine_TenMinutesFourDecks(benchmark::State& state) {
    Performance p;
    const std::int64_t block = 512;
    const std::int64_t total = static_cast<std::int64_t>(kEngineRate * 600);
    const std::int64_t lookahead = static_cast<std::int64_t>(kEngineRate * 0.030);
    double seconds = 0;
    for (auto _ : state) {
        for (std::int64_t done = 0; done < total; done += block) {
            const std::int64_t now = p.engine.sampleTime();
            p.engine.set(ParamAddress::deckParam(0, "volume"), Value::gain(-(done % 6)), now + lookahead, 0, true);
            p.engine.renderOffline(block, 2);
            if (done % (static_cast<std::int64_t>(kEngineRate) * 60) == 0) {
                for (int d = 0; d < 4; ++d) p.engine.seek(d, 1.0);  // stay inside the tracks
            }
        }
        seconds += 600;
    }
    const EngineRenderState s = p.engine.renderState();
    state.counters["realtime_factor"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
    state.counters["late_events"] = double(s.lateEvents);
    state.counters["tracked_events"] = double(s.trackedEvents);
}
BENCHMARK(BM_DJEngine_TenMinutesFourDecks)->Unit(benchmark::kSecond)->Iterations(1);

void BM_DJEngine_Service(benchmark::State& state) {
    Performance p;
    p.engine.renderOffline(4096, 2);
    auto core = p.engine.core();
    std::vector<float> l(192), r(192);
    float* ch[2] = {l.data(), r.data()};
    for (auto _ : state) {
        state.PauseTiming();
        core->render(192, ch, 2);  // one 4 ms tick of audio between service steps
        state.ResumeTiming();
        benchmark::DoNotOptimize(p.engine.service());
    }
}
BENCHMARK(BM_DJEngine_Service)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kova
