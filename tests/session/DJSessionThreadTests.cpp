/*
 * Runs a session's loads, playback, analysis and state reads at the same time, to bring out races
 * and deadlocks between them. It checks little about values: what counts is that the work finishes
 * and shutdown returns.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "SessionTestSupport.h"

namespace kova {
namespace {

using test::SessionRig;
using test::waitUntil;

// Loads of every deck, plays from another thread, the analysis pass, grid and cue writes and
// readers of the session's state all at once; then an orderly shutdown.
TEST(DJSessionThreads, loadsPlaysAndAnalysisRunSideBySide) {
    SessionRig rig;
    std::vector<Track> tracks;
    for (int i = 0; i < 4; ++i) tracks.push_back(rig.addTrack("Track " + std::to_string(i), 2));
    std::atomic<int> changes{0};
    // The callback reads the session's state from inside a notification. If the session sent it
    // while holding a lock that these reads need, the test would hang.
    rig.session->setOnChange([&] {
        ++changes;
        (void)rig.session->loadProgress();
        (void)rig.session->analysisProgress();
    });
    std::atomic<int> completed{0};
    rig.session->analyzePending();
    for (int deck = 0; deck < 4; ++deck) {
        rig.session->load(tracks[static_cast<std::size_t>(deck)].id, deck,
                          [&](const DJSession::LoadResult&) { ++completed; });
    }
    std::thread player([&] {
        for (int round = 0; round < 50; ++round) {
            for (int deck = 0; deck < 4; ++deck) {
                // The result is ignored because the deck may still be waiting for its load.
                rig.session->engine().play(deck);
                rig.session->engine().pause(deck);
            }
            rig.session->persistCues(round % 4);
        }
    });
    std::thread reader([&] {
        for (int round = 0; round < 200; ++round) {
            (void)rig.session->trackIDOnDeck(round % 4);
            (void)rig.session->lastError();
            (void)rig.session->autoDJStatus();
        }
    });
    player.join();
    reader.join();
    // The completions write to a local counter, so all four must have arrived before the test
    // ends.
    ASSERT_TRUE(waitUntil([&] { return completed.load() == 4; }));
    rig.session->setGrid(0, BeatGrid{120, 0, 0});
    ASSERT_TRUE(waitUntil([&] { return !rig.session->analysisProgress().has_value(); }));
    rig.session->shutdown();
    EXPECT_GT(changes.load(), 0);
}

}  // namespace
}  // namespace kova
