#pragma once

#include "dsp/EffectUnit.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kova::test {

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;

    explicit Stereo(std::size_t frames, float l = 0.0f, float r = 0.0f) : left(frames, l), right(frames, r) {}
    int frames() const { return static_cast<int>(left.size()); }
};

// Renders like the render core: chunks of at most `chunk` frames, each preceded by the
// transport of its first frame (the beat advancing at `bpm` from `startBeat`).
inline void renderChunks(EffectUnit& unit, Stereo& s, int chunk = 64, double bpm = 120.0, double startBeat = 0.0) {
    for (int start = 0; start < s.frames(); start += chunk) {
        const int n = std::min(chunk, s.frames() - start);
        unit.setTransport(bpm, startBeat + start / static_cast<double>(unit.sampleRate()) * bpm / 60.0);
        unit.render(s.left.data() + start, s.right.data() + start, n);
    }
}

// Switches a unit on at mix 1 and renders silence until the wet gain has landed on 1, so later
// output is the pure wet signal.
inline void switchOnFullyWet(EffectUnit& unit, double bpm = 120.0) {
    unit.setMix(1.0f);
    unit.setEnabled(true);
    Stereo silence(static_cast<std::size_t>(unit.sampleRate() * 0.0125) + 64);
    renderChunks(unit, silence, 64, bpm);
}

}  // namespace kova::test
