// A track load with stored analysis: a 6-minute FLAC whose analysis the library already holds,
// from the load request to the track installed on the deck. Goals: under 300 ms for the whole
// load, of which decoding the analysis blob under 10 ms.

#include <benchmark/benchmark.h>

#include <cmath>
#include <future>
#include <memory>
#include <vector>

#include "analysis/SignalSynth.h"
#include "engine/AudioFileWriter.h"
#include "library/LibraryStore.h"
#include "session/DJSession.h"
#include "support/TempDir.h"

namespace kova {
namespace {

constexpr double kSessionRate = 44100;
constexpr double kSeconds = 360;

struct LoadFixture {
    LoadFixture() {
        session = DJSession::create(dir / "Data");
        const auto path = dir / "Six minutes.flac";
        {
            const SignalSynth::TrackSpec spec{126, 4, KeyMode::minor, kSeconds, SignalSynth::TrackSpec::Style::techno,
                                              7, 0, 0};
            const auto [left, right] = SignalSynth::track(spec, kSessionRate);
            AudioFileWriter writer(path, settings(AudioFileFormat::flac, kSessionRate));
            writer.write(left.data(), right.data(), static_cast<std::int64_t>(left.size()));
            writer.finish();
        }
        Track row;
        row.path = path.string();
        row.title = "Six minutes";
        row.format = "flac";
        trackID = session->library().upsertTrack(row).id;
        load();  // analyses once and stores the result
        blob = *session->library().analysisBlob(trackID);
    }
    ~LoadFixture() { session->shutdown(); }

    bool load() {
        auto done = std::make_shared<std::promise<bool>>();
        auto future = done->get_future();
        session->load(trackID, 0, [done](const DJSession::LoadResult& r) {
            done->set_value(std::holds_alternative<LoadedTrack>(r));
        });
        return future.get();
    }

    test::TempDir dir;
    std::shared_ptr<DJSession> session;
    std::int64_t trackID = 0;
    std::vector<std::uint8_t> blob;
};

LoadFixture& fixture() {
    static LoadFixture f;
    return f;
}

void BM_LoadWithStoredAnalysis(benchmark::State& state) {
    LoadFixture& f = fixture();
    for (auto _ : state) {
        if (!f.load()) state.SkipWithError("the load failed");
    }
}
BENCHMARK(BM_LoadWithStoredAnalysis)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_DecodeAnalysisBlob(benchmark::State& state) {
    LoadFixture& f = fixture();
    for (auto _ : state) {
        auto result = DJSession::decode(f.blob);
        if (!result) state.SkipWithError("the blob did not decode");
        benchmark::DoNotOptimize(result);
    }
    state.counters["blobBytes"] = static_cast<double>(f.blob.size());
}
BENCHMARK(BM_DecodeAnalysisBlob)->Unit(benchmark::kMillisecond);

// The parts of a load: decoding the whole file, and parsing the blob's JSON alone.
void BM_DecodeTrackFile(benchmark::State& state) {
    LoadFixture& f = fixture();
    const auto path = f.dir / "Six minutes.flac";
    for (auto _ : state) benchmark::DoNotOptimize(TrackBuffer::load(path));
}
BENCHMARK(BM_DecodeTrackFile)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ParseAnalysisJSON(benchmark::State& state) {
    LoadFixture& f = fixture();
    const std::string json = DJSession::decode(f.blob)->encode();
    for (auto _ : state) benchmark::DoNotOptimize(AnalysisResult::decode(json));
    state.counters["jsonBytes"] = static_cast<double>(json.size());
}
BENCHMARK(BM_ParseAnalysisJSON)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kova
