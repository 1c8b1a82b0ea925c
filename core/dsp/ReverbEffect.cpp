#include "dsp/ReverbEffect.h"

#include "dsp/Decibels.h"

#include <algorithm>
#include <cmath>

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

    // Read after writing at d + 1: a pre-delay of d frames (0 passes the current frame).
    auto preTap = [this](std::int64_t d) { return pre_.readDelayInt(d + 1); };
    for (int i = 0; i < frames; ++i) {
        pre_.write(guardSample(left[i] + right[i]) * 0.015f);
        input[i] = preTap_.read(preTap);
        preTap_.advance();
        fbLane[i] = feedback_.next();
        dampLane[i] = damp_.next();
        sumL[i] = 0.0f;
        sumR[i] = 0.0f;
    }

    // Four combs at a time: each comb's damping state is a serial chain through every frame, so
    // running four independent chains side by side keeps the pipeline full. Per frame the sums
    // still add the combs in index order.
    for (std::size_t group = 0; group < 16; group += 4) {
        float* buf[4];
        std::int64_t len[4], pos[4];
        float store[4];
        for (std::size_t j = 0; j < 4; ++j) {
            buf[j] = memory_.data() + offset_[group + j];
            len[j] = length_[group + j];
            pos[j] = position_[group + j];
            store[j] = store_[group + j];
        }
        float* sum = group < 8 ? sumL : sumR;
        for (int i = 0; i < frames; ++i) {
            const float in = input[i];
            const float fb = fbLane[i];
            const float d = dampLane[i];
            float acc = sum[i];
            for (std::size_t j = 0; j < 4; ++j) {
                const float out = buf[j][pos[j]];
                store[j] = flushTiny(out + (store[j] - out) * d);
                buf[j][pos[j]] = in + fb * store[j];
                acc += out;
                if (++pos[j] == len[j]) pos[j] = 0;
            }
            sum[i] = acc;
        }
        for (std::size_t j = 0; j < 4; ++j) {
            position_[group + j] = pos[j];
            store_[group + j] = store[j];
        }
    }

    for (std::size_t ap = 16; ap < 24; ++ap) {
        float* buf = memory_.data() + offset_[ap];
        const std::int64_t len = length_[ap];
        std::int64_t pos = position_[ap];
        float* x = ap < 20 ? sumL : sumR;
        for (int i = 0; i < frames; ++i) {
            const float b = buf[pos];
            buf[pos] = flushTiny(x[i] + 0.5f * b);
            x[i] = b - x[i];
            if (++pos == len) pos = 0;
        }
        position_[ap] = pos;
    }

    for (int i = 0; i < frames; ++i) {
        const float w = width_.next();
        const float e1 = 1.5f * (1.0f + w);
        const float e2 = 1.5f * (1.0f - w);
        left[i] = sumL[i] * e1 + sumR[i] * e2;
        right[i] = sumR[i] * e1 + sumL[i] * e2;
    }
}

}  // namespace kova
