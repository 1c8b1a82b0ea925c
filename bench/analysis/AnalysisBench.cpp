/*
 * Times the analysis of one synthesised stereo track, first as a whole, then for onsets, key
 * chroma and loudness by themselves. The benchmarks share one pair of channel buffers, fetched
 * ahead of the timed loop so that rendering stays out of the figures. Counters relate the time
 * spent to the track's length, and the full analysis also reports peak memory read from /proc.
 */
#include "analysis/KeyEstimator.h"
#include "analysis/Loudness.h"
#include "analysis/OnsetAnalyzer.h"
#include "analysis/SignalSynth.h"
#include "analysis/TrackAnalyzer.h"

#include <benchmark/benchmark.h>

#if KOVA_HAVE_EBUR128
#include <ebur128.h>
#endif

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using kova::SignalSynth::TrackSpec;

constexpr double kRate = 44100;
constexpr double kSeconds = 300;

// Five minutes of a synthesised house track, rendered once for every benchmark.
const std::pair<std::vector<float>, std::vector<float>>& fiveMinutes() {
    static const auto track = kova::SignalSynth::track(
        TrackSpec{126, 9, kova::KeyMode::minor, kSeconds, TrackSpec::Style::house, 11, 0.05, 0.1}, kRate);
    return track;
}

// Resident-set figures from /proc, in bytes.
long procStatusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    // The key must open the line. For "VmRSS:   2048 kB", stol skips the blanks and stops at the
    // unit, giving 2048 * 1024 = 2097152 bytes; a field that is absent gives -1.
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size())) * 1024;
    return -1;
}

// Resets the peak resident set so that the next VmHWM reading covers only what follows.
bool resetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    // The stream buffers the write, so a refusal by the kernel shows in its state only after this
    // flush.
    clear.flush();
    return static_cast<bool>(clear);
}

void BM_FullAnalysis(benchmark::State& state) {
    const auto& [left, right] = fiveMinutes();
    const double decodedBytes = static_cast<double>((left.size() + right.size()) * sizeof(float));
    double peakRatio = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const bool canReset = resetPeakMemory();
        const long before = procStatusBytes("VmRSS");
        state.ResumeTiming();
        auto result = kova::TrackAnalyzer::analyze(left, right, kRate);
        benchmark::DoNotOptimize(result);
        state.PauseTiming();
        // The decoded buffers already count in `before`, so their size is added back to the
        // growth: with 105,840,000 decoded bytes, a peak 52,920,000 above `before` gives 1.5. The
        // last iteration's figure is kept, and it stays 0 where the peak could not be reset.
        if (canReset && before > 0) peakRatio = (decodedBytes + static_cast<double>(procStatusBytes("VmHWM") - before)) / decodedBytes;
        state.ResumeTiming();
    }
    const double minutes = kSeconds / 60.0;
    // The inverted rate is time per audio minute: a pass of 2 s over 5 minutes reads 0.4, while
    // realtime_factor reads 300 / 2 = 150.
    state.counters["seconds_per_audio_minute"] =
        benchmark::Counter(minutes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
    // Peak memory of the analysis as a multiple of the decoded buffer it reads (buffer included).
    state.counters["peak_memory_per_buffer"] = peakRatio;
}
BENCHMARK(BM_FullAnalysis)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();

// Reads the left channel only. Without UseRealTime the factor is taken over the benchmark thread's
// CPU time, not wall time as in the full analysis.
void BM_OnsetFeatures(benchmark::State& state) {
    const auto& [left, right] = fiveMinutes();
    for (auto _ : state) benchmark::DoNotOptimize(kova::OnsetAnalyzer::analyze(left, kRate, {}));
    state.counters["realtime_factor"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OnsetFeatures)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_KeyChroma(benchmark::State& state) {
    const auto& [left, right] = fiveMinutes();
    for (auto _ : state) benchmark::DoNotOptimize(kova::KeyEstimator::chroma(left, kRate, {}));
    state.counters["realtime_factor"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_KeyChroma)->Unit(benchmark::kMillisecond)->Iterations(3);

// Loudness of the same five-minute stereo buffer by our meter and by libebur128 (integrated
// mode), so the two can be compared side by side.
void BM_Loudness(benchmark::State& state) {
    const auto& [left, right] = fiveMinutes();
    double lufs = 0;
    for (auto _ : state) lufs = kova::Loudness::measure(left, right, kRate, {}).integratedLUFS;
    state.counters["lufs"] = lufs;
    state.counters["realtime_factor"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Loudness)->Unit(benchmark::kMillisecond)->Iterations(5);

#if KOVA_HAVE_EBUR128
void BM_LoudnessLibebur128(benchmark::State& state) {
    const auto& [left, right] = fiveMinutes();
    // libebur128 takes interleaved frames; building them here keeps the conversion out of the
    // timed loop.
    std::vector<float> interleaved(left.size() * 2);
    for (std::size_t i = 0; i < left.size(); ++i) {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
    double lufs = 0;
    for (auto _ : state) {
        // A state accumulates the frames it is given, so each pass needs a new one. The length
        // passed next counts frames, each a left and a right sample.
        ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(kRate), EBUR128_MODE_I);
        ebur128_add_frames_float(st, interleaved.data(), left.size());
        ebur128_loudness_global(st, &lufs);
        ebur128_destroy(&st);
    }
    state.counters["lufs"] = lufs;
    state.counters["realtime_factor"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoudnessLibebur128)->Unit(benchmark::kMillisecond)->Iterations(5);
#endif

}  // namespace
