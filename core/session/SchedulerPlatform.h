#pragma once

#include <cstdint>
#include <functional>

namespace kova {

// What the automation scheduler needs of the system: a host clock, an absolute wait and a
// real-time policy. Host time is steady-clock nanoseconds (CLOCK_MONOTONIC), so host-time
// units and nanoseconds coincide. Tests inject their own clock and wait to drive the tick grid
// without depending on the wall clock of a busy machine.
struct SchedulerPlatform {
    std::function<std::uint64_t()> now;
    // Returns once the host time has reached `deadline` (or at once when it has already).
    std::function<void(std::uint64_t deadline)> sleepUntil;
    // Asks for the real-time policy for the calling thread; false when the system refused it
    // (the thread then keeps its normal priority).
    std::function<bool()> raisePriority;

    // steady_clock, clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME) and SCHED_FIFO.
    static SchedulerPlatform system();
};

namespace SchedulerPriority {
// SCHED_FIFO priority of the automation thread: below the audio output thread (70), above
// everything that runs at normal priority.
inline constexpr int automation = 60;
}  // namespace SchedulerPriority

}  // namespace kova
