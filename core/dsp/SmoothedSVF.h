#pragma once

#include "dsp/OnePoleSmoother.h"

namespace kova {

// Trapezoidal state-variable filter (Simper) whose frequency and Q glide: ln f and Q follow
// 15 ms smoothers, the coefficients are recomputed once per 32-frame chunk and stepped linearly
// inside it. With nothing pending no transcendental function is computed.
// Value type; safe on the render thread.
struct SmoothedSVF {
    enum class Mode { lowpass, highpass, bandpass };

    static constexpr int chunkFrames = 32;

    Mode mode = Mode::lowpass;
    float sampleRate = 48000.0f;
    OnePoleSmoother logF;
    OnePoleSmoother q;
    bool dirty = false;
    bool moving = false;
    float g = 0.0f;
    float k = 0.0f;
    float gTarget = 0.0f;
    float kTarget = 0.0f;
    float gStep = 0.0f;
    float kStep = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float a3 = 0.0f;
    float l1 = 0.0f;
    float l2 = 0.0f;
    float r1 = 0.0f;
    float r2 = 0.0f;

    SmoothedSVF() = default;
    // Smoothers at ln(frequency) and Q with 15 ms time constants, then snapped.
    SmoothedSVF(Mode mode, float sampleRate, float frequency, float q) noexcept;

    // New targets; the filter glides there from the next chunk on. Frequency below 1 Hz
    // counts as 1 Hz, Q below 0.05 as 0.05.
    void setTargets(float frequency, float q) noexcept;

    // Jumps to the targets at once; the states are kept.
    void snap() noexcept;

    // In place over both buffers.
    void process(float* left, float* right, int frames) noexcept;

    // Clears the four integrator states; coefficients and smoothers stay.
    void resetStates() noexcept { l1 = l2 = r1 = r2 = 0.0f; }

private:
    float gFor(float logFrequency) const noexcept;
    void updateDerived() noexcept;
    void beginChunk(int frames) noexcept;
};

}  // namespace kova
