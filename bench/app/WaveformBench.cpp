// Four scrolling waveforms of 1000 × 96 points drawn and finished per frame (the GPU path needs an
// X server with OpenGL: run under xvfb-run, QT_QPA_PLATFORM=xcb), the CPU side of one view's
// frame, the QPainter fallback for the same four, and an overview path rebuild.
#include <QApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <memory>

#include "features/waveforms/OverviewCache.h"
#include "features/waveforms/WaveformRenderer.h"

namespace {

// A ten-minute analysed track at 150 columns a second, playing at 3 minutes, with a grid, a loop,
// a cue and four hot cues.
kova::DeckStatus tenMinuteDeck() {
    kova::LoadedTrack track;
    track.libraryID = 1;
    track.title = "Ten minutes";
    track.duration = 600;
    track.grid = kova::BeatGrid{124, 0.1, 0};
    kova::WaveformSummary w;
    const std::size_t n = 600 * 150;
    std::uint32_t x = 1;
    for (auto* band : {&w.low, &w.mid, &w.high, &w.peak}) {
        band->resize(n);
        for (auto& v : *band) {
            x = x * 1664525u + 1013904223u;
            v = static_cast<std::uint8_t>(x >> 24);
        }
    }
    track.waveform = std::make_shared<const kova::WaveformSummary>(std::move(w));
    kova::DeckStatus status(0);
    status.track = std::move(track);
    status.playing = true;
    status.position = 180;
    status.cuePoint = 176;
    status.loop = kova::LoopRegion{181, 183, true};
    for (std::size_t i = 0; i < 4; ++i) status.hotcues[i] = 170.0 + 3.0 * static_cast<double>(i);
    return status;
}

void BM_FourScrollingWaveformsGPU(benchmark::State& state) {
    if (QGuiApplication::platformName() == "offscreen") {
        state.SkipWithError("needs an X server with OpenGL: run under xvfb-run with QT_QPA_PLATFORM=xcb");
        return;
    }
    const kova::DeckStatus status = tenMinuteDeck();
    QWidget host;
    std::vector<kova::WaveformRenderer*> views;
    for (int deck = 0; deck < 4; ++deck) {
        auto* view = new kova::WaveformRenderer(deck, nullptr, &host);
        view->setStatusSource([&status] { return status; });
        view->setGeometry(0, deck * 100, 1000, 96);
        views.push_back(view);
    }
    host.resize(1000, 400);
    host.show();
    QApplication::processEvents();
    for (auto* view : views) view->renderFrame();  // uploads
    // One iteration is one frame of all four views.
    for (auto _ : state)
        for (auto* view : views) view->renderFrame();
}
BENCHMARK(BM_FourScrollingWaveformsGPU)->Unit(benchmark::kMillisecond)->UseRealTime();

// What one view's frame costs the CPU: the deck status read (a copy, as the engine hands it out),
// the track check and the 192 bytes of uniforms.
void BM_WaveformFrameCPU(benchmark::State& state) {
    const kova::DeckStatus status = tenMinuteDeck();
    const std::optional<kova::LoadedTrack> loaded = status.track;
    kova::WaveformFrameInput input;
    input.width = 1000;
    input.height = 96;
    input.scale = 1;
    input.columns = kova::waveformColumnCount(loaded);
    for (auto _ : state) {
        const kova::DeckStatus read = status;
        const bool changed = kova::waveformTextureStale(read.track, loaded, input.columns);
        benchmark::DoNotOptimize(changed);
        kova::WaveformUniforms u = kova::makeWaveformUniforms(read, input);
        benchmark::DoNotOptimize(u);
    }
}
BENCHMARK(BM_WaveformFrameCPU)->Unit(benchmark::kMicrosecond);

void BM_FourScrollingWaveformsFallback(benchmark::State& state) {
    const kova::DeckStatus status = tenMinuteDeck();
    const kova::WaveformTexture texture = kova::makeWaveformTexture(status.track);
    kova::WaveformFrameInput input;
    input.width = 1000;
    input.height = 96;
    input.scale = 1;
    input.columns = texture.columns;
    const kova::WaveformUniforms u = kova::makeWaveformUniforms(status, input);
    for (auto _ : state)
        for (int view = 0; view < 4; ++view) benchmark::DoNotOptimize(kova::WaveformRenderer::paintFallback(u, texture));
}
BENCHMARK(BM_FourScrollingWaveformsFallback)->Unit(benchmark::kMillisecond);

void BM_OverviewPathRebuild(benchmark::State& state) {
    const kova::DeckStatus status = tenMinuteDeck();
    kova::OverviewCache cache;
    bool flip = false;
    for (auto _ : state) {
        // Each size differs from the last, so every call rebuilds (1000 points wide either way).
        flip = !flip;
        benchmark::DoNotOptimize(cache.paths(*status.track, QSizeF(1000, flip ? 30 : 30.5)));
    }
}
BENCHMARK(BM_OverviewPathRebuild)->Unit(benchmark::kMillisecond);

}  // namespace
