/*
 * Runs the store's playlist operations on small playlists of single-letter tracks and compares the
 * order they leave as a string. LetterPlaylist builds a library, fills the playlist and reads it
 * back; its order() also checks the stored numbering, so comparing an order checks both. The
 * tables of examples build a new playlist for each case, because an operation changes the one it
 * is given. Refused calls are compared with the exact error expected. The sidebar test uses a
 * CollectionLibrary directly, since it concerns the order of playlists, not of entries.
 */
#include "library/LibraryStore.h"
#include "CollectionTestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace kova {
namespace {

using test::CollectionLibrary;
using test::libraryErrorOf;

// A playlist whose entries are the tracks named by single letters, with helpers that show the
// order as letters and check that the stored positions are dense.
struct LetterPlaylist {
    // Must stay declared before `playlist`, whose initializer calls the store: members are
    // initialised in declaration order.
    CollectionLibrary lib;
    std::map<std::int64_t, std::string> letterOf;
    std::map<char, std::int64_t> trackOf;
    std::int64_t playlist = lib.store->createPlaylist("P").id;

    explicit LetterPlaylist(const std::string& letters) {
        // Every letter becomes a track, whether or not the playlist lists it, so a test can add x
        // or y later.
        for (char c : std::string("abcdefghxyz")) {
            const std::int64_t id = lib.addTrack(std::string(1, c));
            letterOf[id] = std::string(1, c);
            trackOf[c] = id;
        }
        lib.store->setPlaylistTracks(playlist, ids(letters));
    }

    // Keeps order and repeats, so "aa" names one track twice; at() throws for a letter that has no
    // track.
    std::vector<std::int64_t> ids(const std::string& letters) {
        std::vector<std::int64_t> out;
        for (char c : letters) out.push_back(trackOf.at(c));
        return out;
    }

    // A row counts as dense when its position equals the number of rows before it, by position and
    // then id. Stored positions 0, 2, 3 count one such row against three entries, and 0, 1, 1
    // count two, so a gap and a tie both fail.
    std::string order() {
        std::string out;
        const auto entries = lib.store->playlistEntries(playlist);
        for (const auto& e : entries) out += letterOf.at(e.trackID);
        // The stored numbers, not only the reported ones, must be exactly 0 … n-1.
        const std::int64_t dense = lib.scalar(
            "SELECT COUNT(*) FROM playlist_tracks WHERE playlist_id = ? AND position = "
            "(SELECT COUNT(*) FROM playlist_tracks p2 WHERE p2.playlist_id = playlist_tracks.playlist_id "
            "AND (p2.position < playlist_tracks.position OR (p2.position = playlist_tracks.position AND p2.id < playlist_tracks.id)))",
            {SQLiteValue::integer(playlist)});
        EXPECT_EQ(dense, static_cast<std::int64_t>(entries.size())) << "positions are not dense";
        return out;
    }
};

// The target is an offset in the order before the move, and the block keeps its own order. For {1,
// 3} to 3 in "abcde", b and d come out, a and c stood before 3 and stay there, giving "acbde".
// Targets are clamped to the ends, and offsets that name no entry are ignored.
TEST(LibraryStorePlaylists, moveBlockExamples) {
    struct Case {
        std::set<std::int64_t> offsets;
        std::int64_t target;
        const char* expected;
    };
    const Case cases[] = {
        {{1, 3}, 0, "bdace"}, {{1, 3}, 2, "abdce"}, {{1, 3}, 3, "acbde"}, {{1, 3}, 5, "acebd"},
        {{1, 3}, 99, "acebd"}, {{1, 3}, -4, "bdace"}, {{-1, 3, 7}, 0, "dabce"}, {{5, 9, -2}, 0, "abcde"},
    };
    for (const auto& c : cases) {
        LetterPlaylist p("abcde");
        p.lib.store->movePlaylistEntries(p.playlist, c.offsets, c.target);
        EXPECT_EQ(p.order(), c.expected) << "target " << c.target;
    }
}

// Here `to` is the index the entry ends up at: a moved from 0 to 2 in "abcd" gives "bcad". It is
// clamped to the list.
TEST(LibraryStorePlaylists, moveOneEntryExamples) {
    struct Case {
        std::int64_t from;
        std::int64_t to;
        const char* expected;
    };
    for (const Case& c : {Case{0, 2, "bcad"}, Case{3, 0, "dabc"}, Case{1, 99, "acdb"}, Case{2, -3, "cabd"}}) {
        LetterPlaylist p("abcd");
        p.lib.store->movePlaylistEntry(p.playlist, c.from, c.to);
        EXPECT_EQ(p.order(), c.expected) << c.from << " to " << c.to;
    }
    LetterPlaylist p("abcd");
    // The source is refused rather than clamped; 4 is one past the last of four entries.
    for (std::int64_t bad : {-1, 4}) {
        EXPECT_EQ(libraryErrorOf([&] { p.lib.store->movePlaylistEntry(p.playlist, bad, 0); }),
                  LibraryError::invalidArgument("no playlist position " + std::to_string(bad)));
    }
    EXPECT_EQ(libraryErrorOf([&] { p.lib.store->movePlaylistEntry(555, 0, 1); }),
              LibraryError::invalidArgument("no playlist position 0"));
}

// The new tracks go in before the entry at `at`, in the order given; no value appends them, and
// values outside the list are clamped.
TEST(LibraryStorePlaylists, insertionPointsAndDuplicates) {
    struct Case {
        std::optional<std::int64_t> at;
        const char* expected;
    };
    for (const Case& c : {Case{std::nullopt, "abcxy"}, Case{1, "axybc"}, Case{0, "xyabc"}, Case{-5, "xyabc"},
                          Case{3, "abcxy"}, Case{40, "abcxy"}}) {
        LetterPlaylist p("abc");
        p.lib.store->addTracksToPlaylist(p.ids("xy"), p.playlist, c.at);
        EXPECT_EQ(p.order(), c.expected);
    }

    // One track may be listed twice: each listing is an entry with its own id, and trackCount
    // counts entries.
    LetterPlaylist p("aa");
    const auto entries = p.lib.store->playlistEntries(p.playlist);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_NE(entries[0].id, entries[1].id);
    EXPECT_EQ(p.lib.store->playlists().front().trackCount, 2);
    p.lib.store->setPlaylistTracks(p.playlist, {});
    EXPECT_EQ(p.order(), "");
}

TEST(LibraryStorePlaylists, constraintFailuresRollBackTheWholeCall) {
    LetterPlaylist p("abc");
    const auto before = p.lib.store->playlistEntries(p.playlist);
    // The existing track comes first in the list, so a failure on 9999 must also take back
    // whatever was done for x.
    EXPECT_EQ(libraryErrorOf([&] { p.lib.store->addTracksToPlaylist({p.trackOf['x'], 9999}, p.playlist, 0); }),
              LibraryError::notFound("track"));
    EXPECT_EQ(libraryErrorOf([&] { p.lib.store->setPlaylistTracks(p.playlist, {p.trackOf['x'], 9999}); }),
              LibraryError::notFound("track"));
    EXPECT_EQ(p.lib.store->playlistEntries(p.playlist), before) << "the delete step is undone too";

    // With no track to insert, no row could break a constraint, so the playlist itself has to be
    // looked for.
    EXPECT_EQ(libraryErrorOf([&] { p.lib.store->addTracksToPlaylist({}, 4242); }),
              LibraryError::notFound("playlist 4242"));
    EXPECT_EQ(libraryErrorOf([&] { p.lib.store->setPlaylistTracks(4242, {}); }),
              LibraryError::notFound("playlist 4242"));
    EXPECT_EQ(libraryErrorOf([&] { p.lib.store->renamePlaylist(4242, "x"); }),
              LibraryError::notFound("playlist 4242"));
    EXPECT_EQ(libraryErrorOf([&] { p.lib.store->createPlaylist(" \n"); }),
              LibraryError::invalidArgument("a playlist needs a name"));
    // Missing playlists are simply empty for the others.
    p.lib.store->removeFromPlaylist(4242, {0});
    p.lib.store->movePlaylistEntries(4242, {0}, 1);
    p.lib.store->deletePlaylist(4242);
}

TEST(LibraryStorePlaylists, removalsRenumberTheRest) {
    LetterPlaylist p("abcd");
    // Offsets refer to the order before the call: 0 and 2 take out a and c. Applied one after the
    // other they would take a and then d.
    p.lib.store->removeFromPlaylist(p.playlist, {0, 2, 17, -1});
    EXPECT_EQ(p.order(), "bd");

    LetterPlaylist q("abacab");
    // Removing by track takes out every entry of it, here all three.
    q.lib.store->removeTracksFromPlaylist(q.ids("a"), q.playlist);
    EXPECT_EQ(q.order(), "bcb");
}

TEST(LibraryStorePlaylists, aDeletedTrackLeavesAGapThatTheNextChangeCloses) {
    LetterPlaylist p("abcd");
    p.lib.store->removeTracks(std::vector<std::int64_t>{p.trackOf['b']});
    // Read without order(), whose density check would fail on the positions 0, 2, 3 now stored.
    const auto entries = p.lib.store->playlistEntries(p.playlist);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].position, 2) << "reported positions are indexes, whatever is stored";
    EXPECT_EQ(p.lib.scalar("SELECT MAX(position) FROM playlist_tracks"), 3);
    // Adding nothing still renumbers the entries.
    p.lib.store->addTracksToPlaylist({}, p.playlist);
    EXPECT_EQ(p.order(), "acd");
}

TEST(LibraryStorePlaylists, sidebarOrderSkipsNoGapsAndTiesListById) {
    CollectionLibrary lib;
    const Playlist a = lib.store->createPlaylist("same");
    const Playlist b = lib.store->createPlaylist("same");
    lib.exec("UPDATE playlists SET sort_index = 9 WHERE id = " + std::to_string(b.id));
    const Playlist c = lib.store->createPlaylist("next");
    // One past the highest index in use, 9, not the number of playlists.
    EXPECT_EQ(c.sortIndex, 10);
    // Numbers only the playlists named: c gets 0 and a gets 1, then the next call gives b 0 and
    // leaves those two alone.
    lib.store->setPlaylistOrder({c.id, a.id});
    lib.store->setPlaylistOrder({b.id});
    std::vector<std::int64_t> ids;
    for (const auto& pl : lib.store->playlists()) ids.push_back(pl.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{b.id, c.id, a.id}));  // b and c tie at 0
}

}  // namespace
}  // namespace kova
