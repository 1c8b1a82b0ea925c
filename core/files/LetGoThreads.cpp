/*
 * Keeps one mutex-guarded count for the process: add() raises it, ended() lowers it, and the fall
 * to zero wakes waitForNone().
 */
#include "files/LetGoThreads.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kova::LetGoThreads {
namespace {

struct Count {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;
};

Count& count() {
    static auto* threads = new Count;
    return *threads;
}

}  // namespace

void add() {
    Count& threads = count();
    std::lock_guard lock(threads.mutex);
    ++threads.running;
}

void ended() {
    Count& threads = count();
    std::lock_guard lock(threads.mutex);
    // A call with nothing counted leaves zero alone; the unsigned count would otherwise wrap and
    // keep waitForNone() waiting to its limit.
    if (threads.running > 0 && --threads.running == 0) threads.ended.notify_all();
}

bool waitForNone(std::chrono::steady_clock::duration limit) {
    Count& threads = count();
    std::unique_lock lock(threads.mutex);
    return threads.ended.wait_for(lock, limit, [&threads] { return threads.running == 0; });
}

}  // namespace kova::LetGoThreads
