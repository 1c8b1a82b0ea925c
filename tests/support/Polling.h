#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "support/HangLimit.h"

namespace kova::test {

// Polls until the condition holds, or until the hang limit says the work will never finish: for
// what another thread does in its own time (a session's loads, a recorder's drain, an output's
// callbacks).
inline bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + hangLimit();
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace kova::test
