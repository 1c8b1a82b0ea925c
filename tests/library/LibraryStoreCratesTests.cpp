/*
 * Pins down how the store keeps crates: naming, ordering, membership, deletion and the JSON form.
 * Each store test starts from its own CollectionLibrary, acts through the store's calls and reads
 * the result back with crates() or crateIDs(). Where those calls cannot set up or show a state, it
 * goes to the tables with SQL. Failed calls are checked for the exact error and for leaving the
 * data as it was.
 */
#include "library/LibraryStore.h"
#include "CollectionTestSupport.h"

#include <gtest/gtest.h>

namespace kova {
namespace {

using test::CollectionLibrary;
using test::libraryErrorOf;

TEST(LibraryStoreCrates, namesAreTrimmedAndBlankNamesChangeNothing) {
    CollectionLibrary lib;
    const Crate crate = lib.store->createCrate(" \t Warm up \n");
    EXPECT_EQ(crate, (Crate{crate.id, "Warm up", 0, 0}));
    EXPECT_EQ(lib.store->crates(), std::vector<Crate>{crate});

    // Taken after the create, so any row written by the failing calls below would make the later
    // comparison differ.
    const std::uint64_t changes = lib.store->changeCount();
    // The last name ends in the UTF-8 bytes of U+2003, an em space, so trimming has to know
    // Unicode spaces and not just ASCII ones.
    for (const char* blank : {"", "   ", "\n\t\xE2\x80\x83"}) {
        EXPECT_EQ(libraryErrorOf([&] { lib.store->createCrate(blank); }),
                  LibraryError::invalidArgument("a crate needs a name"));
        EXPECT_EQ(libraryErrorOf([&] { lib.store->renameCrate(crate.id, blank); }),
                  LibraryError::invalidArgument("a crate needs a name"));
    }
    EXPECT_EQ(lib.store->changeCount(), changes) << "a blank name must fail before any write";
    EXPECT_EQ(lib.store->crates(), std::vector<Crate>{crate});

    lib.store->renameCrate(crate.id, "Warm up");  // the same name counts as a change of one row
    EXPECT_EQ(libraryErrorOf([&] { lib.store->renameCrate(999, "x"); }), LibraryError::notFound("crate 999"));
    // Unlike renaming, deleting an unknown crate is silent; a throw here would fail the test.
    lib.store->deleteCrate(999);
}

TEST(LibraryStoreCrates, newCratesGoAfterTheHighestIndexAndTiesListById) {
    CollectionLibrary lib;
    const Crate a = lib.store->createCrate("A");
    const Crate b = lib.store->createCrate("A");  // names need not be unique
    EXPECT_EQ(a.sortIndex, 0);
    EXPECT_EQ(b.sortIndex, 1);
    lib.store->setCrateOrder({b.id});  // b to 0: a tie with a
    std::vector<Crate> listed = lib.store->crates();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, a.id);
    EXPECT_EQ(listed[1].id, b.id);

    // Leaves a gap in the indexes: the next crate must get 5 + 1 = 6, where counting the two
    // crates would give 2.
    lib.exec("UPDATE crates SET sort_index = 5 WHERE id = " + std::to_string(b.id));
    EXPECT_EQ(lib.store->createCrate("C").sortIndex, 6);
}

TEST(LibraryStoreCrates, orderGivesListedCratesTheirPositionsOnly) {
    CollectionLibrary lib;
    const Crate c1 = lib.store->createCrate("one");
    const Crate c2 = lib.store->createCrate("two");
    const Crate c3 = lib.store->createCrate("three");
    // Unknown ids are ignored; a repeated id ends at its last position; c2 keeps its index 1.
    lib.store->setCrateOrder({c3.id, 12345, c1.id, c3.id});
    std::vector<std::pair<std::int64_t, int>> order;
    for (const Crate& c : lib.store->crates()) order.emplace_back(c.id, c.sortIndex);
    // The list hands out c3 = 0, 12345 = 1, c1 = 2, c3 = 3. The unknown id still uses up position
    // 1, so c1 gets 2 and not 1.
    EXPECT_EQ(order, (std::vector<std::pair<std::int64_t, int>>{{c2.id, 1}, {c1.id, 2}, {c3.id, 3}}));
}

TEST(LibraryStoreCrates, membershipIsASetAndABadTrackRollsTheWholeCallBack) {
    CollectionLibrary lib;
    const auto tracks = lib.addTracks(3);
    const Crate crate = lib.store->createCrate("Set");

    lib.store->addTracksToCrate({tracks[0], tracks[0]}, crate.id);
    lib.store->addTracksToCrate({tracks[0]}, crate.id);
    EXPECT_EQ(lib.store->crates().front().trackCount, 1);

    // tracks[1] is valid and comes before the bad id, so a count still at 1 shows that its
    // insertion was undone.
    EXPECT_EQ(libraryErrorOf([&] { lib.store->addTracksToCrate({tracks[1], 424242, tracks[2]}, crate.id); }),
              LibraryError::notFound("track"));
    EXPECT_EQ(lib.store->crates().front().trackCount, 1) << "tracks added before the bad one stay out";

    // The crate is checked even when there are no tracks to add.
    EXPECT_EQ(libraryErrorOf([&] { lib.store->addTracksToCrate({}, 77); }), LibraryError::notFound("crate 77"));

    // Removal is lenient where adding is strict: an unknown track or crate is passed over without
    // an error.
    lib.store->removeTracksFromCrate({tracks[0], 999}, crate.id);
    lib.store->removeTracksFromCrate({tracks[0]}, 999);
    EXPECT_EQ(lib.store->crates().front().trackCount, 0);
}

TEST(LibraryStoreCrates, deletionsCascadeOneWayOnly) {
    CollectionLibrary lib;
    const auto tracks = lib.addTracks(2);
    const Crate high = lib.store->createCrate("high");
    const Crate low = lib.store->createCrate("low");
    lib.store->setCrateOrder({high.id, low.id});
    // Now low has index 0 and high 1, the reverse of their id order, so the check below can tell
    // the two orders apart.
    lib.store->setCrateOrder({low.id, high.id});
    lib.store->addTracksToCrate(tracks, high.id);
    lib.store->addTracksToCrate({tracks[0]}, low.id);

    EXPECT_EQ(lib.store->crateIDs(tracks[0]), (std::vector<std::int64_t>{high.id, low.id}))
        << "ascending ids, not sidebar order";

    lib.store->removeTracks(std::vector<std::int64_t>{tracks[0]});
    EXPECT_TRUE(lib.store->crateIDs(tracks[0]).empty());
    // The last crate listed is high, which keeps only tracks[1].
    EXPECT_EQ(lib.store->crates().back().trackCount, 1);

    lib.store->deleteCrate(high.id);
    EXPECT_TRUE(lib.store->track(tracks[1]).has_value()) << "deleting a crate keeps its tracks";
    EXPECT_TRUE(lib.store->crateIDs(tracks[1]).empty());
    // Counts the raw rows, since a membership left without its crate or track might not show
    // through the store's own calls.
    EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM crate_tracks"), 0);
}

TEST(LibraryStoreCrates, jsonFormIsStrict) {
    const Crate crate{7, "Peak", 2, 31};
    const nlohmann::json j = crate;
    EXPECT_EQ(j, nlohmann::json::parse(R"({"id":7,"name":"Peak","sortIndex":2,"trackCount":31})"));
    EXPECT_EQ(j.get<Crate>(), crate);
    // One key missing, one fraction, one string for a number. The fraction needs a check of its
    // own, as nlohmann's plain conversion to an integer would turn 2.5 into 2.
    for (const char* bad : {R"({"id":7,"name":"Peak","sortIndex":2})",
                            R"({"id":7,"name":"Peak","sortIndex":2.5,"trackCount":31})",
                            R"({"id":"7","name":"Peak","sortIndex":2,"trackCount":31})"})
        EXPECT_ANY_THROW(nlohmann::json::parse(bad).get<Crate>()) << bad;
}

}  // namespace
}  // namespace kova
