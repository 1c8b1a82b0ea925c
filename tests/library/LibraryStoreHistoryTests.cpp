/*
 * Checks the play history against in-memory stores: recording plays, grouping them in sessions,
 * listing them and deleting them. A play both adds a history entry and raises the track's own
 * counter, and the tests follow the two separately, because deleting history leaves the counter
 * alone. Dates are small fixed values, so order and ties are known in advance.
 */
#include <gtest/gtest.h>

#include "LibraryTestSupport.h"
#include "library/LibraryStore.h"

namespace kova {
namespace {

using test::makeTrack;

// Keeps the order of the entries, so comparing the result checks the sorting too.
std::vector<std::int64_t> ids(const std::vector<HistoryEntry>& entries) {
    std::vector<std::int64_t> out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
}

TEST(LibraryHistory, playsAreCountedAndListedNewestFirst) {
    LibraryStore store(LibraryStore::InMemory{});
    const auto track = store.upsertTrack(makeTrack("/a.mp3")).id;
    const auto session = store.beginSession("", LibraryDate{100});
    EXPECT_EQ(session.entryCount, 0);
    EXPECT_FALSE(session.endedAt.has_value());

    const auto p1 = store.recordPlay(track, "A", session.id, LibraryDate{300});
    // Recorded second but dated earliest, so it must be listed last; p1 and p3 share 300, and the
    // higher id, p3, comes first.
    const auto p2 = store.recordPlay(track, "B", std::nullopt, LibraryDate{200});
    const auto p3 = store.recordPlay(track, "C", session.id, LibraryDate{300});
    EXPECT_EQ(store.track(track)->playCount, 3);
    EXPECT_EQ(store.track(track)->lastPlayed, LibraryDate{300});

    EXPECT_EQ(ids(store.history(std::nullopt, std::nullopt)), (std::vector<std::int64_t>{p3.id, p1.id, p2.id}));
    EXPECT_EQ(ids(store.history(session.id, 1)), std::vector<std::int64_t>{p3.id});
    // A limit of 0 means no entries, while nullopt means no limit. An unknown session gives an
    // empty list and no error.
    EXPECT_TRUE(store.history(std::nullopt, 0).empty());
    EXPECT_TRUE(store.history(4242, std::nullopt).empty());
    EXPECT_EQ(store.history(std::nullopt, std::nullopt).back(), p2);

    const auto later = store.beginSession("late", LibraryDate{100});
    const auto listed = store.sessions();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, later.id);  // same start: higher id first
    // Only p1 and p3 count here, as p2 was recorded without a session.
    EXPECT_EQ(listed[1].entryCount, 2);

    store.endSession(session.id, LibraryDate{400});
    // Ending a session again is allowed and replaces the earlier end date.
    store.endSession(session.id, LibraryDate{500});
    EXPECT_EQ(store.sessions()[1].endedAt, LibraryDate{500});
}

TEST(LibraryHistory, unknownIdsFailWithoutChangingCounts) {
    LibraryStore store(LibraryStore::InMemory{});
    const auto track = store.upsertTrack(makeTrack("/a.mp3")).id;
    auto errorOf = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const LibraryError& e) {
            return e;
        }
        // Reached only when the call did not throw; it differs from the notFound errors expected
        // below, so a missing failure shows up as a mismatch.
        return LibraryError::cancelled();
    };
    EXPECT_EQ(errorOf([&] { store.recordPlay(99, "A", std::nullopt, LibraryDate{1}); }),
              LibraryError::notFound("track 99"));
    // The track exists here, so a counter raised before the session was found missing would show
    // in the playCount check below.
    EXPECT_EQ(errorOf([&] { store.recordPlay(track, "A", 77, LibraryDate{1}); }),
              LibraryError::notFound("session 77"));
    EXPECT_EQ(errorOf([&] { store.endSession(77, LibraryDate{1}); }), LibraryError::notFound("session 77"));
    EXPECT_EQ(store.track(track)->playCount, 0);
    EXPECT_TRUE(store.history(std::nullopt, std::nullopt).empty());
}

TEST(LibraryHistory, deletingSessionsAndTracksRemovesPlaysOnly) {
    LibraryStore store(LibraryStore::InMemory{});
    const auto a = store.upsertTrack(makeTrack("/a.mp3")).id;
    const auto b = store.upsertTrack(makeTrack("/b.mp3")).id;
    const auto s1 = store.beginSession("one", LibraryDate{1});
    const auto s2 = store.beginSession("two", LibraryDate{2});
    store.recordPlay(a, "A", s1.id, LibraryDate{3});
    store.recordPlay(b, "A", s2.id, LibraryDate{4});
    store.recordPlay(a, "A", s2.id, LibraryDate{5});

    // Takes the first play of a with it: two of three entries remain, yet the playCount of a stays
    // 2.
    store.deleteSession(s1.id);
    store.deleteSession(999);
    EXPECT_EQ(store.history(std::nullopt, std::nullopt).size(), 2u);
    EXPECT_EQ(store.track(a)->playCount, 2);

    // Removing b also drops its play from s2, which leaves that session with the one play of a.
    store.removeTracks({b});
    EXPECT_EQ(store.sessions().front().entryCount, 1);

    // Clears the sessions along with the plays, but not the counters on the tracks.
    store.clearHistory();
    EXPECT_TRUE(store.sessions().empty());
    EXPECT_TRUE(store.history(std::nullopt, std::nullopt).empty());
    EXPECT_EQ(store.track(a)->playCount, 2);
}

}  // namespace
}  // namespace kova
