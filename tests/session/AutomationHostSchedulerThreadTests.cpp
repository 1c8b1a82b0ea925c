#include "session/AutomationHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "session/HostTestSupport.h"
#include "support/HangLimit.h"
#include "support/ProcessThreads.h"

namespace kova {
namespace {

using test::automation;
using test::compileOK;
using test::HostRig;

constexpr std::uint64_t ms = 1000000;
constexpr std::uint64_t T0 = 1000 * ms;

// A host clock that only moves when the scheduler waits, plus a scripted cost for the tick that
// follows each wake. Every wait is recorded with the thread that made it, and a hook runs on
// the scheduler thread after each wait is recorded, so tests steer the thread from inside.
class FakeTime {
public:
    struct Sleep {
        std::uint64_t deadline;
        std::thread::id thread;
    };

    SchedulerPlatform platform(std::function<bool()> raise = [] { return true; }) {
        return SchedulerPlatform{[this] { return now(); }, [this](std::uint64_t d) { sleepUntil(d); },
                                 std::move(raise)};
    }

    // Time the tick after wait `index` (0-based) takes.
    void setTickCost(std::size_t index, std::uint64_t cost) {
        std::lock_guard<std::mutex> g(m_);
        costs_[index] = cost;
    }
    // Runs on the scheduler thread right after wait `index` (0-based) was recorded.
    std::function<void(std::size_t index)> onSleep;

    std::vector<Sleep> sleeps() const {
        std::lock_guard<std::mutex> g(m_);
        return sleeps_;
    }
    std::size_t sleepsBy(std::thread::id thread) const {
        std::lock_guard<std::mutex> g(m_);
        std::size_t n = 0;
        for (const Sleep& s : sleeps_) n += s.thread == thread ? 1 : 0;
        return n;
    }
    // Blocks until `count` waits happened (or the hang limit passed); false on timeout.
    bool waitForSleeps(std::size_t count) {
        std::unique_lock<std::mutex> g(m_);
        return changed_.wait_for(g, test::hangLimit(), [&] { return sleeps_.size() >= count; });
    }

private:
    std::uint64_t now() {
        std::lock_guard<std::mutex> g(m_);
        const std::uint64_t r = current_;
        current_ += pendingCost_;  // the first reading after a wake is the tick's start
        pendingCost_ = 0;
        return r;
    }
    void sleepUntil(std::uint64_t deadline) {
        std::size_t index = 0;
        {
            std::lock_guard<std::mutex> g(m_);
            index = sleeps_.size();
            sleeps_.push_back(Sleep{deadline, std::this_thread::get_id()});
            current_ = std::max(current_, deadline);
            auto it = costs_.find(index + 1);
            pendingCost_ = it == costs_.end() ? 0 : it->second;
        }
        changed_.notify_all();
        if (onSleep) onSleep(index);
    }

    mutable std::mutex m_;
    std::condition_variable changed_;
    std::uint64_t current_ = T0;
    std::uint64_t pendingCost_ = 0;
    std::map<std::size_t, std::uint64_t> costs_;
    std::vector<Sleep> sleeps_;
};

TEST(AutomationHostSchedulerThread, aSecondStartMakesNoSecondThread) {
    FakeTime time;
    int raised = 0;
    HostRig rig(time.platform([&] {
        ++raised;
        return true;
    }));
    time.onSleep = [&](std::size_t i) {
        if (i == 0) rig.host.startScheduler();  // while running: nothing
        if (i == 2) rig.host.stopScheduler();
    };
    rig.host.startScheduler();
    ASSERT_TRUE(time.waitForSleeps(3));
    rig.host.shutdown();
    EXPECT_EQ(raised, 1);
    std::set<std::thread::id> threads;
    for (const auto& s : time.sleeps()) threads.insert(s.thread);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(rig.host.stats().ticks, 3);
}

TEST(AutomationHostSchedulerThread, afterAStopNoFurtherTickIsCounted) {
    FakeTime time;
    HostRig rig(time.platform());
    time.onSleep = [&](std::size_t i) {
        if (i == 1) rig.host.stopScheduler();
    };
    rig.host.startScheduler();
    ASSERT_TRUE(time.waitForSleeps(2));
    rig.host.shutdown();
    EXPECT_EQ(rig.host.stats().ticks, 2);
    EXPECT_EQ(time.sleeps().size(), 2u);
}

TEST(AutomationHostSchedulerThread, stopThenStartNeverLeavesTwoTickers) {
    FakeTime time;
    HostRig rig(time.platform());
    std::thread::id first;
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    time.onSleep = [&](std::size_t i) {
        if (i == 0) {
            // The first thread, in its wait, is replaced by a new one; it wakes only after the
            // new thread has ticked a few times.
            first = std::this_thread::get_id();
            rig.host.stopScheduler();
            rig.host.startScheduler();
            std::unique_lock<std::mutex> g(m);
            cv.wait_for(g, test::hangLimit(), [&] { return released; });
        } else if (i == 4) {
            {
                std::lock_guard<std::mutex> g(m);
                released = true;
            }
            cv.notify_all();
        } else if (i == 8) {
            rig.host.stopScheduler();
        }
    };
    rig.host.startScheduler();
    ASSERT_TRUE(time.waitForSleeps(9));
    rig.host.shutdown();
    EXPECT_EQ(time.sleepsBy(first), 1u) << "the old thread ticked again after it woke";
    EXPECT_EQ(rig.host.stats().ticks, std::int64_t(time.sleeps().size()));
}

TEST(AutomationHostSchedulerThread, ticksRunOnAFixedGridAndALateTickReArmsAQuarterPeriodLater) {
    FakeTime time;
    HostRig rig(time.platform());
    std::vector<SchedulerStats> seen;
    time.setTickCost(1, 6 * ms);  // the second tick takes 6 ms
    time.onSleep = [&](std::size_t i) {
        seen.push_back(rig.host.stats());
        if (i == 3) rig.host.stopScheduler();
    };
    rig.host.startScheduler();
    ASSERT_TRUE(time.waitForSleeps(4));
    rig.host.shutdown();

    std::vector<std::uint64_t> deadlines;
    for (const auto& s : time.sleeps()) deadlines.push_back((s.deadline - T0) / 1000);
    // First tick at once, then every 4 ms; the 6 ms tick starting at 4 ends at 10, past its
    // deadline of 8: the next starts at 11, and the grid goes on from there with no catch-up.
    EXPECT_EQ(deadlines, (std::vector<std::uint64_t>{4000, 11000, 15000, 19000}));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].ticks, 1) << "the first tick comes before the first wait";
    EXPECT_EQ(seen[0].maxTickGapMillis, 0);
    EXPECT_EQ(seen[1].maxTickGapMillis, 4);
    EXPECT_EQ(seen[1].lastTickMicros, 6000);
    EXPECT_EQ(seen[3].maxTickGapMillis, 7);
    EXPECT_EQ(seen[3].maxTickMicros, 6000);
    EXPECT_EQ(seen[3].lastTickMicros, 0);
}

struct ThreadPolicy {
    int policy = -1;
    int priority = -1;
    std::string name;
};

ThreadPolicy currentPolicy() {
    ThreadPolicy p;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &p.policy, &param);
    p.priority = param.sched_priority;
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    p.name = name;
    return p;
}

TEST(AutomationHostSchedulerThread, runsUnderFifoBelowTheAudioThreadWhenPermitted) {
    bool permitted = false;
    std::thread probe([&] {
        sched_param param{};
        param.sched_priority = SchedulerPriority::automation;
        permitted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    if (!permitted) GTEST_SKIP() << "this machine refuses SCHED_FIFO";

    SchedulerPlatform platform = SchedulerPlatform::system();
    std::mutex m;
    std::condition_variable cv;
    std::optional<ThreadPolicy> seen;
    AutomationHost* host = nullptr;
    auto sleep = platform.sleepUntil;
    platform.sleepUntil = [&](std::uint64_t deadline) {
        {
            std::lock_guard<std::mutex> g(m);
            if (!seen) seen = currentPolicy();
        }
        cv.notify_all();
        host->stopScheduler();
        sleep(deadline);
    };
    HostRig rig(platform);
    host = &rig.host;
    rig.host.startScheduler();
    {
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(cv.wait_for(g, test::hangLimit(), [&] { return seen.has_value(); }));
    }
    rig.host.shutdown();
    EXPECT_EQ(seen->policy, SCHED_FIFO);
    EXPECT_EQ(seen->priority, SchedulerPriority::automation);
    EXPECT_LT(seen->priority, 70);
    EXPECT_EQ(seen->name, "kova.automation");
}

TEST(AutomationHostSchedulerThread, aRefusedPolicyLeavesTheThreadTickingAtNormalPriority) {
    FakeTime time;
    HostRig rig(time.platform([] { return false; }));
    std::optional<ThreadPolicy> seen;
    time.onSleep = [&](std::size_t i) {
        if (i == 0) seen = currentPolicy();
        if (i == 2) rig.host.stopScheduler();
    };
    rig.host.startScheduler();
    ASSERT_TRUE(time.waitForSleeps(3));
    rig.host.shutdown();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->policy, SCHED_OTHER);
    EXPECT_EQ(rig.host.stats().ticks, 3);
}

TEST(AutomationHostSchedulerThread, theRealSchedulerDeliversTriggersToRuns) {
    HostRig rig;
    rig.host.start(compileOK(automation("t", "on trigger(5) {\nprint(\"five\")\n}")), std::nullopt,
                   "console");
    rig.host.startScheduler();
    // No timing assertion: wait, generously, for the first tick (it installs the handler) and
    // then for the line to appear.
    const auto until = std::chrono::steady_clock::now() + test::hangLimit();
    while (rig.host.stats().ticks == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    rig.host.fire(5);
    while (rig.logTexts(TraceKind::print).empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    rig.host.stopScheduler();
    rig.host.shutdown();
    EXPECT_EQ(rig.logTexts(TraceKind::print), (std::vector<std::string>{"five"}));
    EXPECT_GE(rig.host.stats().ticks, 1);
}

TEST(AutomationHostSchedulerThread, theDestructorJoinsARunningScheduler) {
    std::atomic<int> sleeps{0};
    SchedulerPlatform platform = SchedulerPlatform::system();
    auto sleep = platform.sleepUntil;
    platform.sleepUntil = [&](std::uint64_t d) {
        sleeps.fetch_add(1);
        sleep(d);
    };
    {
        HostRig rig(platform);
        rig.host.startScheduler();
        const auto until = std::chrono::steady_clock::now() + test::hangLimit();
        while (sleeps.load() < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(sleeps.load(), 2);
        ASSERT_TRUE(test::runsThreadNamed(::getpid(), "kova.automation"));
    }
    // The scheduler's thread has been joined: nothing is left to sleep again.
    const int after = sleeps.load();
    // Listed a moment after its join on a loaded machine: waited for, so only a thread that goes
    // on running fails.
    EXPECT_TRUE(test::waitUntil([] { return !test::runsThreadNamed(::getpid(), "kova.automation"); }))
        << "no thread outlives its host";
    EXPECT_EQ(sleeps.load(), after);
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// The main thread, a MIDI-like thread and the scheduler all use the host at once; every run
// started is accounted for at the end and nothing races (the ThreadSanitizer run checks).
TEST(AutomationHostSchedulerThread, callersOnSeveralThreadsShareTheHost) {
    test::HostRig rig;
    const auto program = test::compileOK(test::automation(
        "w", "on trigger(2) {\nprint(2)\n}\nover 1beat {\ndeck.A.volume -> -6dB\n}\nwait 0.05beats"));
    rig.host.startScheduler();
    std::atomic<bool> stop{false};
    std::thread midi([&] {
        int n = 0;
        while (!stop.load()) {
            rig.host.fire(2);
            if (++n % 50 == 0) rig.host.emergencyStop();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int i = 0; i < 200; ++i) {
        rig.host.start(program, std::nullopt, "console");
        if (i % 3 == 0) rig.host.executeConsole("print(" + std::to_string(i) + ")");
        if (i % 7 == 0) rig.host.stopAll();
        if (i % 11 == 0) rig.host.pauseNamed(std::nullopt);
        if (i % 13 == 0) rig.host.resumeNamed(std::string("w"));
        (void)rig.host.stats();
        (void)rig.host.activeRuns();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    stop.store(true);
    midi.join();
    rig.host.stopAll();
    rig.host.shutdown();
    const SchedulerStats s = rig.host.stats();
    EXPECT_EQ(s.started, 200 + 67);
    EXPECT_EQ(s.finished + s.runtimeErrors, s.started);
    EXPECT_TRUE(rig.host.activeRuns().empty());
}

}  // namespace
}  // namespace kova
