/*
 * Runs a chain of swept all-pass stages over stereo audio, either one unit at a time in scalar
 * code or up to four units together in eight vector lanes. Both paths cut the block into chunks,
 * call chunkTargets once per chunk and unit to move the sweep on, and ramp the coefficients to the
 * new targets. Filter states, coefficients, last outputs and the feedback smoother are loaded from
 * the members and stored back at the end of the block, so either path can continue where the other
 * stopped.
 */
#include "dsp/PhaserEffect.h"

#include "dsp/Decibels.h"
#include "dsp/Lanes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kova {

PhaserEffect::PhaserEffect(double sampleRate)
    : EffectUnit(EffectKind::phaser, sampleRate),
      depth_(values()[1], 30.0f, static_cast<float>(sampleRate)),
      feedback_(values()[2], 20.0f, static_cast<float>(sampleRate)) {
    // Matches the sweep at phase 0: the left sine is 0, giving 800 Hz, and the right one, a
    // quarter cycle ahead, is 1. With depth 0.5 the right channel starts at 800 * 2^1 = 1600 Hz.
    coefL_ = coefficientFor(800.0f);
    coefR_ = coefficientFor(800.0f * std::exp2(2.0f * values()[1]));
}

// First-order all-pass coefficient from the tangent-warped frequency. At 48 kHz, 800 Hz gives t =
// 0.0524 and a coefficient of about -0.90.
float PhaserEffect::coefficientFor(float frequency) const noexcept {
    const float sr = sampleRate();
    // The cap keeps the angle below pi/2, where the tangent jumps to negative values. For positive
    // t the result stays between -1 and 1, which the recursive stages need to be stable; at the
    // cap it is about 0.73.
    const float t = std::tan(std::numbers::pi_v<float> * std::min(frequency, 0.45f * sr) / sr);
    return (t - 1.0f) / (t + 1.0f);
}

// Index 0 needs no action because chunkTargets reads the rate straight from values().
void PhaserEffect::parameterChanged(int index) noexcept {
    if (index == 1) depth_.target = values()[1];
    else if (index == 2) feedback_.target = values()[2];
}

// Coefficients and smoothers keep their values, so the next chunk ramps from wherever they stood
// to the restarted sweep.
void PhaserEffect::reset() noexcept {
    state_.fill(0.0f);
    lastL_ = lastR_ = 0.0f;
    phase_ = 0.0f;
}

// Moves the phase before evaluating the sine, so the targets belong to the end of the chunk. Each
// call changes phase_ and depth_, hence exactly one call per chunk, with n the chunk's real
// length.
void PhaserEffect::chunkTargets(int n, float& left, float& right) noexcept {
    constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;
    const float increment = values()[0] / sampleRate();
    phase_ += increment * static_cast<float>(n);
    // Subtracting the floor rather than 1 also wraps a phase that advanced by several cycles.
    if (phase_ >= 1.0f) phase_ -= std::floor(phase_);
    const float d = depth_.advance(n);
    left = coefficientFor(800.0f * std::exp2(2.0f * d * std::sin(twoPi * phase_)));
    right = coefficientFor(800.0f * std::exp2(2.0f * d * std::sin(twoPi * (phase_ + 0.25f))));
}

void PhaserEffect::processWet(float* left, float* right, int frames) noexcept {
    float* channels[2] = {left, right};
    // Locals for everything the loop carries, so the stores into the output do not make the
    // compiler reload the filter states every sample.
    float coef[2] = {coefL_, coefR_};
    float last[2] = {lastL_, lastR_};
    float st[2][6];
    for (int ch = 0; ch < 2; ++ch)
        for (int stage = 0; stage < 6; ++stage) st[ch][stage] = state_[static_cast<std::size_t>(6 * ch + stage)];
    OnePoleSmoother feedback = feedback_;
    for (int start = 0; start < frames; start += chunkFrames) {
        // The last chunk may be shorter: 40 frames run as 16, 16 and 8. Dividing the steps by n
        // makes every chunk reach its targets whatever its length.
        const int n = std::min(chunkFrames, frames - start);
        float targets[2];
        chunkTargets(n, targets[0], targets[1]);
        const float steps[2] = {(targets[0] - coef[0]) / static_cast<float>(n),
                                (targets[1] - coef[1]) / static_cast<float>(n)};
        for (int i = start; i < start + n; ++i) {
            // Stepped once per frame, outside the channel loop, so both channels share one value
            // and the glide keeps its time constant.
            const float fb = feedback.next();
            for (int ch = 0; ch < 2; ++ch) {
                float x = withFeedback(channels[ch][i], fb, last[ch]);
                // Stepping before use means the chunk's last frame already runs at the target, up
                // to rounding.
                coef[ch] += steps[ch];
                const float a = coef[ch];
                for (int stage = 0; stage < 6; ++stage) {
                    // One state per stage realises (a + z^-1) / (1 + a z^-1). The new state needs
                    // this stage's input as well as its output, so x may only be overwritten
                    // afterwards.
                    const float y = a * x + st[ch][stage];
                    st[ch][stage] = x - a * y;
                    x = y;
                }
                x = flushTiny(x);
                last[ch] = x;
                channels[ch][i] = x;
            }
        }
        // Land exactly on the chunk targets.
        coef[0] = targets[0];
        coef[1] = targets[1];
    }
    coefL_ = coef[0];
    coefR_ = coef[1];
    lastL_ = last[0];
    lastR_ = last[1];
    feedback_ = feedback;
    // The stage states are flushed once per block, whereas the output that feeds back is flushed
    // on every sample.
    for (int ch = 0; ch < 2; ++ch)
        for (int stage = 0; stage < 6; ++stage) state_[static_cast<std::size_t>(6 * ch + stage)] = flushTiny(st[ch][stage]);
}

}  // namespace kova

#pragma GCC diagnostic ignored "-Wpsabi"  // see dsp/Lanes.h

namespace kova {

namespace {

// One chunk of the group's all-pass chains, in place over `in`.
[[gnu::always_inline]] inline void runChunkBody(lanes::Lanes* in, const lanes::Lanes* fb2, const lanes::Lanes& step,
                                                lanes::Lanes& coefficient, lanes::Lanes& lastOut, lanes::Lanes* states,
                                                int n) noexcept {
    using lanes::Lanes;
    // Working copies held in locals; the references are written only after the loop.
    Lanes coef = coefficient;
    Lanes last = lastOut;
    Lanes st[6];
    for (int stage = 0; stage < 6; ++stage) st[stage] = states[stage];
    for (int i = 0; i < n; ++i) {
        // fb2 already holds twice the feedback amount, which undoes the halving inside softClip.
        Lanes x = lanes::guardSample(in[i]) + fb2[i] * lanes::softClip(0.5f * last);
        coef += step;
        for (auto& s : st) {
            const Lanes y = coef * x + s;
            s = x - coef * y;
            x = y;
        }
        x = lanes::flushTiny(x);
        last = x;
        in[i] = x;
    }
    for (int stage = 0; stage < 6; ++stage) states[stage] = st[stage];
    coefficient = coef;
    lastOut = last;
}

// The body is force-inlined here and in the AVX2 wrapper, so each copy is built with its own
// wrapper's instruction set.
void runChunkBaseline(lanes::Lanes* in, const lanes::Lanes* fb2, const lanes::Lanes& step, lanes::Lanes& coefficient,
                      lanes::Lanes& lastOut, lanes::Lanes* states, int n) noexcept {
    runChunkBody(in, fb2, step, coefficient, lastOut, states, n);
}

// With AVX2 one register holds all eight lanes.
__attribute__((target("avx2"))) void runChunkAVX2(lanes::Lanes* in, const lanes::Lanes* fb2, const lanes::Lanes& step,
                                                  lanes::Lanes& coefficient, lanes::Lanes& lastOut,
                                                  lanes::Lanes* states, int n) noexcept {
    // The target attribute names AVX2 alone, not FMA, so it does not by itself permit fused
    // multiply-adds, which would round differently from the baseline.
    runChunkBody(in, fb2, step, coefficient, lastOut, states, n);
}

using RunChunk = void (*)(lanes::Lanes*, const lanes::Lanes*, const lanes::Lanes&, lanes::Lanes&, lanes::Lanes&,
                          lanes::Lanes*, int) noexcept;

// Chosen once while the program starts, not through an ifunc resolver, which would run before a
// thread sanitizer's runtime is ready (see TanhBlock.cpp).
RunChunk chooseRunChunk() noexcept {
    // Fills the feature data that __builtin_cpu_supports reads, however early this initialiser
    // runs.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? runChunkAVX2 : runChunkBaseline;
}

// Set during dynamic initialisation and null until then, so no group may be processed from another
// file's static initialiser.
const RunChunk runChunk = chooseRunChunk();

}  // namespace

// Requires count to be at most maxGroup, since it indexes the fixed arrays and the lanes. Units
// share only the frame count; each keeps its own rate, depth, feedback and phase.
void PhaserEffect::processWetGroup(EffectUnit* const* units, float* const* lefts, float* const* rights, int count,
                                   int frames) noexcept {
    // Lane k holds the left channel of unit k, lane 4 + k its right channel; lanes of absent
    // units run on zeros and are dropped. Every lane does exactly the scalar loop's operations.
    using lanes::Lanes;
    using lanes::splat;
    static_assert(maxGroup == 4, "four units fill the eight lanes");
    PhaserEffect* p[maxGroup];
    // The cast is unchecked: the caller must pass only PhaserEffect units.
    for (int k = 0; k < count; ++k) p[k] = static_cast<PhaserEffect*>(units[k]);
    Lanes coef = splat(0.0f), last = splat(0.0f);
    Lanes st[6];
    for (auto& s : st) s = splat(0.0f);
    OnePoleSmoother feedback[maxGroup];
    for (int k = 0; k < count; ++k) {
        coef[k] = p[k]->coefL_;
        coef[4 + k] = p[k]->coefR_;
        last[k] = p[k]->lastL_;
        last[4 + k] = p[k]->lastR_;
        // Left states sit at 0-5 and right states at 6-11 in state_. For unit 2, stage 3,
        // state_[3] goes to lane 2 and state_[9] to lane 6.
        for (int stage = 0; stage < 6; ++stage) {
            st[stage][k] = p[k]->state_[static_cast<std::size_t>(stage)];
            st[stage][4 + k] = p[k]->state_[static_cast<std::size_t>(6 + stage)];
        }
        feedback[k] = p[k]->feedback_;
    }
    Lanes in[chunkFrames];
    Lanes fb2[chunkFrames];
    for (int start = 0; start < frames; start += chunkFrames) {
        const int n = std::min(chunkFrames, frames - start);
        Lanes target = splat(0.0f);
        for (int k = 0; k < count; ++k) {
            // Through plain floats: a vector lane cannot bind to a reference on every compiler.
            float left = 0.0f;
            float right = 0.0f;
            p[k]->chunkTargets(n, left, right);
            target[k] = left;
            target[4 + k] = right;
        }
        // Lanes without a unit have target and coefficient 0, so their step is 0 too.
        const Lanes step = (target - coef) / static_cast<float>(n);
        for (int i = 0; i < n; ++i) {
            in[i] = splat(0.0f);
            fb2[i] = splat(0.0f);
            for (int k = 0; k < count; ++k) {
                in[i][k] = lefts[k][start + i];
                in[i][4 + k] = rights[k][start + i];
                // One smoother step per unit and frame, shared by its left and right lanes as in
                // the scalar loop.
                const float fb = feedback[k].next();
                fb2[i][k] = fb2[i][4 + k] = 2.0f * fb;
            }
        }
        // Overwrites in with the output and advances coef, last and st, which carry over to the
        // next chunk.
        runChunk(in, fb2, step, coef, last, st, n);
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < count; ++k) {
                lefts[k][start + i] = in[i][k];
                rights[k][start + i] = in[i][4 + k];
            }
        }
        // Land exactly on the chunk targets.
        coef = target;
    }
    // Only the lanes of real units are stored, using the same layout as the load above.
    for (int k = 0; k < count; ++k) {
        p[k]->coefL_ = coef[k];
        p[k]->coefR_ = coef[4 + k];
        p[k]->lastL_ = last[k];
        p[k]->lastR_ = last[4 + k];
        for (int stage = 0; stage < 6; ++stage) {
            p[k]->state_[static_cast<std::size_t>(stage)] = flushTiny(st[stage][k]);
            p[k]->state_[static_cast<std::size_t>(6 + stage)] = flushTiny(st[stage][4 + k]);
        }
        p[k]->feedback_ = feedback[k];
    }
}

}  // namespace kova
