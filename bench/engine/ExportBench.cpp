/*
 * Measures exporting a long recording to audio files, once per format and once with peak
 * normalisation. The source recording is synthesised and written to a temporary folder on first
 * use, then shared by the benchmarks, whose outputs go into the same folder. Each benchmark asks
 * for it before its timed loop, so synthesis is not counted.
 */
#include "engine/AudioExporter.h"
#include "engine/CAFWriter.h"

#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

// Export of a 10-minute take (48 kHz stereo float CAF with two tones and noise) to each format.
// realtime_factor: seconds of audio exported per second of CPU.
namespace {

constexpr double kSeconds = 600;
constexpr double kExportRate = 48000;

struct Take {
    // Must stay above path, whose initialiser uses it: members are initialised in the order they
    // are declared.
    kova::test::TempDir dir;
    std::filesystem::path path = dir / "take.caf";

    Take() {
        kova::CAFWriter writer(path, kExportRate, 2);
        std::vector<float> block(2 * 48000);
        std::uint32_t noise = 1;
        const auto total = static_cast<std::int64_t>(kSeconds * kExportRate);
        // Each pass writes one full second, so the total has to be a multiple of 48,000 frames:
        // 28,800,000 here, in 600 blocks.
        for (std::int64_t start = 0; start < total; start += 48000) {
            for (std::int64_t i = 0; i < 48000; ++i) {
                // Time runs from the start of the take, not of the block, so the tones continue
                // without a jump at block borders.
                const double t = static_cast<double>(start + i) / kExportRate;
                noise = noise * 1664525u + 1013904223u;
                // The upper 24 bits divided by 2^24 give 0 up to just under 1, so n lies from -0.5
                // to just under 0.5. Scaled by 0.05 it adds at most 0.025, which keeps the left
                // peak within 0.425 and the right within 0.325.
                const float n = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
                block[static_cast<std::size_t>(2 * i)] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 220 * t)) + 0.05f * n;
                block[static_cast<std::size_t>(2 * i + 1)] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 330 * t)) - 0.05f * n;
            }
            writer.append(block.data(), 48000);
        }
        writer.close();
    }
};

Take& take() {
    static Take t;
    return t;
}

void BM_ExportTenMinuteTake(benchmark::State& state) {
    const auto format = kova::allAudioFileFormats[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(std::string(kova::rawValue(format)));
    kova::ExportOptions options;
    options.format = format;
    options.fadeIn = 2;
    options.fadeOut = 5;
    const auto destination = take().dir / ("out." + std::string(kova::fileExtension(format)));
    for (auto _ : state) {
        auto report = kova::AudioExporter::exportFile(take().path, destination, options);
        benchmark::DoNotOptimize(report.frames);
    }
    // A rate counter is divided by the measured CPU time: one export that takes 2 s reports 300.
    state.counters["realtime_factor"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExportTenMinuteTake)->DenseRange(0, 6)->Iterations(1)->Unit(benchmark::kSecond);

void BM_NormalisedExportTenMinuteTake(benchmark::State& state) {
    kova::ExportOptions options;
    options.normalizePeakDB = -1;
    const auto destination = take().dir / "normalised.wav";
    for (auto _ : state) benchmark::DoNotOptimize(kova::AudioExporter::exportFile(take().path, destination, options).frames);
    state.counters["realtime_factor"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NormalisedExportTenMinuteTake)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
