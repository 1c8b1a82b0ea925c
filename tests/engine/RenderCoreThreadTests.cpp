/*
 * Stress-tests a render core by cycling forty tracks through four decks while another thread
 * drains notices and reads state. The main thread pushes events, raises a done flag, then joins
 * both workers before comparing the release count with the number of tracks lent.
 */
#include "engine/RenderCore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "dsp/EffectFactory.h"
#include "engine/EngineTestAudio.h"
#include "support/HangLimit.h"

namespace kova {
namespace {

// The render thread, a control thread sending events and lending buffers, and a thread reading
// the snapshots and taking the notices, all at once: every lent buffer comes back exactly once
// and is freed only after that.
TEST(RenderCoreThreads, controlRenderAndNoticeThreadsShareOnlyQueuesAndCells) {
    RenderCore core(48000);
    std::vector<std::unique_ptr<TrackBuffer>> tracks;
    for (int i = 0; i < 40; ++i) tracks.push_back(test::rampTrack(2000 + i, 48000));
    std::atomic<bool> done{false};
    std::atomic<int> released{0};

    std::thread render([&] {
        std::vector<float> l(256), r(256);
        float* ch[2] = {l.data(), r.data()};
        while (!done.load(std::memory_order_acquire)) core.render(256, ch, 2);
        for (int i = 0; i < 8; ++i) core.render(256, ch, 2);  // take the last events
    });
    std::thread service([&] {
        const auto deadline = std::chrono::steady_clock::now() + test::hangLimit();
        // Needs both the flag and all 40 releases to finish; the deadline turns a lost notice into
        // a failed count instead of a hang.
        while ((!done.load(std::memory_order_acquire) || released.load() < 40) &&
               std::chrono::steady_clock::now() < deadline) {
            while (auto n = core.notices().pop()) {
                if (n->kind == static_cast<std::uint16_t>(RenderNotice::Kind::trackReleased)) released.fetch_add(1);
            }
            const auto decks = core.deckStates().read();
            const auto engine = core.engineState().read();
            EXPECT_GE(engine[0].sampleTime, 0);
            // The longest track is made with 2000 + 39 = 2039.
            EXPECT_LE(decks[0].position, 2040.0);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 40; ++i) {
        ControlEvent load = ControlEvent::make(EventKind::setTrack, i % 4);
        load.pointer = tracks[static_cast<std::size_t>(i)].get();
        while (!core.events().push(load)) std::this_thread::yield();
        // These two pushes are not retried on a full queue, since the release count depends only
        // on setTrack.
        core.events().push(ControlEvent::make(EventKind::play, i % 4));
        core.events().push(ControlEvent::make(EventKind::rate, i % 4, 1.0 + 0.01 * i));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Tracks 36 to 39 have no successor to replace them, so a setTrack without a pointer must
    // release them.
    for (int d = 0; d < 4; ++d) {
        ControlEvent unload = ControlEvent::make(EventKind::setTrack, d);
        while (!core.events().push(unload)) std::this_thread::yield();
    }
    // Set after the last push, so the render thread's eight extra passes come after every event is
    // queued.
    done.store(true, std::memory_order_release);
    render.join();
    service.join();
    EXPECT_EQ(released.load(), 40);
}

}  // namespace
}  // namespace kova
