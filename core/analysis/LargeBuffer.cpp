/*
 * Maps and unmaps the anonymous pages behind a float buffer, keeping the mapped length, rounded up
 * to whole 2 MB units, beside the pointer because munmap needs it again.
 */
#include "analysis/LargeBuffer.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace kova {

namespace {

constexpr std::size_t kHugePage = 2u * 1024u * 1024u;

}  // namespace

LargeBuffer::LargeBuffer(std::size_t count) : count_(count) {
    if (count == 0) return;
    // 600,000 floats take 2,400,000 bytes, which round up to 4,194,304, two huge pages.
    mappedBytes_ = (count * sizeof(float) + kHugePage - 1) / kHugePage * kHugePage;
    void* p = mmap(nullptr, mappedBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    // Only advice: without huge pages the buffer works the same, in small pages.
    madvise(p, mappedBytes_, MADV_HUGEPAGE);
    data_ = static_cast<float*>(p);
}

LargeBuffer::~LargeBuffer() {
    if (data_ != nullptr) munmap(data_, mappedBytes_);
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), count_(std::exchange(other.count_, 0)),
      mappedBytes_(std::exchange(other.mappedBytes_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
    if (this != &other) {
        // The old mapping must go before its pointer and length are overwritten, or nothing could
        // unmap it later.
        if (data_ != nullptr) munmap(data_, mappedBytes_);
        data_ = std::exchange(other.data_, nullptr);
        count_ = std::exchange(other.count_, 0);
        mappedBytes_ = std::exchange(other.mappedBytes_, 0);
    }
    return *this;
}

}  // namespace kova
