#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace kova {

// Power-of-two ring of past samples with integer and linearly interpolated taps.
// Construction allocates (control thread); every other operation is safe on the render thread.
class DelayLine {
public:
    // Capacity: 16, or the smallest power of two >= minimumSamples + 4.
    explicit DelayLine(std::int64_t minimumSamples);

    void write(float x) noexcept {
        buffer_[static_cast<std::size_t>(writeIndex_)] = x;
        writeIndex_ = (writeIndex_ + 1) & mask_;
    }

    // Read before writing, a delay of d returns the input of d samples ago; read after writing,
    // a delay of 1 returns the sample just written. The delay is clamped to 0 ... capacity - 1.
    float readDelayInt(std::int64_t delay) const noexcept {
        if (delay < 0) delay = 0;
        if (delay > capacity_ - 1) delay = capacity_ - 1;
        return buffer_[static_cast<std::size_t>((writeIndex_ - delay) & mask_)];
    }

    // Linear interpolation between neighbouring slots; the delay is clamped to 0 ... capacity - 3
    // (NaN reads as 0).
    float readDelaySamples(float delay) const noexcept {
        const float upper = static_cast<float>(capacity_ - 3);
        if (!(delay >= 0.0f)) delay = 0.0f;
        if (delay > upper) delay = upper;
        // In double the position and its fraction are exact for every float delay.
        const double position = static_cast<double>(writeIndex_) - static_cast<double>(delay);
        const double whole = std::floor(position);
        const auto i = static_cast<std::int64_t>(whole) & mask_;
        const auto frac = static_cast<float>(position - whole);
        const float a = buffer_[static_cast<std::size_t>(i)];
        const float b = buffer_[static_cast<std::size_t>((i + 1) & mask_)];
        return a + frac * (b - a);
    }

    void reset() noexcept;

    std::int64_t capacity() const noexcept { return capacity_; }

private:
    std::int64_t capacity_;
    std::int64_t mask_;
    std::vector<float> buffer_;
    std::int64_t writeIndex_ = 0;
};

}  // namespace kova
