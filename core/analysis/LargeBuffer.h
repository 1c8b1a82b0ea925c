#pragma once

#include <cstddef>
#include <span>

namespace kova {

// A float buffer for a whole track's worth of samples, mapped straight from the kernel and,
// where the kernel offers transparent huge pages, backed by 2 MB pages: first touching tens of
// megabytes in 4 KB pages costs more page faults than the analysis itself costs arithmetic.
// The contents start as zeros. Owned by one caller; movable, not copyable.
class LargeBuffer {
public:
    explicit LargeBuffer(std::size_t count);
    ~LargeBuffer();
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
    LargeBuffer(LargeBuffer&& other) noexcept;
    LargeBuffer& operator=(LargeBuffer&& other) noexcept;

    float* data() { return data_; }
    std::size_t size() const { return count_; }
    std::span<const float> span() const { return {data_, count_}; }

private:
    float* data_ = nullptr;
    std::size_t count_ = 0;
    std::size_t mappedBytes_ = 0;
};

}  // namespace kova
