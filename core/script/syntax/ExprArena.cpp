#include "script/syntax/ExprArena.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace kova {

void* ExprArena::allocate(std::size_t bytes, std::size_t alignment) {
    auto aligned = [&]() -> std::byte* {
        const auto address = reinterpret_cast<std::uintptr_t>(next_);
        const std::size_t padding = (alignment - address % alignment) % alignment;
        if (!next_ || padding + bytes > left_) return nullptr;
        std::byte* start = next_ + padding;
        next_ = start + bytes;
        left_ -= padding + bytes;
        return start;
    };
    if (std::byte* start = aligned()) return start;
    const std::size_t size = std::max(blockBytes, bytes + alignment);
    blocks_.push_back(std::unique_ptr<std::byte[]>(new std::byte[size]));
    next_ = blocks_.back().get();
    left_ = size;
    if (std::byte* start = aligned()) return start;
    throw std::bad_alloc();
}

}  // namespace kova
