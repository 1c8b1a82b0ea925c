#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/LibraryStore.h"
#include "library/TrackIDBits.h"

namespace kova {
namespace {

using V = SQLiteValue;

// What id_bits gives for the ids a statement selects, the set of `most` / 8 + 1 bytes; none for NULL.
std::optional<std::vector<std::uint8_t>> gathered(LibraryStore& store, const std::string& values, V most) {
    std::optional<std::vector<std::uint8_t>> bits;
    store.write([&](SQLiteDatabase& db) {
        db.forEachRow("WITH listed(id) AS (" + values + ") SELECT id_bits(id, ?) FROM listed", {most},
                      [&](const SQLiteRow& row) { bits = row.optionalData(0); });
    });
    return bits;
}

// The aggregate gathers every id once, in any order and with repeats, into bits that in_id_set
// reads back; no row gives the empty set; an id the set cannot hold (negative, past `most`, not an
// integer) or a `most` past the largest set gives NULL, which tells the caller to list the ids
// row by row instead.
TEST(TrackIDBits, theAggregateGathersTheIdsAStatementSelects) {
    LibraryStore store{LibraryStore::InMemory{}};
    struct Case {
        const char* values;
        V most;
        std::optional<std::vector<std::int64_t>> ids;  // none: NULL
    };
    const Case cases[] = {
        {"VALUES (9), (0), (17), (9), (16)", V::integer(17), std::vector<std::int64_t>{0, 9, 16, 17}},
        {"SELECT 1 WHERE 0", V::integer(10), std::vector<std::int64_t>{}},
        {"VALUES (8)", V::integer(8), std::vector<std::int64_t>{8}},
        {"VALUES (5), (-1)", V::integer(10), std::nullopt},
        {"VALUES (5), (11)", V::integer(10), std::nullopt},
        {"VALUES (5), ('5')", V::integer(10), std::nullopt},
        {"VALUES (5), (NULL)", V::integer(10), std::nullopt},
        {"VALUES (5)", V::integer(TrackIDBits::kMostID + 1), std::nullopt},
        {"VALUES (5)", V::integer(-1), std::nullopt},
        {"VALUES (5)", V::text("10"), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto bits = gathered(store, c.values, c.most);
        ASSERT_EQ(bits.has_value(), c.ids.has_value()) << c.values;
        if (!bits) continue;
        EXPECT_EQ(TrackIDBits::ids(*bits), *c.ids) << c.values;
        if (!c.ids->empty()) {
            EXPECT_EQ(bits->size(), static_cast<std::size_t>(std::get<std::int64_t>(c.most.value) / 8 + 1)) << c.values;
            store.write([&](SQLiteDatabase& db) {
                for (std::int64_t id = -1; id <= 20; ++id) {
                    const bool in = std::find(c.ids->begin(), c.ids->end(), id) != c.ids->end();
                    EXPECT_EQ(db.scalarInt("SELECT in_id_set(?, ?)", {V::blob(*bits), V::integer(id)}), in ? 1 : 0)
                        << c.values << " id " << id;
                }
            });
        }
    }
}

// A statement stopped while the aggregate gathers leaves the connection as it was: the next
// statement gathers anew.
TEST(TrackIDBits, aGatheringStoppedHalfWayLeavesNothingBehind) {
    LibraryStore store{LibraryStore::InMemory{}};
    const std::string many = "WITH RECURSIVE n(id) AS (SELECT 1 UNION ALL SELECT id + 1 FROM n WHERE id < 200000) "
                             "SELECT id FROM n";
    store.write([&](SQLiteDatabase& db) {
        int asked = 0;
        EXPECT_FALSE(db.runInterruptible([&] { return ++asked > 3; }, [&] {
            db.forEachRow("WITH listed(id) AS (" + many + ") SELECT id_bits(id, 200000) FROM listed", {},
                          [](const SQLiteRow&) {});
        }));
    });
    const auto bits = gathered(store, many, V::integer(200000));
    ASSERT_TRUE(bits);
    EXPECT_EQ(TrackIDBits::count(*bits), 200000);
}

// The sets' own arithmetic: ids out in order, a set of ids (none past the largest), the shared ids.
TEST(TrackIDBits, setsGiveTheirIdsInOrderAndShareThem) {
    const std::vector<std::int64_t> ids{0, 1, 7, 8, 63, 64, 65, 127, 1000};
    const auto bits = TrackIDBits::bitsOf(ids);
    ASSERT_TRUE(bits);
    EXPECT_EQ(bits->size(), 126U);
    EXPECT_EQ(TrackIDBits::ids(*bits), ids);
    EXPECT_EQ(TrackIDBits::count(*bits), 9);
    EXPECT_EQ(TrackIDBits::bitsOf({}), std::vector<std::uint8_t>{});
    EXPECT_EQ(TrackIDBits::bitsOf({3, -1}), std::nullopt);
    EXPECT_EQ(TrackIDBits::bitsOf({TrackIDBits::kMostID + 1}), std::nullopt);
    const auto other = TrackIDBits::bitsOf({1, 8, 9, 64, 2000});
    ASSERT_TRUE(other);
    EXPECT_EQ(TrackIDBits::ids(TrackIDBits::shared(*bits, *other)), (std::vector<std::int64_t>{1, 8, 64}));
}

}  // namespace
}  // namespace kova
