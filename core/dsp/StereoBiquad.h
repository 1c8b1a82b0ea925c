#pragma once

#include "dsp/BiquadCoefficients.h"

#include <cmath>

namespace kova {

// Two channels of one transposed-direct-form-II section sharing coefficients.
// Value type; safe on the render thread.
struct StereoBiquad {
    BiquadCoefficients c;
    float l1 = 0.0f;
    float l2 = 0.0f;
    float r1 = 0.0f;
    float r2 = 0.0f;

    float processLeft(float x) noexcept { return tick(x, l1, l2); }
    float processRight(float x) noexcept { return tick(x, r1, r2); }

    // In place over both buffers; afterwards states below 1e-20 in magnitude are flushed to 0 so
    // a decaying tail never turns denormal.
    void process(float* left, float* right, int frames) noexcept {
        for (int i = 0; i < frames; ++i) left[i] = tick(left[i], l1, l2);
        for (int i = 0; i < frames; ++i) right[i] = tick(right[i], r1, r2);
        for (float* s : {&l1, &l2, &r1, &r2})
            if (std::fabs(*s) < 1e-20f) *s = 0.0f;
    }

    void reset() noexcept { l1 = l2 = r1 = r2 = 0.0f; }

private:
    float tick(float x, float& s1, float& s2) const noexcept {
        const float y = c.b0 * x + s1;
        s1 = s2 + c.b1 * x - c.a1 * y;
        s2 = c.b2 * x - c.a2 * y;
        return y;
    }
};

}  // namespace kova
