#include "engine/DJEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/EngineTestAudio.h"

namespace kova {
namespace {

// Control operations from several threads while another thread renders offline and runs the
// service step: every producer goes through the engine lock, so the render core's queue keeps a
// single producer at a time, and every lent object is handed back and freed.
TEST(DJEngineThreads, controlOperationsFromManyThreadsWhileRendering) {
    DJEngine engine(EngineConfiguration{48000, 256, std::nullopt});
    std::atomic<bool> done{false};
    std::atomic<int> events{0};
    engine.setOnEvent([&](const EngineEvent&) { events.fetch_add(1); });

    std::thread renderer([&] {
        while (!done.load()) engine.renderOffline(512, 2);
    });
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 30; ++i) {
                const int deck = (t + i) % 4;
                auto buffer = std::shared_ptr<TrackBuffer>(
                    test::makeTrack(4800, 48000, test::sine(220, 220, 48000)).release());
                LoadedTrack info;
                info.sampleRate = 48000;
                info.duration = 0.1;
                info.grid = BeatGrid{120, 0, 0};
                engine.pause(deck);
                engine.load(deck, buffer, info);
                engine.play(deck);
                engine.seek(deck, 0.01 * i);
                engine.jump(deck, 1);
                const int slot = engine.insertEffect(i % 2 ? EffectKind::delay : EffectKind::echo, t == 2 ? std::nullopt : std::optional<int>(t));
                engine.setEffectMix(t == 2 ? std::nullopt : std::optional<int>(t), slot, 0.5f);
                engine.set(ParamAddress::deckParam(deck, "sync"), Value::boolean(i % 3 == 0));
                (void)engine.deckStatus(deck);
                (void)engine.rackStatus(std::nullopt);
                (void)engine.clock();
                if (i % 7 == 0) engine.bypassAllEffects();
                if (i % 5 == 0) engine.removeEffect(t == 2 ? std::nullopt : std::optional<int>(t), 0);
            }
        });
    }
    for (auto& c : callers) c.join();
    for (int d = 0; d < 4; ++d) {
        engine.pause(d);
        engine.unload(d);
    }
    for (int r = 0; r < 3; ++r) engine.applyChain(EffectChain{"", {}}, r == 2 ? std::nullopt : std::optional<int>(r));
    engine.renderOffline(2048, 2);  // lets the render side hand everything back
    done.store(true);
    renderer.join();
    engine.renderOffline(512, 2);
    EXPECT_EQ(engine.retainedCount(), 0u);
    EXPECT_EQ(engine.droppedControlEvents(), 0);
    EXPECT_GT(events.load(), 0);
}

}  // namespace
}  // namespace kova
