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

    // A register-friendly copy of the line's write position for one block: effects read and
    // write through it and hand it back with commit(), so that the stores into the line cannot
    // force the compiler to reload the position (or any other float member) every sample.
    struct Cursor {
        float* buffer;
        std::int64_t capacity;
        std::int64_t mask;
        std::int64_t writeIndex;

        void write(float x) noexcept {
            buffer[static_cast<std::size_t>(writeIndex)] = x;
            writeIndex = (writeIndex + 1) & mask;
        }
        float readDelayInt(std::int64_t delay) const noexcept {
            return DelayLine::readInt(buffer, capacity, mask, writeIndex, delay);
        }
        float readDelaySamples(float delay) const noexcept {
            return DelayLine::readInterpolated(buffer, capacity, mask, writeIndex, delay);
        }
    };

    // out[j] = what readDelaySamples(delays[j]) returns with the write position at
    // writeIndex + j (masked), for j < n: the reads of a run of frames whose samples are not yet
    // written. Every delay must lie between 2 and capacity - 3 (others read wrongly, though always
    // inside the ring). Eight reads at a time, gathered where the processor has AVX2.
    static void readInterpolatedRun(const float* buffer, std::int64_t mask, std::int64_t writeIndex,
                                    const float* delays, float* out, int n) noexcept;

    Cursor cursor() noexcept { return Cursor{buffer_.data(), capacity_, mask_, writeIndex_}; }
    void commit(const Cursor& c) noexcept { writeIndex_ = c.writeIndex; }

    void write(float x) noexcept {
        buffer_[static_cast<std::size_t>(writeIndex_)] = x;
        writeIndex_ = (writeIndex_ + 1) & mask_;
    }

    // Read before writing, a delay of d returns the input of d samples ago; read after writing,
    // a delay of 1 returns the sample just written. The delay is clamped to 0 ... capacity - 1.
    float readDelayInt(std::int64_t delay) const noexcept {
        return readInt(buffer_.data(), capacity_, mask_, writeIndex_, delay);
    }

    // Linear interpolation between neighbouring slots; the delay is clamped to 0 ... capacity - 3
    // (NaN reads as 0).
    float readDelaySamples(float delay) const noexcept {
        return readInterpolated(buffer_.data(), capacity_, mask_, writeIndex_, delay);
    }

    void reset() noexcept;

    std::int64_t capacity() const noexcept { return capacity_; }

private:
    static float readInt(const float* buffer, std::int64_t capacity, std::int64_t mask, std::int64_t writeIndex,
                         std::int64_t delay) noexcept {
        if (delay < 0) delay = 0;
        if (delay > capacity - 1) delay = capacity - 1;
        return buffer[static_cast<std::size_t>((writeIndex - delay) & mask)];
    }

    static float readInterpolated(const float* buffer, std::int64_t capacity, std::int64_t mask,
                                  std::int64_t writeIndex, float delay) noexcept {
        const float upper = static_cast<float>(capacity - 3);
        if (!(delay >= 0.0f)) delay = 0.0f;
        if (delay > upper) delay = upper;
        std::int64_t i;
        float frac;
        if (delay >= 1.0f) {
            // From one sample up, floor(w - d) = w - ceil(d) and the fraction ceil(d) - d is
            // exact in single precision, so integer and float arithmetic give the very values
            // the general path below gives, at a fraction of its cost.
            const auto whole = static_cast<std::int64_t>(delay);
            const auto wholeF = static_cast<float>(whole);
            if (wholeF == delay) {
                i = (writeIndex - whole) & mask;
                frac = 0.0f;
            } else {
                i = (writeIndex - whole - 1) & mask;
                frac = static_cast<float>(whole + 1) - delay;
            }
        } else {
            // In double the position and its fraction are exact for every float delay. The floor
            // by truncation and a correction is exact here (|position| < capacity) and much
            // cheaper than std::floor without SSE4.1.
            const double position = static_cast<double>(writeIndex) - static_cast<double>(delay);
            auto whole = static_cast<std::int64_t>(position);
            if (static_cast<double>(whole) > position) --whole;
            frac = static_cast<float>(position - static_cast<double>(whole));
            i = whole & mask;
        }
        const float a = buffer[static_cast<std::size_t>(i)];
        const float b = buffer[static_cast<std::size_t>((i + 1) & mask)];
        return a + frac * (b - a);
    }

    std::int64_t capacity_;
    std::int64_t mask_;
    std::vector<float> buffer_;
    std::int64_t writeIndex_ = 0;
};

}  // namespace kova
