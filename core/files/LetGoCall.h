#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace kova {

// Work that may wait on the file system for good, run so that whoever asked for it need not wait
// with it: a track on a network share that stopped answering, a stuck mount, holds an open, a read
// or a look at the file's facts in the kernel, and nothing the program does ends that wait.
//
// The work runs on a thread of its own while the caller waits for it. The caller asks `stopped`
// every `checkEvery`; once it answers true the work's stop token is requested, the caller waits
// up to `grace` for the work to end at its own next look at the token, and then leaves without
// it. The thread is then let go (LetGoThreads): it ends on its own once its call returns, and
// what it returns is dropped. So a quit, a newer load or a cancel ends the caller within the
// grace, whatever the file system does, and the process's end knows a thread is still out.
//
// Design: any thread. `stopped` runs on the caller's thread only, so it may read the caller's
// state (and carry what the work reports back, a progress figure in a shared cell, to it). The
// work must own everything it touches (captured by value or shared): once let go it outlives the
// caller and everything on its stack. Its captures are released before its thread tells its end.
namespace LetGoCall {

struct Timing {
    std::chrono::milliseconds checkEvery{20};
    std::chrono::milliseconds grace{500};
};

// Runs `work` on its thread and answers whether it ended (true) or was let go (false). Without a
// thread to be had, `work` runs on the caller's thread, as it did before.
bool runOrLetGo(std::function<void(std::stop_token)> work, const std::function<bool()>& stopped, Timing timing = {});

// The work's result, or its exception rethrown on the caller's thread; nothing when the caller
// left without it.
template <typename Work>
auto run(Work work, const std::function<bool()>& stopped, Timing timing = {})
    -> std::optional<std::invoke_result_t<Work&, std::stop_token>> {
    using Result = std::invoke_result_t<Work&, std::stop_token>;
    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr error;
    };
    // Shared with the work: written there before its end is told, read here only once it has.
    auto outcome = std::make_shared<Outcome>();
    const bool ended = runOrLetGo(
        [work = std::move(work), outcome](std::stop_token stop) mutable {
            try {
                outcome->value.emplace(work(std::move(stop)));
            } catch (...) {
                outcome->error = std::current_exception();
            }
        },
        stopped, timing);
    if (!ended) return std::nullopt;
    if (outcome->error) std::rethrow_exception(outcome->error);
    return std::move(outcome->value);
}

// The same, stopped once `stop` is requested (a quit, a cancel).
template <typename Work>
auto run(Work work, std::stop_token stop, Timing timing = {}) {
    return run(std::move(work), [stop = std::move(stop)] { return stop.stop_requested(); }, timing);
}

}  // namespace LetGoCall
}  // namespace kova
