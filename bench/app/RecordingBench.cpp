// The Recording screen's file work and drawing: the overview of a 60-minute stereo take (warm and
// with the page cache dropped), a scan of 200 takes and 200 exported files, and one paint of the
// trim waveform's bars.
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "engine/AudioExporter.h"
#include "engine/CAFWriter.h"
#include "features/recording/RecordingFiles.h"
#include "features/recording/RecordingTrimWaveform.h"
#include "support/TempDir.h"

namespace {

void writeTake(const std::filesystem::path& file, std::int64_t frames) {
    std::filesystem::create_directories(file.parent_path());
    kova::CAFWriter writer(file, 48000, 2);
    std::vector<float> block(65536 * 2);
    std::uint32_t x = 1;
    for (std::int64_t done = 0; done < frames;) {
        const std::int64_t n = std::min<std::int64_t>(65536, frames - done);
        for (std::int64_t i = 0; i < n * 2; ++i) {
            x = x * 1664525u + 1013904223u;
            block[std::size_t(i)] = float(int(x >> 8) - (1 << 23)) / float(1 << 24);
        }
        writer.append(block.data(), n);
        done += n;
    }
    writer.close();
}

// Asks the kernel to forget the file's cached pages, so the next read comes from the disk.
void dropCache(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

struct LongTake {
    kova::test::TempDir dir;
    std::filesystem::path file = dir / "In Progress" / "KOVA DJ hour.caf";
    LongTake() { writeTake(file, std::int64_t(60) * 60 * 48000); }
};

LongTake& longTake() {
    static LongTake take;
    return take;
}

}  // namespace

// Goal: under 2 s warm.
static void BM_RecordingOverviewSixtyMinutesWarm(benchmark::State& state) {
    LongTake& take = longTake();
    kova::RecordingFiles::overview(take.file, 1400);  // warms the page cache
    for (auto _ : state) benchmark::DoNotOptimize(kova::RecordingFiles::overview(take.file, 1400));
}
BENCHMARK(BM_RecordingOverviewSixtyMinutesWarm)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reported only: what a take just copied from another disk costs.
static void BM_RecordingOverviewSixtyMinutesCold(benchmark::State& state) {
    LongTake& take = longTake();
    for (auto _ : state) {
        state.PauseTiming();
        dropCache(take.file);
        state.ResumeTiming();
        benchmark::DoNotOptimize(kova::RecordingFiles::overview(take.file, 1400));
    }
}
BENCHMARK(BM_RecordingOverviewSixtyMinutesCold)->Unit(benchmark::kMillisecond)->Iterations(2);

// Goal: under 300 ms for 200 takes (one second each) and 200 exported WAV files.
static void BM_RecordingScan200Takes200Exports(benchmark::State& state) {
    kova::test::TempDir dir;
    const std::filesystem::path folder = dir / "Recordings";
    for (int i = 0; i < 200; ++i) writeTake(folder / "In Progress" / ("KOVA DJ " + std::to_string(1000 + i) + ".caf"), 48000);
    kova::AudioExporter::exportFile(folder / "In Progress" / "KOVA DJ 1000.caf", folder / "export-0.wav", {});
    for (int i = 1; i < 200; ++i)
        std::filesystem::copy_file(folder / "export-0.wav", folder / ("export-" + std::to_string(i) + ".wav"));
    for (auto _ : state) benchmark::DoNotOptimize(kova::RecordingFiles::scan(folder, std::nullopt));
}
BENCHMARK(BM_RecordingScan200Takes200Exports)->Unit(benchmark::kMillisecond);

// Goal: under 2 ms for 1,400 peaks across 2,000 pixels, with both fades in the range.
static void BM_RecordingWaveformPaint(benchmark::State& state) {
    std::vector<float> peaks(1400);
    std::uint32_t x = 7;
    for (float& peak : peaks) {
        x = x * 1664525u + 1013904223u;
        peak = float(x >> 8) / float(1 << 24);
    }
    QImage image(2000, 150, QImage::Format_ARGB32_Premultiplied);
    const kova::RecordingTrimWaveform::Bars bars{&peaks, 3600, 600, 3000, 30, 60};
    for (auto _ : state) {
        QPainter painter(&image);
        kova::RecordingTrimWaveform::paintBars(painter, QSizeF(2000, 150), bars);
    }
}
BENCHMARK(BM_RecordingWaveformPaint)->Unit(benchmark::kMicrosecond);

