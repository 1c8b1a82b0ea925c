// The Auto DJ screen on a 100,000-track library: the main thread's share of a reload (the merge
// into the queue and the list model's update; the library read runs on the task pool), and the
// preview's planner on 1,000 to 100,000 tracks; pressing Start on a 30,000-track source, whose
// longest main-thread slice must fit in a frame (16 ms); and the queue of 100,000 tracks read by a
// screen reader.
#include <QAccessible>
#include <QApplication>
#include <QListView>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "app/AccessibleRead.h"
#include "app/BenchApplication.h"
#include "app/BenchModel.h"
#include "features/autodj/AutoDJController.h"
#include "features/autodj/AutoDJQueueModel.h"
#include "features/autodj/AutoDJQueuePanel.h"
#include "library/LibraryStore.h"
#include "session/AutoDJPlanner.h"
#include "shell/AppModel.h"
#include "support/TempDir.h"

namespace {

using namespace kova;
using Clock = std::chrono::steady_clock;

struct AutoDJRig {
    test::TempDir dir;
    std::unique_ptr<AppModel> model;
    std::vector<std::int64_t> ids;

    AutoDJRig() {
        model = bench::isolatedModel(dir.path());
        std::mt19937 rng(11);
        std::vector<Track> tracks;
        tracks.reserve(100000);
        for (int i = 0; i < 100000; ++i) {
            Track t;
            t.path = "/music/autodj/" + std::to_string(i / 1000) + "/" + std::to_string(i) + ".mp3";
            t.title = "Track " + std::to_string(i);
            t.artist = "Artist " + std::to_string(rng() % 500);
            t.format = "mp3";
            t.duration = 120 + static_cast<double>(rng() % 300);
            t.bpm = 90 + static_cast<double>(rng() % 80);
            t.camelot = std::to_string(1 + rng() % 12) + (rng() % 2 ? "A" : "B");
            t.analysisVersion = 1;
            tracks.push_back(std::move(t));
        }
        for (const Track& t : model->session().library().upsertTracks(tracks)) ids.push_back(t.id);
    }
    ~AutoDJRig() { model->shutdown(); }
    static AutoDJRig& shared() { return bench::sharedRig<AutoDJRig>(); }
};

// A controller with the queue list's model following its play order, as the screen wires them.
struct Screen {
    AutoDJController controller;
    AutoDJQueueModel list;
    std::optional<AutoDJSource> listed;
    int applied = 0;

    explicit Screen(AppModel& model) : controller(model) {
        // The planner's work is measured on its own below; here the preview is the queue.
        AutoDJSettings settings;
        settings.smartOrder = false;
        controller.setSettings(settings);
        QObject::connect(&controller, &AutoDJController::playOrderChanged, &list, [this] {
            const bool reset = listed != controller.orderSource();
            listed = controller.orderSource();
            list.sync(controller.sharedPlayOrder(), reset);
        });
        QObject::connect(&controller, &AutoDJController::manualChanged, &list, [this] { ++applied; });
    }
};

// The first reload of a visit: the whole library becomes the queue (a list model reset).
void BM_AutoDJFirstReload(benchmark::State& state) {
    AutoDJRig& rig = AutoDJRig::shared();
    double longest = 0;
    std::size_t queued = 0;
    for (auto _ : state) {
        Screen screen(*rig.model);
        screen.controller.reload();
        longest = std::max(longest, bench::pumpUntil([&] { return screen.applied > 0; }));
        queued = screen.list.rowCount();
    }
    state.counters["queued"] = static_cast<double>(queued);
    state.counters["longest_main_slice_ms"] = longest;
}
BENCHMARK(BM_AutoDJFirstReload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A reload of the same source after one track was re-analysed: the merge keeps the user's
// order, replaces that track in place and the list model updates one row.
void BM_AutoDJSameSourceReload(benchmark::State& state) {
    AutoDJRig& rig = AutoDJRig::shared();
    Screen screen(*rig.model);
    screen.controller.reload();
    bench::pumpUntil([&] { return screen.applied > 0; });
    screen.controller.playFirst(rig.ids[50000]);
    double longest = 0;
    double bpm = 100;
    for (auto _ : state) {
        state.PauseTiming();
        TrackAnalysis analysis;
        analysis.bpm = (bpm += 0.5);
        analysis.camelot = "8A";
        analysis.analysisVersion = 1;
        rig.model->session().library().setAnalysis(rig.ids[1234], analysis);
        const int before = screen.applied;
        state.ResumeTiming();
        screen.controller.reload();
        longest = std::max(longest, bench::pumpUntil([&] { return screen.applied > before; }));
    }
    state.counters["queued"] = static_cast<double>(screen.list.rowCount());
    state.counters["longest_main_slice_ms"] = longest;
}
BENCHMARK(BM_AutoDJSameSourceReload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The preview's ordering, as it runs on the task pool.
void BM_AutoDJPreviewPlanner(benchmark::State& state) {
    std::mt19937 rng(5);
    std::vector<AutoDJCandidate> candidates;
    for (int i = 0; i < state.range(0); ++i)
        candidates.push_back({i + 1, 90 + static_cast<double>(rng() % 80),
                              std::to_string(1 + rng() % 12) + (rng() % 2 ? "A" : "B")});
    const AutoDJSettings settings;
    std::size_t ordered = 0;
    for (auto _ : state) {
        ordered = AutoDJPlanner::order(candidates, settings).size();
        benchmark::DoNotOptimize(ordered);
    }
    state.counters["tracks"] = static_cast<double>(ordered);
}
BENCHMARK(BM_AutoDJPreviewPlanner)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Start on a playlist of 30,000 analysed tracks once the preview is ordered: the session reads the
// tracks again and takes the preview's order, on the pool. Measured from the press until the
// session has started.
void BM_AutoDJStartOn30000(benchmark::State& state) {
    AutoDJRig& rig = AutoDJRig::shared();
    LibraryStore& library = rig.model->session().library();
    static const std::int64_t playlist = [&] {
        const std::int64_t id = library.createPlaylist("Thirty thousand").id;
        library.addTracksToPlaylist(std::vector<std::int64_t>(rig.ids.begin(), rig.ids.begin() + 30000), id);
        return id;
    }();
    rig.model->session().setAutoDJSeams({{}, false});
    double longest = 0;
    std::size_t queued = 0;
    for (auto _ : state) {
        AutoDJController controller(*rig.model);
        controller.setSource(AutoDJSource::playlist(playlist));
        controller.reload();
        bench::pumpUntil([&] { return controller.loaded() && !controller.ordering(); });
        const auto pressed = Clock::now();
        controller.start();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - pressed).count());
        longest = std::max(longest, bench::pumpUntil([&] { return !controller.starting(); }));
        queued = rig.model->session().autoDJStatus().queue.size();
        state.PauseTiming();
        rig.model->session().stopAutoDJ("Off");
        rig.model->drainTasks();
        state.ResumeTiming();
    }
    state.counters["queued"] = static_cast<double>(queued);
    state.counters["longest_main_slice_ms"] = longest;
}
BENCHMARK(BM_AutoDJStartOn30000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The queue of the whole 100,000-track library read as a screen reader reads a focused list: the
// list element's children (the rows on screen), each row's name and description and those of the
// elements it holds (tempo, key, the step into the next track, the row buttons). Its element count
// stays that of the rows on screen.
void BM_AccessibleAutoDJQueueRead(benchmark::State& state) {
    AutoDJRig& rig = AutoDJRig::shared();
    AutoDJController controller(*rig.model);
    AutoDJSettings settings;
    settings.smartOrder = false;  // the list shows the queue itself, without waiting for the planner
    controller.setSettings(settings);
    AutoDJQueuePanel panel(*rig.model, controller);
    panel.resize(900, 760);
    panel.show();
    controller.reload();
    bench::pumpUntil([&] { return panel.list()->model()->rowCount() >= static_cast<int>(rig.ids.size()); });
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(panel.list());
    int children = 0;
    std::size_t characters = 0;
    for (auto _ : state) {
        children = list->childCount();
        characters += bench::readChildren(list, 2);
    }
    benchmark::DoNotOptimize(characters);
    state.counters["queued"] = panel.list()->model()->rowCount();
    state.counters["children"] = children;
}
BENCHMARK(BM_AccessibleAutoDJQueueRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
