#include "support/AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

// How the heap is watched:
// - Plain builds replace the C allocator's entry points (malloc, calloc, realloc, aligned_alloc,
//   posix_memalign, free) in the test executable and forward them to glibc's own
//   implementations, so a real-time path that calls the C allocator directly is caught as
//   surely as one that uses operator new.
// - Sanitizer builds cannot do that: AddressSanitizer and ThreadSanitizer own malloc and would
//   be handed blocks they never made. There the sanitizer's malloc and free hooks count every
//   heap operation instead, operator new included (it ends in the sanitizer's malloc).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KOVA_COUNT_BY_SANITIZER_HOOKS 1
#else
#define KOVA_COUNT_BY_SANITIZER_HOOKS 0
#endif

namespace {

// Constant-initialised, so reading it from inside malloc never allocates or runs a constructor.
thread_local bool tArmed = false;
// Relaxed: a counter read after the counted work has been joined or synchronised otherwise.
std::atomic<std::size_t> gCount{0};

void note() noexcept {
    if (tArmed) gCount.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#if KOVA_COUNT_BY_SANITIZER_HOOKS

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));

namespace {

void mallocHook(const volatile void*, std::size_t) { note(); }
void freeHook(const volatile void* p) {
    if (p) note();
}

// Installed before main; the hooks only read a thread-local flag and bump an atomic.
[[maybe_unused]] const int gHooksInstalled = __sanitizer_install_malloc_and_free_hooks(&mallocHook, &freeHook);

}  // namespace

#else

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}

extern "C" {

void* malloc(std::size_t size) {
    note();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    note();
    return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size) {
    note();
    return __libc_realloc(p, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    note();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    note();
    // The C library's own rule: a power of two that is a multiple of sizeof(void*).
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

void free(void* p) {
    if (p) note();
    __libc_free(p);
}

}  // extern "C"

#endif

namespace {

// Every operator new ends in the C allocator, which counts it (by replacement or by hook).
void* allocate(std::size_t size) {
    if (size == 0) size = 1;
    if (void* p = std::malloc(size)) return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t align) {
    std::size_t a = static_cast<std::size_t>(align);
    std::size_t rounded = (size + a - 1) / a * a;
    if (rounded == 0) rounded = a;
    if (void* p = std::aligned_alloc(a, rounded)) return p;
    throw std::bad_alloc();
}

}  // namespace

namespace kova::test {

void armAllocationCounting(bool armed) { tArmed = armed; }
std::size_t allocationCount() { return gCount.load(std::memory_order_relaxed); }

AllocationScope::AllocationScope() : start_(allocationCount()), wasArmed_(tArmed) { tArmed = true; }
AllocationScope::~AllocationScope() { tArmed = wasArmed_; }
std::size_t AllocationScope::count() const { return allocationCount() - start_; }

}  // namespace kova::test

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try { return allocate(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try { return allocate(size); } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    try { return allocateAligned(size, a); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    try { return allocateAligned(size, a); } catch (...) { return nullptr; }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
