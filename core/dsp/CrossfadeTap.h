#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kova {

// Read position of a delay whose length changes without clicks: a new length is faded in over
// 30 ms while the old one fades out. Value type; safe on the render thread.
struct CrossfadeTap {
    std::int64_t current = 0;  // delay in samples now read
    std::int64_t next = 0;     // delay being faded in
    float x = 0.0f;            // crossfade position 0 ... 1; 0 means no fade runs
    float step = 1.0f;         // increment of x per sample

    CrossfadeTap() = default;
    CrossfadeTap(std::int64_t initialDelay, double sampleRate) noexcept
        : current(initialDelay),
          next(initialDelay),
          step(1.0f / static_cast<float>(std::max<std::int64_t>(
                          static_cast<std::int64_t>(std::floor(sampleRate * 0.03)), 1))) {}

    bool isFading() const noexcept { return x > 0.0f; }

    // At the start of a block. While a fade runs a new length waits until it ends.
    void retarget(std::int64_t wanted) noexcept {
        if (x == 0.0f && wanted != current) {
            next = wanted;
            x = step;  // the first faded sample is already one step in
        }
    }

    // tap(delay) reads the line; once per sample, then advance().
    template <typename Tap>
    float read(Tap&& tap) const noexcept {
        const float a = tap(current);
        if (x > 0.0f) return a + x * (tap(next) - a);
        return a;
    }

    void advance() noexcept {
        if (x > 0.0f) {
            if (x + step >= 1.0f) {
                current = next;
                x = 0.0f;
            } else {
                x += step;
            }
        }
    }
};

}  // namespace kova
