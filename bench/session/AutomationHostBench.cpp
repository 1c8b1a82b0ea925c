// The automation host's tick under load: 16 automations ramping parameters on four playing
// decks. Goals: mean tick under 100 µs, longest tick under the 400 µs computation budget, and
// on the real scheduler thread the longest gap between tick starts over 10 s.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/DJEngine.h"
#include "script/compiler/ScriptCompiler.h"
#include "session/AutomationHost.h"

namespace kova {
namespace {

constexpr double kRate = 48000;
// One tick per block: 192 frames are 4 ms at 48 kHz.
constexpr int kBlock = 192;

struct RampingSet {
    explicit RampingSet(SchedulerPlatform platform = SchedulerPlatform::system())
        : engine(EngineConfiguration{kRate, kBlock, std::nullopt}), host(engine, std::move(platform)) {
        const double bpms[4] = {128, 126, 124, 130};
        for (int d = 0; d < 4; ++d) {
            std::vector<float> tone(static_cast<std::size_t>(kRate * 60));
            for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.2f * float((i / 64) % 2) - 0.1f;
            auto buffer = std::make_shared<const TrackBuffer>(tone, tone, kRate, 2);
            LoadedTrack t;
            t.title = "Tone";
            t.sampleRate = kRate;
            t.duration = buffer->duration();
            t.grid = BeatGrid{bpms[d], 0, 0};
            engine.load(d, buffer, t);
            engine.play(d);
        }
        struct Param {
            const char* key;
            const char* low;
            const char* high;
        };
        const Param params[4] = {{"volume", "-12dB", "0dB"},
                                 {"eq.low", "-12dB", "0dB"},
                                 {"eq.high", "-12dB", "3dB"},
                                 {"filter.lowpass", "800Hz", "20000Hz"}};
        const char* letters[4] = {"A", "B", "C", "D"};
        for (int d = 0; d < 4; ++d) {
            for (const Param& p : params) {
                const std::string path = std::string("deck.") + letters[d] + "." + p.key;
                const std::string source = "automation \"ramp\" {\nrepeat 10000 {\nover 2beats {\n" + path +
                                           " -> " + p.low + "\n}\nover 2beats {\n" + path + " -> " + p.high +
                                           "\n}\n}\n}\n";
                CompileResult result = ScriptCompiler::compile(source, Capabilities::full());
                if (!result.program) {
                    throw std::runtime_error("bench script does not compile: " +
                                             result.errors().front().message);
                }
                host.start(result.program, std::nullopt, "bench");
            }
        }
    }
    DJEngine engine;
    AutomationHost host;
};

void report(benchmark::State& state, const SchedulerStats& s) {
    state.counters["ticks"] = double(s.ticks);
    state.counters["mean_tick_us"] = s.averageTickMicros();
    state.counters["max_tick_us"] = s.maxTickMicros;
    state.counters["max_gap_ms"] = s.maxTickGapMillis;
    state.counters["automations"] = double(s.activeAutomations);
    state.counters["ramps"] = double(s.activeRamps);
    state.counters["late_events"] = double(s.lateEvents);
}

// Ten seconds of audio rendered offline, one tick per 4 ms block; the ticks time themselves.
void BM_AutomationHost_TicksSixteenRamps(benchmark::State& state) {
    for (auto _ : state) {
        RampingSet set;
        // Warm-up: the runs' pools and the log grow to their working size first.
        set.host.renderOffline(static_cast<std::int64_t>(kRate * 0.5));
        set.host.resetStats();
        set.host.renderOffline(static_cast<std::int64_t>(kRate * 10));
        state.PauseTiming();
        report(state, set.host.stats());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AutomationHost_TicksSixteenRamps)->Unit(benchmark::kMillisecond)->Iterations(1);

// The real scheduler thread for 10 s of wall time, beside a device-like thread that renders a
// 4 ms block on its own absolute grid (the render core without a service step, as an output
// device does).
void BM_AutomationHost_SchedulerTenSeconds(benchmark::State& state) {
    for (auto _ : state) {
        RampingSet set;
        std::atomic<bool> running{true};
        std::thread device([&] {
            auto core = set.engine.core();
            std::vector<float> l(kBlock), r(kBlock);
            float* channels[2] = {l.data(), r.data()};
            timespec next{};
            clock_gettime(CLOCK_MONOTONIC, &next);
            while (running.load(std::memory_order_relaxed)) {
                core->render(kBlock, channels, 2);
                next.tv_nsec += 4000000;
                if (next.tv_nsec >= 1000000000) {
                    next.tv_nsec -= 1000000000;
                    next.tv_sec += 1;
                }
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            }
        });
        set.host.startScheduler();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // warm-up, as above
        set.host.resetStats();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        set.host.shutdown();
        running.store(false);
        device.join();
        report(state, set.host.stats());
    }
}
BENCHMARK(BM_AutomationHost_SchedulerTenSeconds)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace kova
