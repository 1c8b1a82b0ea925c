#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <new>
#include <optional>

#include "support/ChildWatch.h"

namespace kova::test {

// What a child run under a memory budget reports besides its own code (0 to 99).
inline constexpr int outOfMemory = 100;  // std::bad_alloc escaped the work
inline constexpr int noBudgetSet = 101;  // the address space could not be read or capped
inline constexpr int neverEnded = 102;   // killed once the hang limit had passed

// Runs `work` in a forked child whose address space may grow by at most `budget` bytes past what
// it holds when it starts, and returns the child's exit code: what `work` returned, outOfMemory,
// noBudgetSet, neverEnded, or minus the signal that ended it. Work whose memory grows with the
// square of its input then ends the child at the budget, not the machine, and the test reads why.
// Call it from a test process without threads of its own (a fork copies only the calling thread).
inline int runWithinMemoryBudget(std::size_t budget, const std::function<int()>& work) {
    const pid_t child = ::fork();
    if (child < 0) return noBudgetSet;
    if (child == 0) {
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        if (pages <= 0) ::_exit(noBudgetSet);
        const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + budget;
        const rlimit limit{cap, cap};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(noBudgetSet);
        try {
            ::_exit(work());
        } catch (const std::bad_alloc&) {
            ::_exit(outOfMemory);
        }
    }
    const std::optional<int> ended = ChildWatch(child).wait();
    if (!ended) return neverEnded;
    const int status = *ended;
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : noBudgetSet;
}

}  // namespace kova::test
