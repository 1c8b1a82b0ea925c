#include "files/LetGoCall.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "files/LetGoThreads.h"

namespace kova::LetGoCall {

namespace {

// What the caller and the work's thread share: the work's thread holds it to its end.
struct Call {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool letGo = false;
    std::stop_source stop;
};

}  // namespace

bool runOrLetGo(std::function<void(std::stop_token)> work, const std::function<bool()>& stopped, Timing timing) {
    auto call = std::make_shared<Call>();
    std::thread thread;
    try {
        thread = std::thread([call, work = std::move(work)]() mutable {
            work(call->stop.get_token());
            // The captures go before the end is told: what they hold (a decoded track, the last
            // reference to a store) is released while the process still counts this thread.
            work = nullptr;
            bool letGo = false;
            {
                std::lock_guard guard(call->mutex);
                call->done = true;
                letGo = call->letGo;
            }
            call->ended.notify_all();
            if (letGo) LetGoThreads::ended();
        });
    } catch (const std::system_error&) {
        // No thread to be had: the work is done here, waited for as before.
        work(call->stop.get_token());
        return true;
    }
    std::unique_lock lock(call->mutex);
    while (!call->ended.wait_for(lock, timing.checkEvery, [&call] { return call->done; })) {
        lock.unlock();
        const bool stop = stopped && stopped();
        // Asked outside the lock: a callback the work put on its token runs here.
        if (stop) call->stop.request_stop();
        lock.lock();
        if (!stop) continue;
        if (call->ended.wait_for(lock, timing.grace, [&call] { return call->done; })) break;
        // Counted here, under the lock the work's thread tells its end under, so that its end is
        // never missed.
        call->letGo = true;
        LetGoThreads::add();
        lock.unlock();
        thread.detach();
        return false;
    }
    lock.unlock();
    thread.join();
    return true;
}

}  // namespace kova::LetGoCall
