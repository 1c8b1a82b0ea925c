#include "script/syntax/ExprArena.h"

#include "script/syntax/LargeBuffers.h"

#include <sys/single_threaded.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace kova {

void ExprArena::drop(std::int64_t count) noexcept {
    // While the process has one thread nothing can race, and plain steps cost far less than
    // atomic ones (the same test the standard library's shared pointers make).
    if (__libc_single_threaded) {
        const std::int64_t left = references_.load(std::memory_order_relaxed) - count;
        references_.store(left, std::memory_order_relaxed);
        if (left == 0) delete this;
        return;
    }
    if (references_.fetch_sub(count, std::memory_order_acq_rel) == count) delete this;
}

ExprArena::~ExprArena() {
    for (const Block& block : blocks_) {
        if (block.large) large_buffers::give(block.data, block.size);
        else delete[] block.data;
    }
}

void ExprArena::addBlock(std::size_t atLeast) {
    Block block;
    blocks_.reserve(blocks_.size() + 1);  // so that push_back cannot throw and leak the block
    if (reserved_ >= largeAfter) {
        block.size = large_buffers::roundUp(atLeast);
        block.data = static_cast<std::byte*>(large_buffers::take(block.size));
        block.large = true;
    } else {
        block.size = std::max(std::clamp(reserved_, firstBlockBytes, smallBlockBytes), atLeast);
        block.data = new std::byte[block.size];
    }
    blocks_.push_back(block);
    reserved_ += block.size;
    *current_ = Cursor{block.data, block.data + block.size};
}

void* ExprArena::allocateInNewBlock(std::size_t bytes, std::size_t alignment) {
    addBlock(bytes + alignment);
    // A fresh block has room for the node.
    return allocate(bytes, alignment);
}

}  // namespace kova
