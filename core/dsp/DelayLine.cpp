#include "dsp/DelayLine.h"

#include <algorithm>

namespace kova {

namespace {
std::int64_t delayCapacity(std::int64_t minimumSamples) {
    std::int64_t capacity = 16;
    while (capacity < minimumSamples + 4) capacity *= 2;
    return capacity;
}
}  // namespace

DelayLine::DelayLine(std::int64_t minimumSamples)
    : capacity_(delayCapacity(minimumSamples)),
      mask_(capacity_ - 1),
      buffer_(static_cast<std::size_t>(capacity_), 0.0f) {}

void DelayLine::reset() noexcept {
    std::fill(buffer_.begin(), buffer_.end(), 0.0f);
    writeIndex_ = 0;
}

}  // namespace kova
