#include "dsp/ReverbEffect.h"

#include "dsp/Decibels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kova {

namespace {
constexpr std::array<int, 8> combTunings = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr std::array<int, 4> allpassTunings = {556, 441, 341, 225};
constexpr int stereoSpread = 23;

std::int64_t scaledLength(double sampleRate, int tuning) {
    return std::max<std::int64_t>(static_cast<std::int64_t>(std::round(sampleRate / 44100.0 * tuning)), 8);
}

}  // namespace

ReverbEffect::ReverbEffect(double sampleRate)
    : EffectUnit(EffectKind::reverb, sampleRate),
      scratch_(5 * static_cast<std::size_t>(maxBlock), 0.0f),
      pre_(static_cast<std::int64_t>(std::floor(sampleRate * 0.2)) + 8),
      feedback_(values()[0] * 0.28f + 0.7f, 30.0f, static_cast<float>(sampleRate)),
      damp_(values()[1] * 0.7f, 30.0f, static_cast<float>(sampleRate)),
      width_(values()[3], 30.0f, static_cast<float>(sampleRate)) {
    for (int i = 0; i < 8; ++i) {
        length_[static_cast<std::size_t>(i)] = scaledLength(sampleRate, combTunings[static_cast<std::size_t>(i)]);
        length_[static_cast<std::size_t>(i + 8)] =
            scaledLength(sampleRate, combTunings[static_cast<std::size_t>(i)] + stereoSpread);
    }
    for (int i = 0; i < 4; ++i) {
        length_[static_cast<std::size_t>(16 + i)] = scaledLength(sampleRate, allpassTunings[static_cast<std::size_t>(i)]);
        length_[static_cast<std::size_t>(20 + i)] =
            scaledLength(sampleRate, allpassTunings[static_cast<std::size_t>(i)] + stereoSpread);
    }
    for (std::size_t i = 0; i < bufferCount; ++i) {
        offset_[i] = memoryCount_;
        memoryCount_ += length_[i];
    }
    memory_.assign(static_cast<std::size_t>(memoryCount_), 0.0f);
    preTap_ = CrossfadeTap(preDelaySamples(), sampleRate);
}

std::int64_t ReverbEffect::preDelaySamples() const noexcept {
    const auto d = static_cast<std::int64_t>(
        std::round(static_cast<double>(values()[2]) * 0.001 * static_cast<double>(sampleRate())));
    return std::min(d, pre_.capacity() - 8);
}

void ReverbEffect::parameterChanged(int index) noexcept {
    if (index == 0) feedback_.target = values()[0] * 0.28f + 0.7f;
    else if (index == 1) damp_.target = values()[1] * 0.7f;
    else if (index == 3) width_.target = values()[3];
}

void ReverbEffect::reset() noexcept {
    std::fill(memory_.begin(), memory_.end(), 0.0f);
    store_.fill(0.0f);
    position_.fill(0);
    pre_.reset();
}

void ReverbEffect::observeBypassed(const float*, const float*, int) noexcept { stale_ = true; }

namespace {
// Four lanes of single-precision arithmetic; each lane computes exactly what a scalar would.
using FourLanes = float __attribute__((vector_size(16)));
using FourLaneMask = std::int32_t __attribute__((vector_size(16)));

// flushTiny on four lanes: |x| < 1e-15 becomes 0, anything else (NaN too) passes.
inline FourLanes flushTinyLanes(FourLanes x) noexcept {
    const FourLaneMask tiny = (x < 1e-15f) & (x > -1e-15f);
    return reinterpret_cast<FourLanes>(reinterpret_cast<FourLaneMask>(x) & ~tiny);
}

// Rows become columns: four frames of four combs turn into four combs of four frames and back.
inline void transpose(FourLanes& r0, FourLanes& r1, FourLanes& r2, FourLanes& r3) noexcept {
    const FourLanes t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5);
    const FourLanes t1 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
    const FourLanes t2 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
    const FourLanes t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
    r0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    r1 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    r2 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    r3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}
}  // namespace

void ReverbEffect::runCombs(const float* input, const float* fbLane, const float* dampLane, float* sumL, float* sumR,
                            int frames) noexcept {
    // The 16 combs' damping states are independent serial chains, so they run side by side, four
    // combs to a vector. A stretch of at most `stretch` frames is no longer than the shortest
    // comb, so every output it needs was written before the stretch began: first all outputs are
    // copied out, then the chains run, then the new samples are copied back. Outputs and inputs
    // are kept comb by comb (contiguous copies) and turned four by four for the chains.
    constexpr int stretch = 64;
    alignas(16) float outs[16][stretch + 4];
    alignas(16) float ins[16][stretch + 4];
    FourLanes store[4];
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j) store[k][j] = store_[static_cast<std::size_t>(4 * k + j)];
    std::int64_t shortest = length_[0];
    for (std::size_t c = 1; c < 16; ++c) shortest = std::min(shortest, length_[c]);
    const int most = static_cast<int>(std::min<std::int64_t>(stretch, shortest));

    for (int start = 0; start < frames; start += most) {
        const int m = std::min(most, frames - start);
        for (std::size_t c = 0; c < 16; ++c) {
            const float* buf = memory_.data() + offset_[c];
            const std::int64_t pos = position_[c];
            const int first = static_cast<int>(std::min<std::int64_t>(m, length_[c] - pos));
            // Plain loops rather than memcpy: the runs are short and a library call each costs
            // more than the copy.
            for (int i = 0; i < first; ++i) outs[c][i] = buf[pos + i];
            for (int i = first; i < m; ++i) outs[c][i] = buf[i - first];
            // The last group of four may run past m; its spare lanes are computed and dropped.
            for (int i = m; i < stretch + 4; ++i) outs[c][i] = 0.0f;
        }
        for (int i0 = 0; i0 < m; i0 += 4) {
            const int q = std::min(4, m - i0);
            for (int k = 0; k < 4; ++k) {
                FourLanes r[4];
                for (int j = 0; j < 4; ++j) std::memcpy(&r[j], &outs[4 * k + j][i0], sizeof(FourLanes));
                transpose(r[0], r[1], r[2], r[3]);
                for (int j = 0; j < q; ++j) {
                    const int i = start + i0 + j;
                    store[k] = flushTinyLanes(r[j] + (store[k] - r[j]) * dampLane[i]);
                    r[j] = input[i] + fbLane[i] * store[k];
                }
                transpose(r[0], r[1], r[2], r[3]);
                for (int j = 0; j < 4; ++j) std::memcpy(&ins[4 * k + j][i0], &r[j], sizeof(FourLanes));
            }
        }
        for (std::size_t c = 0; c < 16; ++c) {
            float* buf = memory_.data() + offset_[c];
            const std::int64_t len = length_[c];
            const std::int64_t pos = position_[c];
            const int first = static_cast<int>(std::min<std::int64_t>(m, len - pos));
            for (int i = 0; i < first; ++i) buf[pos + i] = ins[c][i];
            for (int i = first; i < m; ++i) buf[i - first] = ins[c][i];
            position_[c] = pos + m < len ? pos + m : pos + m - len;
        }
        // Per frame the sums add the combs in index order, left from 0-7, right from 8-15,
        // starting from 0 as a running sum would.
        float* l = sumL + start;
        float* r = sumR + start;
        for (int i = 0; i < m; ++i) {
            l[i] = 0.0f + outs[0][i];
            r[i] = 0.0f + outs[8][i];
        }
        for (int c = 1; c < 8; ++c) {
            for (int i = 0; i < m; ++i) {
                l[i] += outs[c][i];
                r[i] += outs[8 + c][i];
            }
        }
    }
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j) store_[static_cast<std::size_t>(4 * k + j)] = store[k][j];
}

void ReverbEffect::processWet(float* left, float* right, int frames) noexcept {
    if (stale_) {
        reset();
        stale_ = false;
    }
    preTap_.retarget(preDelaySamples());
    const auto lane = static_cast<std::size_t>(maxBlock);
    float* input = scratch_.data();
    float* fbLane = input + lane;
    float* dampLane = fbLane + lane;
    float* sumL = dampLane + lane;
    float* sumR = sumL + lane;

    // Locals for everything the per-sample loops carry, so the stores into the lines and lanes
    // do not make the compiler reload them every sample.
    DelayLine::Cursor pre = pre_.cursor();
    CrossfadeTap tap = preTap_;
    OnePoleSmoother feedback = feedback_;
    OnePoleSmoother damp = damp_;
    // Read after writing at d + 1: a pre-delay of d frames (0 passes the current frame).
    auto preTap = [&pre](std::int64_t d) { return pre.readDelayInt(d + 1); };
    for (int i = 0; i < frames; ++i) {
        pre.write(guardSample(left[i] + right[i]) * 0.015f);
        input[i] = tap.read(preTap);
        tap.advance();
        fbLane[i] = feedback.next();
        dampLane[i] = damp.next();
    }
    pre_.commit(pre);
    preTap_ = tap;
    feedback_ = feedback;
    damp_ = damp;

    runCombs(input, fbLane, dampLane, sumL, sumR, frames);

    // All-passes in series, each over the whole block. Within a stretch that does not wrap, every
    // frame reads and then writes its own slot, so the frames are independent and the loop
    // vectorises.
    for (std::size_t ap = 16; ap < 24; ++ap) {
        float* const buf = memory_.data() + offset_[ap];
        const std::int64_t len = length_[ap];
        std::int64_t pos = position_[ap];
        float* const x = ap < 20 ? sumL : sumR;
        for (int start = 0; start < frames;) {
            const int run = static_cast<int>(std::min<std::int64_t>(frames - start, len - pos));
            float* __restrict line = buf + pos;
            float* __restrict lane = x + start;
            for (int i = 0; i < run; ++i) {
                const float b = line[i];
                line[i] = flushTiny(lane[i] + 0.5f * b);
                lane[i] = b - lane[i];
            }
            start += run;
            pos += run;
            if (pos == len) pos = 0;
        }
        position_[ap] = pos;
    }

    OnePoleSmoother width = width_;
    for (int i = 0; i < frames; ++i) {
        const float w = width.next();
        const float e1 = 1.5f * (1.0f + w);
        const float e2 = 1.5f * (1.0f - w);
        left[i] = sumL[i] * e1 + sumR[i] * e2;
        right[i] = sumR[i] * e1 + sumL[i] * e2;
    }
    width_ = width;
}

}  // namespace kova
