#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kova {

// Storage for the expression nodes of one parse (or the plan nodes of one compile). A long
// operator chain makes a node for every operand and operator; from the general heap each is a
// separate allocation, scattered through memory that the next pass must then chase one cache
// miss at a time. Here they are carved in order from a few large blocks and the memory is never
// handed back node by node: the blocks go when the owner (the parser or the compilation) and
// every node made here are gone, whichever thread releases the last one.
//
// Nodes are made by the owner's thread only. A node holds no reference of its own to the arena
// (a shared one would cost atomic counting on every copy of the allocator): the arena counts its
// nodes instead, with one atomic step per node released.
class ExprArena {
public:
    struct ReleaseOwner {
        void operator()(ExprArena* arena) const noexcept { arena->releaseOwner(); }
    };
    using Owner = std::unique_ptr<ExprArena, ReleaseOwner>;
    static Owner create() { return Owner(new ExprArena); }

    ExprArena(const ExprArena&) = delete;
    ExprArena& operator=(const ExprArena&) = delete;

    // Storage for one node, counted; to be given back with releaseNode.
    void* allocateNode(std::size_t bytes, std::size_t alignment) {
        void* node = allocate(bytes, alignment);
        ++nodes_;
        return node;
    }
    // Any thread; the last release frees the arena.
    void releaseNode() noexcept { drop(1); }

    // Two streams of nodes fill separate blocks. Left-nested chains (a + b + c …) are walked
    // from the root down their left operands, one dependent load after another; with those
    // operands in a stream of their own, the walk reads densely packed memory in order instead
    // of skipping over every right operand.
    enum class Stream { spine, other };
    void use(Stream stream) { current_ = &cursors_[stream == Stream::spine ? 0 : 1]; }

private:
    ExprArena() = default;
    ~ExprArena();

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
    void* allocateInNewBlock(std::size_t bytes, std::size_t alignment);

    void releaseOwner() noexcept { drop(ownerShare - nodes_); }
    void drop(std::int64_t count) noexcept;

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
    // The owner's share, less every release. The owner's share stands for all nodes it may make,
    // so that releases during the parse never reach zero; the owner gives back what it did not
    // make when it goes.
    static constexpr std::int64_t ownerShare = std::int64_t{1} << 62;
    std::atomic<std::int64_t> references_{ownerShare};
    std::int64_t nodes_ = 0;  // made so far (the owner's thread only)
};

// The allocator that std::allocate_shared uses for nodes in an arena.
template <typename T>
struct ExprArenaAllocator {
    using value_type = T;

    ExprArena* arena;

    explicit ExprArenaAllocator(ExprArena* a) : arena(a) {}
    template <typename U>
    ExprArenaAllocator(const ExprArenaAllocator<U>& other) : arena(other.arena) {}

    T* allocate(std::size_t n) { return static_cast<T*>(arena->allocateNode(n * sizeof(T), alignof(T))); }
    void deallocate(T*, std::size_t) noexcept { arena->releaseNode(); }

    template <typename U>
    bool operator==(const ExprArenaAllocator<U>& other) const {
        return arena == other.arena;
    }
};

}  // namespace kova
