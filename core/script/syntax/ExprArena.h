#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kova {

// Storage for the expression nodes of one parse (or the plan nodes of one compile). A long operator chain makes a node for every
// operand and operator; from the general heap each is a separate allocation, scattered through
// memory that the next pass must then chase one cache miss at a time. Here they are carved in
// order from a few large blocks and the memory is never handed back node by node: the blocks go
// when the last node made in them does, whichever thread releases it.
//
// Allocation is for the one thread that parses; releasing needs no lock, since a released node
// gives nothing back.
class ExprArena {
public:
    ExprArena() = default;
    ExprArena(const ExprArena&) = delete;
    ExprArena& operator=(const ExprArena&) = delete;
    ~ExprArena();

    // Two streams of nodes fill separate blocks. Left-nested chains (a + b + c …) are walked
    // from the root down their left operands, one dependent load after another; with those
    // operands in a stream of their own, the walk reads densely packed memory in order instead
    // of skipping over every right operand.
    enum class Stream { spine, other };
    void use(Stream stream) { current_ = &cursors_[stream == Stream::spine ? 0 : 1]; }

    // `alignment` is a power of two.
    void* allocate(std::size_t bytes, std::size_t alignment) {
        Cursor& c = *current_;
        const std::size_t padding = (0 - reinterpret_cast<std::uintptr_t>(c.next)) & (alignment - 1);
        if (padding + bytes <= static_cast<std::size_t>(c.end - c.next)) {
            std::byte* start = c.next + padding;
            c.next = start + bytes;
            return start;
        }
        return allocateInNewBlock(bytes, alignment);
    }

private:
    void* allocateInNewBlock(std::size_t bytes, std::size_t alignment);
    // Ordinary scripts fit in a few small blocks from the heap, each as large as all before it
    // (from `firstBlockBytes` to `smallBlockBytes`), so a small tree holds little spare memory.
    // A huge source (a pasted chain of a hundred thousand operators) needs tens of megabytes:
    // past `largeAfter` bytes, blocks come from large_buffers.
    static constexpr std::size_t firstBlockBytes = 4 * 1024;
    static constexpr std::size_t smallBlockBytes = 64 * 1024;
    static constexpr std::size_t largeAfter = 1024 * 1024;

    struct Block {
        std::byte* data = nullptr;
        std::size_t size = 0;
        bool large = false;  // from large_buffers, else from operator new[]
    };
    void addBlock(std::size_t atLeast);

    // The free part of a stream's current block: [next, end).
    struct Cursor {
        std::byte* next = nullptr;
        std::byte* end = nullptr;
    };

    std::vector<Block> blocks_;
    std::size_t reserved_ = 0;  // bytes in all blocks
    Cursor cursors_[2];         // the spine's, then the other nodes'
    Cursor* current_ = &cursors_[1];
};

// The allocator that std::allocate_shared uses for nodes in an arena: each node's control block
// keeps the arena alive.
template <typename T>
struct ExprArenaAllocator {
    using value_type = T;

    std::shared_ptr<ExprArena> arena;

    explicit ExprArenaAllocator(std::shared_ptr<ExprArena> a) : arena(std::move(a)) {}
    template <typename U>
    ExprArenaAllocator(const ExprArenaAllocator<U>& other) : arena(other.arena) {}

    T* allocate(std::size_t n) { return static_cast<T*>(arena->allocate(n * sizeof(T), alignof(T))); }
    void deallocate(T*, std::size_t) noexcept {}

    template <typename U>
    bool operator==(const ExprArenaAllocator<U>& other) const {
        return arena == other.arena;
    }
};

}  // namespace kova
