#pragma once

#include <chrono>

#include <time.h>

namespace kova {

// The time the calling thread has run. Walks and passes are judged by the work they take, not by
// the wall clock, so that a busy machine, which pauses the thread, does not make a walk that is
// on course look slow and throw it away for a pass that then waits as long again.
struct ThreadCPUClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ThreadCPUClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept {
        timespec spec{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spec);
        return time_point(duration(static_cast<rep>(spec.tv_sec) * 1000000000 + spec.tv_nsec));
    }
};

}  // namespace kova
