#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kova {

// Exponential glide of a parameter towards its target. Value type; safe on the render thread.
struct OnePoleSmoother {
    float value = 0.0f;
    float target = 0.0f;
    float coeff = 0.0f;

    OnePoleSmoother() = default;
    OnePoleSmoother(float initialValue, float timeConstantMS, float sampleRate) noexcept
        : value(initialValue), target(initialValue), coeff(coefficient(timeConstantMS, sampleRate)) {}

    // exp(-1 / samples in the time constant); below one sample the constant is one sample.
    static float coefficient(float timeConstantMS, float sampleRate) noexcept {
        return std::exp(-1.0f / std::max(timeConstantMS * 0.001f * sampleRate, 1.0f));
    }

    // In 32-bit float a step smaller than half an ulp of the value rounds back to the value, which
    // would leave a long smoother stuck short of its target (by up to ulp / (2 (1 - coeff)));
    // a step that no longer moves the value lands on the target instead.
    // A value sitting on a finite target stays there (the step below gives exactly the target),
    // so a settled smoother answers at once: no serial chain through the sample loop.
    float next() noexcept {
        if (value == target && std::isfinite(target)) {
            value = target;
            return value;
        }
        const float v = target + coeff * (value - target);
        value = v == value ? target : v;
        return value;
    }

    // n single steps at once.
    float advance(std::int64_t frames) noexcept {
        const float v = target + (value - target) * std::pow(coeff, static_cast<float>(frames));
        value = v == value ? target : v;
        return value;
    }

    void snap(float v) noexcept { value = target = v; }
    void setTime(float timeConstantMS, float sampleRate) noexcept { coeff = coefficient(timeConstantMS, sampleRate); }
    bool isSettled() const noexcept { return std::fabs(value - target) < 1e-5f; }
};

}  // namespace kova
