#include "engine/AudioRing.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kova {

namespace {
std::int64_t ringCapacity(std::int64_t wanted) {
    // Checked before doubling: past 2^62 the doubling would overflow and never reach `wanted`.
    if (wanted > AudioRing::maxCapacity)
        throw std::length_error("a record ring of " + std::to_string(wanted) + " frames is larger than the " +
                                std::to_string(AudioRing::maxCapacity) + " frames the engine allows");
    std::int64_t c = 1024;
    while (c < wanted) c <<= 1;
    return c;
}
}  // namespace

AudioRing::AudioRing(std::int64_t capacityFrames)
    : capacity_(ringCapacity(capacityFrames)),
      mask_(capacity_ - 1),
      left_(new float[static_cast<std::size_t>(capacity_)]()),
      right_(new float[static_cast<std::size_t>(capacity_)]()) {}

bool AudioRing::write(const float* left, const float* right, std::int64_t count) noexcept {
    if (count <= 0) return true;
    const std::int64_t w = writeIndex_.load(std::memory_order_relaxed);  // own index
    // acquire: the consumer has finished copying the frames it released.
    const std::int64_t r = readIndex_.load(std::memory_order_acquire);
    if (capacity_ - (w - r) < count) return false;
    const std::int64_t pos = w & mask_;
    const std::int64_t first = std::min(capacity_ - pos, count);
    const auto bytesFirst = static_cast<std::size_t>(first) * sizeof(float);
    const auto bytesRest = static_cast<std::size_t>(count - first) * sizeof(float);
    std::memcpy(left_.get() + pos, left, bytesFirst);
    std::memcpy(right_.get() + pos, right, bytesFirst);
    if (bytesRest > 0) {
        std::memcpy(left_.get(), left + first, bytesRest);
        std::memcpy(right_.get(), right + first, bytesRest);
    }
    // release: the frames are visible before the index that publishes them.
    writeIndex_.store(w + count, std::memory_order_release);
    return true;
}

std::int64_t AudioRing::available() const noexcept {
    return writeIndex_.load(std::memory_order_acquire) - readIndex_.load(std::memory_order_relaxed);
}

std::int64_t AudioRing::read(float* left, float* right, std::int64_t maxFrames) noexcept {
    const std::int64_t r = readIndex_.load(std::memory_order_relaxed);  // own index
    // acquire: pairs with the writer's release so the frames below are complete.
    const std::int64_t w = writeIndex_.load(std::memory_order_acquire);
    const std::int64_t n = std::min(std::max<std::int64_t>(maxFrames, 0), w - r);
    if (n <= 0) return 0;
    const std::int64_t pos = r & mask_;
    const std::int64_t first = std::min(capacity_ - pos, n);
    const auto bytesFirst = static_cast<std::size_t>(first) * sizeof(float);
    const auto bytesRest = static_cast<std::size_t>(n - first) * sizeof(float);
    std::memcpy(left, left_.get() + pos, bytesFirst);
    std::memcpy(right, right_.get() + pos, bytesFirst);
    if (bytesRest > 0) {
        std::memcpy(left + first, left_.get(), bytesRest);
        std::memcpy(right + first, right_.get(), bytesRest);
    }
    // release: the copies above finish before the writer may reuse the slots.
    readIndex_.store(r + n, std::memory_order_release);
    return n;
}

void AudioRing::discard() noexcept {
    // release: nothing is read from the dropped slots after this point.
    readIndex_.store(writeIndex_.load(std::memory_order_acquire), std::memory_order_release);
}

}  // namespace kova
