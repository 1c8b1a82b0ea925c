#include "session/SchedulerPlatform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include <pthread.h>
#include <sched.h>

namespace kova {

namespace {

std::uint64_t steadyNanos() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

void sleepUntilNanos(std::uint64_t deadline) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadline / 1000000000ULL);
    ts.tv_nsec = static_cast<long>(deadline % 1000000000ULL);
    // An absolute wait resumes after a signal without drifting; only EINTR is worth a retry.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

bool raiseToFifo() {
    sched_param param{};
    param.sched_priority = std::clamp(SchedulerPriority::automation, sched_get_priority_min(SCHED_FIFO),
                                      sched_get_priority_max(SCHED_FIFO));
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

}  // namespace

SchedulerPlatform SchedulerPlatform::system() {
    // steady_clock is CLOCK_MONOTONIC on Linux, so its readings are valid absolute deadlines
    // for clock_nanosleep.
    return SchedulerPlatform{steadyNanos, sleepUntilNanos, raiseToFifo};
}

}  // namespace kova
