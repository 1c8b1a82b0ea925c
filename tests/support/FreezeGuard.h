#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "support/HangLimit.h"

namespace kova::test {

// Ends the test process with a message when the thread that made it does not come back within a
// generous bound: a user's name read as rich text loads its image from /dev/zero and never
// returns, a search for a free name that the store answers "taken" for ever never ends, and no
// assertion after either could report it. Not a timing check: work that works comes back in
// milliseconds.
class FreezeGuard {
public:
    explicit FreezeGuard(std::string what, std::chrono::milliseconds bound = hangLimit())
        : watcher_([this, what = std::move(what), bound](std::stop_token stop) {
              std::unique_lock lock(mutex_);
              // The token is asked again rather than trusting the wait's answer: libstdc++ 12
              // answers false when the stop lands between its first look at the predicate and
              // its second, so a guarded block that returns at once would read as hung.
              released_.wait_for(lock, stop, bound, [&] { return stop.stop_requested(); });
              if (!stop.stop_requested()) {
                  std::fprintf(stderr, "hung: %s\n", what.c_str());
                  std::fflush(stderr);
                  std::_Exit(1);
              }
          }) {}
    ~FreezeGuard() {
        watcher_.request_stop();
        watcher_.join();
    }
    FreezeGuard(const FreezeGuard&) = delete;
    FreezeGuard& operator=(const FreezeGuard&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable_any released_;
    std::jthread watcher_;
};

}  // namespace kova::test
