#include "dsp/EffectFactory.h"
#include "dsp/NoiseGenerator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace kova;

constexpr double sampleRate = 48000.0;
constexpr int chunk = 64;                 // the render core's chunk
constexpr int framesPerIteration = 4800;  // 0.1 s of audio

// Stand-in for programme material: white noise at -12 dBFS, different per channel.
struct Source {
    std::vector<float> left, right;
    Source() : left(framesPerIteration), right(framesPerIteration) {
        NoiseGenerator l(11), r(23);
        for (int i = 0; i < framesPerIteration; ++i) {
            left[i] = 0.25f * l.next();
            right[i] = 0.25f * r.next();
        }
    }
};

// Renders 0.1 s through the units in 64-frame chunks, each unit getting the transport first, as
// the render core does; reports seconds of audio processed per second of CPU.
void renderRack(benchmark::State& state, std::vector<std::unique_ptr<EffectUnit>>& rack) {
    static const Source source;
    float left[chunk], right[chunk];
    double beat = 0.0;
    const double beatsPerChunk = chunk / sampleRate * 2.0;  // 120 bpm
    for (auto& unit : rack) unit->setEnabled(true);
    for (auto _ : state) {
        for (int start = 0; start < framesPerIteration; start += chunk) {
            std::memcpy(left, source.left.data() + start, sizeof left);
            std::memcpy(right, source.right.data() + start, sizeof right);
            for (auto& unit : rack) {
                unit->setTransport(120.0, beat);
                unit->render(left, right, chunk);
            }
            beat += beatsPerChunk;
            benchmark::DoNotOptimize(left);
            benchmark::DoNotOptimize(right);
        }
    }
    state.counters["realtime_factor"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * framesPerIteration / sampleRate, benchmark::Counter::kIsRate);
}

void BM_Effect(benchmark::State& state) {
    const auto kind = allEffectKinds[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(std::string(toString(kind)));
    std::vector<std::unique_ptr<EffectUnit>> rack;
    rack.push_back(EffectFactory::make(kind, sampleRate));
    renderRack(state, rack);
}
BENCHMARK(BM_Effect)->DenseRange(0, static_cast<int>(allEffectKinds.size()) - 1);

// A full rack of the eight most expensive effects, all switched on.
void BM_RackOfEightHeaviest(benchmark::State& state) {
    // Measured order of cost: reverb, chorus, distortion, flanger, phaser, compressor, noise, tremolo.
    const EffectKind kinds[] = {EffectKind::reverb,  EffectKind::chorus,     EffectKind::distortion,
                                EffectKind::flanger, EffectKind::phaser,     EffectKind::compressor,
                                EffectKind::noise,   EffectKind::tremolo};
    std::vector<std::unique_ptr<EffectUnit>> rack;
    for (auto kind : kinds) rack.push_back(EffectFactory::make(kind, sampleRate));
    renderRack(state, rack);
}
BENCHMARK(BM_RackOfEightHeaviest);

// A full rack of the first eight kinds of the catalog, the order a user browsing the list meets.
void BM_RackOfFirstEight(benchmark::State& state) {
    std::vector<std::unique_ptr<EffectUnit>> rack;
    for (std::size_t i = 0; i < 8; ++i) rack.push_back(EffectFactory::make(allEffectKinds[i], sampleRate));
    renderRack(state, rack);
}
BENCHMARK(BM_RackOfFirstEight);

}  // namespace
