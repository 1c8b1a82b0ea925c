#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kova {

// Design: frees objects that the render thread handed back (track buffers of whole tracks,
// effect units with long delay lines) on a thread of its own, so the automation thread's
// service step never pays for a large free. The engine owns one; shutdown() (also run by the
// destructor) frees what is left and joins the thread.
class Reclaimer {
public:
    Reclaimer();
    ~Reclaimer();
    Reclaimer(const Reclaimer&) = delete;
    Reclaimer& operator=(const Reclaimer&) = delete;

    // Any thread. Takes over the reference; the object is freed soon after on the reclaim thread.
    void reclaim(std::shared_ptr<void> object);
    // Returns once everything handed over so far has been freed.
    void flush();
    void shutdown();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::vector<std::shared_ptr<void>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kova
