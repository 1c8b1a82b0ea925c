// The key-lock stretcher against SoundTouch and Rubber Band at the same tempo ratio, each fed a
// stereo 48 kHz music-like signal in 1024-frame blocks. realtime_factor = seconds of output
// audio per second of CPU.

#include <benchmark/benchmark.h>

#include <rubberband/RubberBandStretcher.h>
#include <soundtouch/SoundTouch.h>

#include <cmath>
#include <vector>

#include "engine/TimeStretcher.h"

namespace kova {
namespace {

constexpr double kStretchRate = 48000;
// 1080 source frames become 1000 output frames, so a 1024-frame block yields about 948.
constexpr double kTempo = 1.08;  // source frames per output frame

// Twenty seconds, 960,000 frames a channel. A 55 Hz kick restarts every half second and has
// decayed to about 5% after 0.1 s, giving sharp onsets over steady tones. The kick is common to
// both channels while the tones differ. The amplitudes sum to at most 0.7, so nothing exceeds full
// scale.
struct Source {
    Source() : l(48000 * 20), r(48000 * 20) {
        for (std::size_t i = 0; i < l.size(); ++i) {
            const double t = double(i) / kStretchRate;
            const double beat = std::fmod(t, 0.5);
            const double kick = std::exp(-beat * 30) * std::sin(2 * 3.14159265 * 55 * t);
            l[i] = static_cast<float>(0.4 * kick + 0.2 * std::sin(2 * 3.14159265 * 440 * t) + 0.1 * std::sin(2 * 3.14159265 * 1320.5 * t));
            r[i] = static_cast<float>(0.4 * kick + 0.2 * std::sin(2 * 3.14159265 * 660 * t));
        }
    }
    std::vector<float> l, r;
};
// Built on the first call and shared after that; each benchmark calls it before its loop, so the
// synthesis is not timed.
const Source& source() {
    static const Source s;
    return s;
}

void BM_Stretch_Kova(benchmark::State& state) {
    const Source& s = source();
    TimeStretcher st(kStretchRate);
    std::vector<float> outL(static_cast<std::size_t>(st.hop)), outR(static_cast<std::size_t>(st.hop));
    const auto total = static_cast<std::int64_t>(s.l.size());
    st.reset(0);
    std::int64_t produced = 0;
    for (auto _ : state) {
        // Starts over once the position passes 951,808, so a hop begins with at least 8192 source
        // frames ahead of it.
        if (st.analysisPosition > double(total - 8192)) st.reset(0);
        st.produce(s.l.data(), s.r.data(), total, kTempo, outL.data(), outR.data());
        produced += st.hop;
        benchmark::DoNotOptimize(outL.data());
    }
    state.counters["realtime_factor"] = benchmark::Counter(double(produced) / kStretchRate, benchmark::Counter::kIsRate);
    // produced / hop is the number of produce() calls; the floor of 1 avoids a division by zero.
    state.counters["searches_per_hop"] = double(st.searches) / double(std::max<std::int64_t>(produced / st.hop, 1));
}

void BM_Stretch_SoundTouch(benchmark::State& state) {
    const Source& s = source();
    soundtouch::SoundTouch st;
    st.setSampleRate(static_cast<unsigned>(kStretchRate));
    st.setChannels(2);
    st.setTempo(kTempo);
    std::vector<float> in(2048), out(8192);
    std::size_t pos = 0;
    std::int64_t produced = 0;
    for (auto _ : state) {
        // 937 whole blocks fit; the next would end at 960,512, past the source, so the last 512
        // frames go unused.
        if (pos + 1024 > s.l.size()) pos = 0;
        // SoundTouch takes interleaved stereo, so this copy is part of its measured time.
        for (std::size_t i = 0; i < 1024; ++i) {
            in[2 * i] = s.l[pos + i];
            in[2 * i + 1] = s.r[pos + i];
        }
        pos += 1024;
        st.putSamples(in.data(), 1024);
        // Counts are in stereo frames: 4096 of them fill the 8192 floats. The call may return 0
        // while the library is still gathering input, so only what came out is counted.
        produced += st.receiveSamples(out.data(), 4096);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["realtime_factor"] = benchmark::Counter(double(produced) / kStretchRate, benchmark::Counter::kIsRate);
}

void BM_Stretch_RubberBand(benchmark::State& state) {
    const Source& s = source();
    using RB = RubberBand::RubberBandStretcher;
    // Rubber Band's time ratio is output over input, the inverse of a tempo: 1 / 1.08 is about
    // 0.926. A pitch scale of 1.0 leaves the pitch alone.
    RB st(static_cast<std::size_t>(kStretchRate), 2, RB::OptionProcessRealTime | RB::OptionPitchHighConsistency, 1.0 / kTempo, 1.0);
    // Has to come before the first process() call, and no later block may be larger.
    st.setMaxProcessSize(1024);
    std::vector<float> outL(8192), outR(8192);
    float* outs[2] = {outL.data(), outR.data()};
    std::size_t pos = 0;
    std::int64_t produced = 0;
    for (auto _ : state) {
        if (pos + 1024 > s.l.size()) pos = 0;
        // Rubber Band reads separate channels, so it is handed pointers straight into the source
        // with no copy.
        const float* ins[2] = {s.l.data() + pos, s.r.data() + pos};
        pos += 1024;
        st.process(ins, 1024, false);
        const int avail = st.available();
        // available() can be zero or negative, which must not reach the cast to size_t. The cap is
        // the size of the output buffers; anything beyond it waits for the next round.
        if (avail > 0) produced += static_cast<std::int64_t>(st.retrieve(outs, static_cast<std::size_t>(std::min(avail, 8192))));
        benchmark::DoNotOptimize(outL.data());
    }
    state.counters["realtime_factor"] = benchmark::Counter(double(produced) / kStretchRate, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Stretch_Kova);
BENCHMARK(BM_Stretch_SoundTouch);
BENCHMARK(BM_Stretch_RubberBand);

}  // namespace
}  // namespace kova
