// One 30 Hz tick of the screens a set is played from, over a real model whose four
// decks play synthesised tracks through the silent renderer: the studio with four decks and the
// mixer, and the performance screen with four cards and its side column. A tick is the model's
// fast refresh (which raises the pulse every view follows) and the repaint of what changed
// (argument 0), the same with a new frame of every scrolling waveform, as when their own 60 Hz
// timers fall due in the same pass (argument 2), or a forced repaint of the whole screen, the
// worst case of an appearance change (argument 1). Timed is the main thread's CPU time of the
// tick alone: the render thread and the other load of the machine do not count. Run under cmake/run-under-xvfb.sh for the OpenGL
// waveforms. Goal: under 4 ms per tick each.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>

#include <time.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engine/DJEngine.h"
#include "features/performance/PerformanceView.h"
#include "features/studio/StudioView.h"
#include "features/waveforms/WaveformRenderer.h"
#include "library/Track.h"
#include "shell/AppModel.h"
#include "support/TempDir.h"

namespace {

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

struct Rig {
    kova::test::TempDir dir;
    std::unique_ptr<kova::AppModel> model;
    Rig() {
        kova::LaunchOptions options;
        options.dataDirectory = dir / "data";
        options.silent = true;
        kova::AppModel::Services services;
        services.libraryInBackground = false;
        services.observeDevices = nullptr;
        model = std::make_unique<kova::AppModel>(options, std::move(services));
        model->setDeckCountShown(4);
        const std::vector<kova::Track> tracks = model->session().installDemoTracks(20.0);
        for (int deck = 0; deck < 4 && deck < static_cast<int>(tracks.size()); ++deck) {
            model->load(tracks[static_cast<std::size_t>(deck)].id, deck);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!model->decks()[static_cast<std::size_t>(deck)].track && std::chrono::steady_clock::now() < until) {
                QApplication::processEvents();
                model->refreshFast();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            (void)model->session().engine().play(deck, 0, false);
        }
        // An effect at work, so the effect counts and the limiter texts have values too.
        model->session().engine().insertEffect(kova::EffectKind::echo, std::nullopt);
        model->session().engine().setEffectEnabled(std::nullopt, 0, true);
        model->startSilentRendering();
    }
    ~Rig() { model->shutdown(); }
};

void tick(benchmark::State& state, QWidget& screen, kova::AppModel& model) {
    screen.resize(1440, 840);
    screen.show();
    // Until the X server has mapped the window nothing is painted or flushed at all, and a tick
    // would time only the model: wait for it, then let the first frames settle.
    if (!QTest::qWaitForWindowExposed(&screen)) {
        state.SkipWithError("the window was never exposed");
        return;
    }
    QTest::qWait(200);
    const bool repaint = state.range(0) == 1;
    const bool waveformFrames = state.range(0) == 2;
    const QList<kova::WaveformRenderer*> waveforms = screen.findChildren<kova::WaveformRenderer*>();
    if (waveformFrames && waveforms.isEmpty()) {
        state.SkipWithError("no OpenGL waveforms: run under cmake/run-under-xvfb.sh");
        return;
    }
    for (auto _ : state) {
        // The renderer moves on for one tick's time, as it does between two refreshes.
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
        const double start = threadSeconds();
        model.refreshFast();
        if (waveformFrames)
            for (kova::WaveformRenderer* waveform : waveforms) waveform->requestFrame();
        if (repaint) {
            screen.repaint();
        } else {
            // The screen's pending update, delivered now: only the widgets that changed paint.
            QEvent request(QEvent::UpdateRequest);
            QCoreApplication::sendEvent(&screen, &request);
        }
        state.SetIterationTime(threadSeconds() - start);
    }
}

void studioTick(benchmark::State& state) {
    Rig rig;
    kova::StudioView studio(*rig.model, [] { return nullptr; });
    tick(state, studio, *rig.model);
}

void performanceTick(benchmark::State& state) {
    Rig rig;
    kova::PerformanceView performance(*rig.model);
    tick(state, performance, *rig.model);
}

}  // namespace

BENCHMARK(studioTick)->Arg(0)->Arg(2)->Arg(1)->Iterations(60)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(performanceTick)->Arg(0)->Arg(2)->Arg(1)->Iterations(60)->UseManualTime()->Unit(benchmark::kMicrosecond);
