#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace kova {

// Design: the record tap's single-producer single-consumer stereo ring. The render thread
// writes whole chunks of the master bus; the recorder's queue consumes them. Indices count
// frames ever written and ever consumed and never wrap; a frame lives at slot index & mask.
// The two indices sit on separate cache lines so the two threads do not share one.
class AudioRing {
public:
    // 2^26 frames: eight seconds at 384 kHz fit many times over, and the two channels stay
    // within half a gigabyte.
    static constexpr std::int64_t maxCapacity = std::int64_t{1} << 26;

    // capacity = 1024 when capacityFrames <= 1024, else the smallest power of two >= it.
    // Throws std::length_error when capacityFrames is over maxCapacity.
    explicit AudioRing(std::int64_t capacityFrames);
    AudioRing(const AudioRing&) = delete;
    AudioRing& operator=(const AudioRing&) = delete;

    std::int64_t capacity() const noexcept { return capacity_; }

    // Render thread. Writes all `count` frames or nothing; false when there is no room.
    bool write(const float* left, const float* right, std::int64_t count) noexcept;

    // Consumer side (one thread at a time).
    // Frames waiting to be read.
    std::int64_t available() const noexcept;
    // Copies up to maxFrames waiting frames into left/right and consumes them; returns the count.
    std::int64_t read(float* left, float* right, std::int64_t maxFrames) noexcept;
    // Drops every waiting frame (readIndex = writeIndex): done before the tap is switched on so
    // a new take does not start with stale audio.
    void discard() noexcept;

    std::int64_t writeIndex() const noexcept { return writeIndex_.load(std::memory_order_acquire); }
    std::int64_t readIndex() const noexcept { return readIndex_.load(std::memory_order_acquire); }

private:
    std::int64_t capacity_;
    std::int64_t mask_;
    std::unique_ptr<float[]> left_;
    std::unique_ptr<float[]> right_;
    alignas(64) std::atomic<std::int64_t> writeIndex_{0};  // written only by the render thread
    alignas(64) std::atomic<std::int64_t> readIndex_{0};   // written only by the consumer
};

}  // namespace kova
