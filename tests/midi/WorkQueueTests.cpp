#include "midi/WorkQueue.h"
#include "support/HangLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

using namespace kova;
using namespace std::chrono_literals;

TEST(WorkQueue, serialQueueRunsTasksInOrderOnOneThread) {
    WorkQueue queue("test.serial");
    std::vector<int> order;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 100; ++i)
        queue.submit([&, i] {
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
            EXPECT_TRUE(queue.isCurrentThread());
        });
    queue.drain();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_FALSE(queue.isCurrentThread());
}

TEST(WorkQueue, delayedTasksRunByDueTime) {
    WorkQueue queue("test.delay");
    std::mutex m;
    std::vector<int> order;
    std::promise<void> done;
    const auto start = WorkQueue::Clock::now();
    queue.submitAfter(40ms, [&] {
        std::lock_guard lock(m);
        order.push_back(2);
        done.set_value();
    });
    queue.submitAfter(10ms, [&] {
        std::lock_guard lock(m);
        order.push_back(1);
    });
    queue.submit([&] {
        std::lock_guard lock(m);
        order.push_back(0);
    });
    ASSERT_EQ(done.get_future().wait_for(test::hangLimit()), std::future_status::ready);
    EXPECT_GE(WorkQueue::Clock::now() - start, 40ms);
    std::lock_guard lock(m);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(WorkQueue, repeatingTimerRunsUntilCancelled) {
    WorkQueue queue("test.timer");
    std::atomic<int> runs{0};
    std::promise<void> three;
    const auto id = queue.scheduleRepeating(1ms, [&] {
        if (runs.fetch_add(1) + 1 == 3) three.set_value();
    });
    ASSERT_EQ(three.get_future().wait_for(test::hangLimit()), std::future_status::ready);
    queue.cancel(id);
    queue.drain();
    const int after = runs.load();
    // A task due a whole interval from now: a timer still running would be due before it, and
    // due tasks run in the order of their due times.
    std::promise<void> later;
    queue.submitAfter(1ms, [&] { later.set_value(); });
    ASSERT_EQ(later.get_future().wait_for(test::hangLimit()), std::future_status::ready);
    EXPECT_EQ(runs.load(), after);
    queue.cancel(id);  // twice: ignored
}

TEST(WorkQueue, concurrentQueueRunsTasksInParallel) {
    WorkQueue queue("test.concurrent", WorkQueue::Kind::concurrent, 3);
    std::atomic<int> waiting{0};
    std::atomic<bool> let{false};
    std::promise<void> all;
    auto allFuture = all.get_future().share();
    for (int i = 0; i < 3; ++i)
        queue.submit([&] {
            if (waiting.fetch_add(1) + 1 == 3 && !let.exchange(true)) all.set_value();
            allFuture.wait();  // only returns when three tasks run at once
        });
    EXPECT_EQ(allFuture.wait_for(test::hangLimit()), std::future_status::ready);
    if (!let.exchange(true)) all.set_value();  // the tasks that did run at once go, so the queue can end
    queue.drain();
}

TEST(WorkQueue, shutdownDropsPendingWorkAndJoins) {
    std::atomic<int> ran{0};
    WorkQueue queue("test.shutdown");
    std::promise<void> started;
    std::promise<void> release;
    auto gate = release.get_future().share();
    queue.submit([&, gate] {
        started.set_value();
        gate.wait();
        ++ran;
    });
    queue.submit([&] { ++ran; });
    queue.submitAfter(1h, [&] { ++ran; });
    queue.scheduleRepeating(1ms, [&] { ++ran; });
    ASSERT_EQ(started.get_future().wait_for(test::hangLimit()), std::future_status::ready);
    // The running task is let go only once shutdown has begun: the queue then refuses new work.
    std::thread releaser([&] {
        while (queue.submit([] {})) std::this_thread::yield();
        release.set_value();
    });
    queue.shutdown();  // waits for the running task, drops the rest
    releaser.join();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_FALSE(queue.submit([&] { ++ran; }));
    EXPECT_EQ(queue.scheduleRepeating(1ms, [] {}), 0u);
    queue.shutdown();
    queue.drain();
}

// A task that may never return (an ALSA call waiting on a sound server): abandon() lets its worker
// go at once, drops what waits, and the queue's own state outlives the queue for that worker,
// which ends on its own once the task returns. An idle concurrent worker is joined as usual.
// Dropped means released at once: a task kept in the state the let-go worker still holds would
// keep what it captured (a screen's model, a device) alive until that worker ends, if ever.
TEST(WorkQueue, abandonLetsABusyWorkerGoAndDropsWhatWaits) {
    auto ran = std::make_shared<std::atomic<int>>(0);
    auto release = std::make_shared<std::promise<void>>();
    auto finished = std::make_shared<std::promise<void>>();
    std::promise<void> started;
    std::weak_ptr<int> waitingHeld;
    {
        WorkQueue queue("test.abandon", WorkQueue::Kind::concurrent, 2);
        queue.submit([ran, gate = release->get_future().share(), finished, &started] {
            started.set_value();
            gate.wait();
            ++*ran;
            finished->set_value();
        });
        ASSERT_EQ(started.get_future().wait_for(test::hangLimit()), std::future_status::ready);
        auto held = std::make_shared<int>(0);
        waitingHeld = held;
        queue.submitAfter(1h, [ran, held = std::move(held)] { ++*ran; });
        queue.abandon();  // a join would wait here for ever
        EXPECT_TRUE(waitingHeld.expired()) << "the waiting task was kept, not dropped";
        EXPECT_FALSE(queue.submit([ran] { ++*ran; }));
    }
    // The process knows a worker is still out there (its exit must not run beside it) until the
    // worker has ended.
    EXPECT_FALSE(WorkQueue::waitForLetGoWorkers(0ms));
    release->set_value();
    ASSERT_EQ(finished->get_future().wait_for(test::hangLimit()), std::future_status::ready);
    EXPECT_EQ(ran->load(), 1);
    EXPECT_TRUE(WorkQueue::waitForLetGoWorkers(test::hangLimit()));
}
