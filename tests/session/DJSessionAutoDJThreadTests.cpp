// The Auto DJ run under concurrent callers: the timer's ticks on their own queue, direct ticks,
// the screen's start, stop, settings and status polling, and rendering, all at once.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "SessionTestSupport.h"

#include "session/AutomationHost.h"

namespace kova {
namespace {

using test::SessionRig;
using test::waitUntil;

Track analysed(SessionRig& rig, const std::string& title, double seconds) {
    Track t = rig.addTrack(title, seconds, 120);
    AnalysisResult r = AnalysisResult::empty();
    r.duration = seconds;
    r.grid = BeatGrid{120, 0, 0};
    return rig.library().setAnalysis(t.id, DJSession::trackAnalysis(r));
}

}  // namespace

TEST(DJSessionAutoDJThread, startsStopsTicksAndRendersConcurrently) {
    SessionRig rig;
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(analysed(rig, "T" + std::to_string(i), 8).id);
    DJSession& s = *rig.session;
    AutoDJSettings settings;
    settings.style = AutoDJStyle::cut;  // lead 8 s: every start is due for a transition at once
    s.setAutoDJConfiguration(settings);
    std::atomic<int> changes{0};
    s.setOnChange([&] { ++changes; });

    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done) s.autoDJTick();
    });
    std::thread renderer([&] {
        while (!done) s.host().renderOffline(512);
    });
    for (int round = 0; round < 20; ++round) {
        s.startAutoDJ(ids);
        settings.bars = round % 5;
        s.setAutoDJConfiguration(settings);
        for (int i = 0; i < 10; ++i) (void)s.autoDJStatus();
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        if (round % 3 == 0) s.stopAutoDJ("Off");
        if (round % 4 == 0) s.engine().pause(0);
    }
    done = true;
    ticker.join();
    renderer.join();
    s.stopAutoDJ("Off");
    EXPECT_FALSE(s.autoDJStatus().enabled);
    EXPECT_GT(changes.load(), 0);
    // Nothing the run started is left driving the decks.
    ASSERT_TRUE(waitUntil([&] { return s.loadProgress().empty(); }));
    for (const auto& run : s.host().activeRuns()) EXPECT_NE(run.origin, "auto-dj");
}

}  // namespace kova
