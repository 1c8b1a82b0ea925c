/*
 * Keeps recent input in a ring and a frozen slice in separate linear buffers. Both observeBypassed
 * and processWet write to the ring, so willEnable can copy the newest frames out of it at once.
 * From then on processWet overwrites its input with the slice, stepping position_ through it.
 * Until willEnable has captured something, processWet only records and leaves the audio as it is.
 */
#include "dsp/BeatRepeatEffect.h"

#include "dsp/Decibels.h"

#include <algorithm>
#include <cmath>

namespace kova {

namespace {
std::int64_t ringSize(std::int64_t needed) {
    // The size must be a power of two because indices wrap with "& ringMask_". At 48000 Hz the
    // need is 192000 + 240 + 8 = 192248 frames, which gives 262144.
    std::int64_t size = 1024;
    while (size < needed) size *= 2;
    return size;
}
}  // namespace

BeatRepeatEffect::BeatRepeatEffect(double sampleRate)
    : EffectUnit(EffectKind::beatrepeat, sampleRate),
      maxLength_(static_cast<std::int64_t>(std::floor(sampleRate * 4.0))),
      maxFade_(static_cast<std::int64_t>(std::floor(sampleRate * 0.005))),
      ringCapacity_(ringSize(maxLength_ + maxFade_ + 8)),
      ringMask_(ringCapacity_ - 1),
      ringL_(static_cast<std::size_t>(ringCapacity_), 0.0f),
      ringR_(static_cast<std::size_t>(ringCapacity_), 0.0f),
      loopL_(static_cast<std::size_t>(maxLength_ + maxFade_), 0.0f),
      loopR_(static_cast<std::size_t>(maxLength_ + maxFade_), 0.0f) {}

std::int64_t BeatRepeatEffect::targetLength() const noexcept {
    const double frames = std::round(static_cast<double>(values()[0]) * 60.0 / static_cast<double>(bpm()) *
                                     static_cast<double>(sampleRate()));
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(frames), 16, std::max<std::int64_t>(maxLength_, 16));
}

void BeatRepeatEffect::reset() noexcept {
    std::fill(ringL_.begin(), ringL_.end(), 0.0f);
    std::fill(ringR_.begin(), ringR_.end(), 0.0f);
    std::fill(loopL_.begin(), loopL_.end(), 0.0f);
    std::fill(loopR_.begin(), loopR_.end(), 0.0f);
    position_ = 0;
}

void BeatRepeatEffect::record(const float* left, const float* right, int frames) noexcept {
    for (int i = 0; i < frames; ++i) {
        ringL_[static_cast<std::size_t>(writeIndex_)] = guardSample(left[i]);
        ringR_[static_cast<std::size_t>(writeIndex_)] = guardSample(right[i]);
        writeIndex_ = (writeIndex_ + 1) & ringMask_;
    }
}

void BeatRepeatEffect::observeBypassed(const float* left, const float* right, int frames) noexcept {
    record(left, right, frames);
}

void BeatRepeatEffect::willEnable() noexcept {
    const std::int64_t length = std::min(targetLength(), maxLength_);
    const std::int64_t pre = std::min(maxFade_, length / 4);
    // May be negative just after the write index has wrapped; the mask below still lands on the
    // right slot. With writeIndex_ 100 and 24240 frames to copy, -24140 maps to 238004.
    const std::int64_t start = writeIndex_ - (length + pre);
    for (std::int64_t i = 0; i < length + pre; ++i) {
        const auto from = static_cast<std::size_t>((start + i) & ringMask_);
        loopL_[static_cast<std::size_t>(i)] = ringL_[from];
        loopR_[static_cast<std::size_t>(i)] = ringR_[from];
    }
    captured_ = length;
    preRoll_ = pre;
    loopLength_ = length;
    fade_ = pre;
    position_ = 0;
}

void BeatRepeatEffect::processWet(float* left, float* right, int frames) noexcept {
    record(left, right, frames);
    if (captured_ <= 0) return;
    const std::int64_t nextLength = std::min(captured_, targetLength());
    // The fade must not exceed the pre-roll, or the crossfade would read before the start of the
    // loop buffers.
    const std::int64_t nextFade = std::min(nextLength / 4, preRoll_);
    for (int i = 0; i < frames; ++i) {
        const std::int64_t p = position_;
        const std::int64_t c = loopLength_ - fade_;
        const auto at = static_cast<std::size_t>(preRoll_ + p);
        float sL = loopL_[at];
        float sR = loopR_[at];
        if (p >= c) {
            const float w = static_cast<float>(p - c + 1) / static_cast<float>(fade_ + 1);
            // Runs through the last fade_ frames of the pre-roll. At the final p, loopLength_ - 1,
            // it is preRoll_ - 1, the frame directly before the slice start, so the jump back to
            // position 0 continues smoothly.
            const auto earlier = static_cast<std::size_t>(preRoll_ + p - loopLength_);
            sL += w * (loopL_[earlier] - sL);
            sR += w * (loopR_[earlier] - sR);
        }
        left[i] = sL;
        right[i] = sR;
        position_ = p + 1;
        if (position_ >= loopLength_) {
            position_ = 0;
            loopLength_ = nextLength;
            fade_ = nextFade;
        }
    }
}

}  // namespace kova
