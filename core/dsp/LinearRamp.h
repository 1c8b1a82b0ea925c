#pragma once

#include <algorithm>
#include <cstdint>

namespace kova {

// Straight-line move to a target over a number of samples, landing on the target exactly.
// Value type; safe on the render thread.
struct LinearRamp {
    float value = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    std::int64_t remaining = 0;

    LinearRamp() = default;
    explicit LinearRamp(float initial) noexcept : value(initial), target(initial) {}

    // A count of 0 or less jumps at once.
    void set(float newTarget, std::int64_t overSamples) noexcept {
        target = newTarget;
        if (overSamples <= 0) {
            value = target;
            remaining = 0;
            step = 0.0f;
            return;
        }
        step = (target - value) / static_cast<float>(overSamples);
        remaining = overSamples;
    }

    float next() noexcept {
        if (remaining <= 0) return value;
        value += step;
        remaining -= 1;
        if (remaining == 0) value = target;
        return value;
    }

    // n steps at once.
    float advance(std::int64_t frames) noexcept {
        if (remaining <= 0 || frames <= 0) return value;
        const std::int64_t k = std::min(frames, remaining);
        value += step * static_cast<float>(k);
        remaining -= k;
        if (remaining == 0) value = target;
        return value;
    }

    void snap(float v) noexcept {
        value = target = v;
        step = 0.0f;
        remaining = 0;
    }

    bool isRamping() const noexcept { return remaining > 0; }
};

}  // namespace kova
