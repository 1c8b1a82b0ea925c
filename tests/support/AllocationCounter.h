#pragma once

#include <cstddef>

namespace kova::test {

// Counts heap operations made by threads that are "armed": every form of operator new and
// delete and the C allocator's malloc, calloc, realloc, aligned_alloc, posix_memalign and free
// (a real-time path may neither take nor give back heap memory). Linked into every test
// executable, so a test can prove that a render path does not touch the heap: arm the thread
// that runs it, run it, and expect a count of zero. Works in the sanitizer builds too, through
// the sanitizers' allocation hooks.
void armAllocationCounting(bool armed);    // for the calling thread
std::size_t allocationCount();             // heap operations by armed threads since start

// Arms the calling thread for its lifetime and reports what it saw.
class AllocationScope {
public:
    AllocationScope();
    ~AllocationScope();
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;
    std::size_t count() const;

private:
    std::size_t start_;
    bool wasArmed_;
};

}  // namespace kova::test
