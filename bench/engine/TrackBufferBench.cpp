// Decoding throughput per format: seconds of audio decoded into memory per second of waiting
// (wall-clock time: lossless codecs decode on several threads). Then a 6-minute 24-bit FLAC of
// synthesised music, the track a load waits for, decoded from the start on one thread and in
// stretches on several.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "analysis/SignalSynth.h"
#include "engine/AudioFileFormat.h"
#include "engine/AudioFileWriter.h"
#include "engine/EngineTestAudio.h"
#include "engine/TrackBuffer.h"
#include "engine/TrackDecoder.h"

namespace kova {
namespace {

constexpr int kBufferRate = 44100;
constexpr int kSeconds = 30;

struct Files {
    Files() : dir(std::filesystem::temp_directory_path() / ("kova-decode-bench-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir);
    }
    ~Files() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path make(const char* name, const char* muxer, const char* encoder) {
        const auto path = dir / name;
        if (!std::filesystem::exists(path)) {
            test::writeAudioFile(path, muxer, encoder, kBufferRate, 2, std::int64_t(kBufferRate) * kSeconds,
                                 test::sine(440, 660, kBufferRate, 0.4f));
        }
        return path;
    }
    // Six minutes of synthesised music in one of the export formats (FLAC and WAV of 24 bits).
    std::filesystem::path sixMinutes(AudioFileFormat format) {
        const auto path = dir / ("six minutes." + std::string(fileExtension(format)));
        if (!std::filesystem::exists(path)) {
            const SignalSynth::TrackSpec spec{126, 4, KeyMode::minor, 360, SignalSynth::TrackSpec::Style::techno,
                                              7, 0, 0};
            const auto [left, right] = SignalSynth::track(spec, kBufferRate);
            AudioFileWriter writer(path, settings(format, kBufferRate));
            writer.write(left.data(), right.data(), static_cast<std::int64_t>(left.size()));
            writer.finish();
        }
        return path;
    }
    std::filesystem::path dir;
};

// Processor time of the whole process, all threads, in milliseconds.
double processMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

Files& files() {
    static Files f;
    return f;
}

void decode(benchmark::State& state, const char* name, const char* muxer, const char* encoder) {
    const auto path = files().make(name, muxer, encoder);
    double seconds = 0;
    for (auto _ : state) {
        auto buffer = TrackBuffer::load(path);
        seconds += buffer->duration();
        benchmark::DoNotOptimize(buffer->left());
    }
    state.counters["realtime_factor"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(decode, wav, "t.wav", "wav", "pcm_s16le")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decode, aiff, "t.aiff", "aiff", "pcm_s16be")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decode, caf, "t.caf", "caf", "pcm_s16be")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decode, flac, "t.flac", "flac", "flac")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decode, mp3, "t.mp3", "mp3", "libmp3lame")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decode, m4a_aac, "t.m4a", "ipod", "aac")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decode, m4a_alac, "t_alac.m4a", "ipod", "alac")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decode, aac, "t.aac", "adts", "aac")->Unit(benchmark::kMillisecond)->UseRealTime();

// state.range(0): stretches (1: one decoder from the start; 0: as a load chooses). cpu_ms is
// the processor time of all threads per decode: what a machine with fewer free cores waits.
void decodeSixMinutes(benchmark::State& state, AudioFileFormat format) {
    const auto path = files().sixMinutes(format);
    const int segments = static_cast<int>(state.range(0));
    const double before = processMilliseconds();
    for (auto _ : state) {
        auto buffer = TrackDecoder::run(path, {}, {}, segments);
        benchmark::DoNotOptimize(buffer->left());
    }
    state.counters["cpu_ms"] = (processMilliseconds() - before) / double(state.iterations());
}
BENCHMARK_CAPTURE(decodeSixMinutes, flac24, AudioFileFormat::flac)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decodeSixMinutes, wav24, AudioFileFormat::wav24)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kova
