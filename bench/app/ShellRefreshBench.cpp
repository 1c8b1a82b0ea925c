// One 30 Hz tick of the always-visible shell: the section bar, the master clock readout and the
// status strip take new values and repaint, offscreen, in a 1440 × 900 main window over a real
// (silent) model. Goal: well under 2 ms per tick.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <memory>

#include "design/DesignTokens.h"
#include "shell/AppModel.h"
#include "shell/RootView.h"
#include "shell/StatusViews.h"
#include "support/TempDir.h"

namespace {

void shellTick(benchmark::State& state) {
    kova::test::TempDir dir;
    kova::LaunchOptions options;
    options.dataDirectory = dir / "data";
    options.silent = true;
    kova::AppModel::Services services;
    services.libraryInBackground = false;
    services.observeDevices = nullptr;
    kova::AppModel model(options, std::move(services));
    kova::RootView root(model);
    root.resize(1440, 900);
    root.show();
    QApplication::processEvents();
    // The strip and the clock take the benchmark's values, not the model's timers'.
    QObject::disconnect(&model, nullptr, root.statusStrip(), nullptr);
    QObject::disconnect(&model, nullptr, root.sectionBar()->clock(), nullptr);

    kova::StatusStripState strip;
    strip.audioRunning = true;
    strip.deviceName = "USB Audio CODEC";
    strip.bufferFrames = 256;
    strip.sampleRate = 48000;
    strip.latencyMillis = 10.7;
    strip.runs = 1;
    double beat = 0;
    for (auto _ : state) {
        beat += 0.07;
        strip.renderLoad = 0.2 + 0.01 * static_cast<double>(static_cast<int>(beat * 10) % 40);
        root.statusStrip()->display(strip);
        root.sectionBar()->clock()->display(beat, 124.0 + beat * 0.01, 0);
        root.sectionBar()->repaint();
        root.statusStrip()->repaint();
    }
    model.shutdown();
}

}  // namespace

BENCHMARK(shellTick)->Unit(benchmark::kMicrosecond);
