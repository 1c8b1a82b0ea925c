#pragma once

#include <cstddef>

namespace kova::test {

// Counts heap allocations (every form of operator new) made by threads that are "armed".
// Linked into every test executable, so a real-time test can prove that a render path does
// not allocate: arm the thread that runs it, run it, and expect a count of zero.
void armAllocationCounting(bool armed);    // for the calling thread
std::size_t allocationCount();             // allocations by armed threads since start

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
