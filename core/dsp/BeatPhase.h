#pragma once

#include <algorithm>
#include <cmath>

namespace kova {

// Position inside a beat-locked cycle of r beats, re-derived from the beat clock at every block
// so it cannot drift from the grid. 64-bit so long sets stay on the grid.
struct BeatPhase {
    double phase = 0.0;      // cycles 0 ... 1
    double increment = 0.0;  // cycles per frame

    // At the start of a block: beatPosition of the block start, r beats per cycle.
    void begin(double beatPosition, double beatsPerCycle, double bpm, double sampleRate) noexcept {
        if (std::isfinite(beatPosition) && beatsPerCycle > 0.0) {
            const double cycles = beatPosition / beatsPerCycle;
            phase = cycles - std::floor(cycles);
        } else {
            phase = 0.0;
        }
        increment = bpm / (sampleRate * 60.0 * std::max(beatsPerCycle, 0.0001));
    }

    // After each frame.
    void advance() noexcept {
        phase += increment;
        if (phase >= 1.0) phase -= 1.0;
    }
};

}  // namespace kova
