#include "engine/SnapshotCell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/RenderState.h"

namespace kova {
namespace {

TEST(SnapshotCell, readBeforeAnyWriteGivesTheInitialElements) {
    DeckRenderState initial;
    initial.rate = 1;
    SnapshotCell<DeckRenderState> cell(4, initial);
    const auto v = cell.read();
    ASSERT_EQ(v.size(), 4u);
    for (const auto& d : v) {
        EXPECT_EQ(d.rate, 1.0);
        EXPECT_EQ(d.position, 0.0);
        EXPECT_FALSE(d.playing);
    }
    EngineRenderState e;
    e.sampleTime = 77;
    SnapshotCell<EngineRenderState> engine(1, EngineRenderState{});
    engine.write(&e);
    EXPECT_EQ(engine.read()[0].sampleTime, 77);
}

// Every field of every element of one version derives from the same counter, so a mixture of
// two writes shows up as disagreeing fields.
TEST(SnapshotCell, concurrentReadersNeverSeeATornWrite) {
    SnapshotCell<DeckRenderState> cell(4, DeckRenderState{});
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> torn{0}, reads{0};
    std::thread writer([&] {
        DeckRenderState v[4];
        // Keeps writing until the readers have read a while, so a reader the scheduler starts
        // late still checks versions written while it reads.
        for (std::int64_t k = 1; k <= 200000 || reads.load() < 1000; ++k) {
            for (int d = 0; d < 4; ++d) {
                v[d].position = double(k);
                v[d].rate = double(k) * 2;
                v[d].loopStart = double(k) + d;
                v[d].loopEnd = double(k) * 3;
                v[d].peak = static_cast<float>(k % 1000);
                v[d].playing = (k & 1) != 0;
            }
            cell.write(v);
        }
        stop.store(true);
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            DeckRenderState out[4];
            while (!stop.load()) {
                cell.read(out);
                const double k = out[0].position;
                for (int d = 0; d < 4; ++d) {
                    const bool ok = out[d].position == k && out[d].rate == 2 * k && out[d].loopStart == k + d &&
                                    out[d].loopEnd == 3 * k &&
                                    out[d].peak == static_cast<float>(static_cast<std::int64_t>(k) % 1000) &&
                                    out[d].playing == ((static_cast<std::int64_t>(k) & 1) != 0);
                    if (!ok && k != 0) torn.fetch_add(1);
                }
                reads.fetch_add(1);
            }
        });
    }
    writer.join();
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace kova
