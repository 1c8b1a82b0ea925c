#pragma once

#include "dsp/EffectUnit.h"

#include <cstdint>
#include <vector>

namespace kova {

// Records the input continuously; switching on captures the last slice (plus a short pre-roll)
// and repeats it, each repeat crossfading into the audio before the slice start so the loop joins
// without a click. Length and tempo changes land on repeat boundaries; a repeat is never longer
// than the captured slice. Parameter: 0 "length" (beats).
class BeatRepeatEffect final : public EffectUnit {
public:
    explicit BeatRepeatEffect(double sampleRate);
    void reset() noexcept override;

    std::int64_t capturedFrames() const noexcept { return captured_; }
    std::int64_t preRollFrames() const noexcept { return preRoll_; }
    std::int64_t loopLengthFrames() const noexcept { return loopLength_; }
    std::int64_t maxLengthFrames() const noexcept { return maxLength_; }
    // round(length * 60 / bpm * sampleRate), 16 ... maxLength frames.
    std::int64_t targetLength() const noexcept;

protected:
    void processWet(float* left, float* right, int frames) noexcept override;
    void observeBypassed(const float* left, const float* right, int frames) noexcept override;
    void willEnable() noexcept override;

private:
    void record(const float* left, const float* right, int frames) noexcept;

    std::int64_t maxLength_;
    std::int64_t maxFade_;
    std::int64_t ringCapacity_;
    std::int64_t ringMask_;
    std::vector<float> ringL_;
    std::vector<float> ringR_;
    std::vector<float> loopL_;
    std::vector<float> loopR_;
    std::int64_t writeIndex_ = 0;
    std::int64_t captured_ = 0;
    std::int64_t preRoll_ = 0;
    std::int64_t loopLength_ = 0;
    std::int64_t fade_ = 0;
    std::int64_t position_ = 0;
};

}  // namespace kova
