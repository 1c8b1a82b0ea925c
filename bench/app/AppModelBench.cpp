// The 30 Hz tick of the application model with its slow refresh on four loaded decks, and the
// signals an idle tick emits.
#include <QApplication>
#include <QSignalSpy>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "app/BenchModel.h"
#include "session/DJSession.h"
#include "shell/AppModel.h"
#include "support/TempDir.h"

namespace {

struct LoadedModel {
    kova::test::TempDir dir;
    std::unique_ptr<kova::AppModel> model;

    LoadedModel() {
        model = kova::bench::isolatedModel(dir.path());
        const double rate = 44100;
        std::vector<float> tone(static_cast<std::size_t>(rate * 2));
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.2f * static_cast<float>(std::sin(2 * std::numbers::pi * 110.0 * double(i) / rate));
        std::vector<std::filesystem::path> files;
        for (int deck = 0; deck < 4; ++deck) {
            files.push_back(dir / ("t" + std::to_string(deck) + ".wav"));
            kova::DJSession::writeWAV(tone, tone, rate, files.back());
        }
        model->importURLs(files);
        model->drainTasks();
        QCoreApplication::processEvents();
    }
};

}  // namespace

// Four decks loaded and playing: every tick changes their positions, every sixth runs the slow
// refresh. Iterations are counted in ticks; the figure to watch is the mean per tick.
static void BM_TickWithSlowRefreshFourLoadedDecks(benchmark::State& state) {
    LoadedModel rig;
    kova::DJSession& session = rig.model->session();
    // The import's tracks, in id order.
    for (int deck = 0; deck < 4; ++deck) session.load(deck + 1, deck);
    while (!session.loadProgress().empty()) QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    for (int deck = 0; deck < 4; ++deck) session.engine().play(deck);
    rig.model->startSilentRendering();
    for (int deck = 0; deck < 4; ++deck) {
        if (!session.engine().deckStatus(deck).track) {
            state.SkipWithError("a deck did not load");
            rig.model->shutdown();
            return;
        }
    }
    for (auto _ : state) {
        rig.model->refreshFast();
        if (rig.model->slowCounter() % kova::AppModel::slowRefreshEvery != 0) rig.model->refreshSlow();
    }
    state.SetLabel("refreshFast + refreshSlow per iteration");
    rig.model->shutdown();
}
BENCHMARK(BM_TickWithSlowRefreshFourLoadedDecks)->Unit(benchmark::kMicrosecond);

// An idle engine: how many change signals one tick emits (render and pulse are expected).
static void BM_IdleTickSignals(benchmark::State& state) {
    LoadedModel rig;
    std::int64_t signals = 0;
    std::int64_t ticks = 0;
    const QMetaObject* meta = rig.model->metaObject();
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal)
            spies.push_back(std::make_unique<QSignalSpy>(rig.model.get(), method));
    }
    rig.model->refreshFast();
    for (auto& spy : spies) spy->clear();
    for (auto _ : state) {
        rig.model->refreshFast();
        ++ticks;
    }
    for (auto& spy : spies) signals += spy->count();
    state.counters["signalsPerIdleTick"] = double(signals) / double(ticks);
    rig.model->shutdown();
}
BENCHMARK(BM_IdleTickSignals)->Unit(benchmark::kMicrosecond);
