#include "library/LibraryStore.h"
#include "CollectionTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kova {
namespace {

// Editors on several threads saving over the same version: the check and the write happen in
// one transaction, so exactly one save wins and every other one is told of the conflict.
TEST(LibraryStoreScriptsThreads, concurrentSavesWithOneTokenLetExactlyOneWin) {
    test::CollectionLibrary lib;
    const ScriptRecord original = lib.store->createScript("Shared", "v1");
    constexpr int editors = 6;
    std::atomic<int> wins{0};
    std::atomic<int> conflicts{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < editors; ++i) {
        threads.emplace_back([&, i] {
            try {
                lib.store->saveScript(original.id, "from editor " + std::to_string(i), original.updatedAt);
                wins.fetch_add(1);
            } catch (const LibraryError& e) {
                if (e.kind() == LibraryError::Kind::conflict) conflicts.fetch_add(1);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wins.load(), 1);
    EXPECT_EQ(conflicts.load(), editors - 1);
    EXPECT_EQ(lib.store->scriptVersions(original.id).size(), 2u);
}

}  // namespace
}  // namespace kova
