/*
 * Checks that a table of shared objects keeps each one alive by counting lends per address, and
 * drops its hold when the last lend is returned or cancelled.
 */
#include "engine/RetainedTable.h"

#include <gtest/gtest.h>

#include <memory>

namespace kova {
namespace {

// Counts live instances through an outside int, so destruction can be observed.
struct Tracked {
    explicit Tracked(int* alive) : alive(alive) { ++*alive; }
    ~Tracked() { --*alive; }
    int* alive;
};

TEST(RetainedTable, objectLentTwiceLivesUntilBothLendsComeBack) {
    int alive = 0;
    RetainedTable table;
    void* address = nullptr;
    {
        auto object = std::make_shared<Tracked>(&alive);
        address = table.lend(object);
        EXPECT_EQ(table.lend(object), address);  // the same buffer on a second deck
    }
    // The caller's pointer is gone here, so only the table keeps the object alive.
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(table.lends(address), 2);
    EXPECT_TRUE(table.handBack(address));
    EXPECT_EQ(alive, 1);  // still reachable from the other deck
    EXPECT_TRUE(table.handBack(address));
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(table.size(), 0u);
}

TEST(RetainedTable, strayAndEmptyAddressesChangeNothing) {
    int alive = 0;
    RetainedTable table;
    auto object = std::make_shared<Tracked>(&alive);
    void* address = table.lend(object);
    int other = 0;
    EXPECT_FALSE(table.handBack(nullptr));
    EXPECT_FALSE(table.handBack(&other));
    EXPECT_EQ(table.lend(nullptr), nullptr);
    EXPECT_EQ(table.lends(address), 1);
    // Cancelling the only lend removes the entry, just as handing it back would.
    EXPECT_TRUE(table.cancelLend(address));
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(alive, 1);  // the caller still holds it
}

}  // namespace
}  // namespace kova
