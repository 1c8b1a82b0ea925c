#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "support/HangLimit.h"

namespace kova::test {

// Holds the threads that reach a point of the code under test (a hook, a task, a stand-in) until
// the test opens it.
//
// Design: the test thread owns the Gate and opens it; a held thread waits in the call `holder()`
// gives, which shares what it waits on, so a thread let go as the Gate goes never wakes into freed
// memory, and one that reaches it afterwards passes through. The Gate opens as it goes: whatever
// assertion ends a test, the threads it held go on before anything declared ahead of it (the
// model, the store, the queue they run on) is torn down.
class Gate {
public:
    Gate() = default;
    ~Gate() { open(); }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // For the held thread: waits there while the gate is shut.
    std::function<void()> holder() const {
        return [state = state_] { state->hold(); };
    }
    // Lets the held threads go on, and every later one through. Returns how many had arrived.
    int open() {
        std::lock_guard guard(state_->lock);
        state_->open = true;
        state_->changed.notify_all();
        return state_->arrivals;
    }
    bool isOpen() const {
        std::lock_guard guard(state_->lock);
        return state_->open;
    }
    // The threads that reached the gate, held or let through.
    int arrivals() const {
        std::lock_guard guard(state_->lock);
        return state_->arrivals;
    }
    // Waits until `count` threads have reached the gate; false when the hang limit passed first.
    bool waitArrivals(int count = 1) const {
        std::unique_lock guard(state_->lock);
        return state_->changed.wait_for(guard, hangLimit(), [&] { return state_->arrivals >= count; });
    }
    // Waits until the gate opens; false when `limit` passed or `stop` was requested first.
    bool waitOpen(std::stop_token stop, std::chrono::milliseconds limit) const {
        std::unique_lock guard(state_->lock);
        return state_->changed.wait_for(guard, stop, limit, [&] { return state_->open; });
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable_any changed;
        bool open = false;
        int arrivals = 0;

        void hold() {
            std::unique_lock guard(lock);
            ++arrivals;
            changed.notify_all();
            changed.wait(guard, [&] { return open; });
        }
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kova::test
