#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "LibraryTestSupport.h"
#include "library/FreeAside.h"
#include "features/library/table/LibraryDrag.h"
#include "features/library/table/LibraryTableModel.h"
#include "features/library/table/LibraryTrackTable.h"
#include "shell/SettingsStore.h"
#include "support/Gate.h"
#include "support/TempDir.h"

namespace kova {
namespace {

using Outcome = LibraryController::ReloadOutcome;

// A launch option: only the command line lays the library out compact; a stored value of the
// same name, in the data folder's store or the standard one, never does.
TEST(LibraryCompactDefault, onlyTheCommandLineCounts) {
    test::TempDir dir;
    SettingsStore defaults(dir / "settings.json");
    struct Case {
        std::vector<std::string> arguments;
        std::optional<bool> stored;
        bool compact;
    };
    const std::vector<Case> cases = {
        {{"kova-dj"}, std::nullopt, false},
        {{"kova-dj"}, true, false},
        {{"kova-dj", "-KOVALibraryCompact", "YES"}, false, true},
        {{"kova-dj", "-KOVALibraryCompact", "no"}, true, false},
        // Given twice: the last one counts.
        {{"kova-dj", "-KOVALibraryCompact", "1", "-KOVALibraryCompact", "0"}, std::nullopt, false},
        // A trailing name without a value gives nothing.
        {{"kova-dj", "-KOVALibraryCompact"}, true, false},
    };
    for (const auto& k : cases) {
        if (k.stored) defaults.set("KOVALibraryCompact", *k.stored);
        else defaults.remove("KOVALibraryCompact");
        EXPECT_EQ(LibraryController::compactDefault(LaunchOptions::fromArguments(k.arguments)), k.compact)
            << k.arguments.size() << " arguments";
    }
}

struct LibraryControllerTest : ::testing::Test {
    test::LibraryRig rig;
    LibraryController& c = *rig.controller;
    AppModel& model = *rig.model;
};

TEST_F(LibraryControllerTest, ofTwoReloadsBackToBackOnlyTheSecondIsApplied) {
    rig.addTrack("alpha");
    rig.addTrack("bravo");
    test::ReadGate gate("alp");
    std::optional<Outcome> first, second;
    c.reload(rig.shared(), TrackQuery::All{}, "alp", false, [&](Outcome o) { first = o; });
    c.reload(rig.shared(), TrackQuery::All{}, "bra", false, [&](Outcome o) { second = o; });
    // The first read is held; whatever else the pool had to do is done and applied.
    ASSERT_TRUE(gate.gate.waitArrivals());
    ASSERT_TRUE(test::applyFinishedWork(model, 1));
    EXPECT_EQ(gate.count(), 1) << "the second read began beside the first";
    EXPECT_FALSE(c.loaded());  // the second waits for the first
    gate.release();
    ASSERT_TRUE(test::waitUntil([&] { return first.has_value() && second.has_value(); }));
    EXPECT_EQ(*first, Outcome::dropped);
    EXPECT_EQ(*second, Outcome::applied);
    EXPECT_EQ(rig.titles(), std::vector<std::string>{"bravo"});
    EXPECT_EQ(c.lastQuery()->search, "bra");
    EXPECT_EQ(c.generation(), 2);
}

// Reloads made while a read runs wait; only the newest of them reads at all.
TEST_F(LibraryControllerTest, aNewerWaitingReloadReplacesAnOlderOne) {
    rig.addTrack("alpha");
    test::ReadGate gate("held");
    std::vector<std::pair<std::string, Outcome>> outcomes;
    for (const char* text : {"held", "a", "al", "alp"})
        c.reload(rig.shared(), TrackQuery::All{}, text, false,
                 [&, text](Outcome o) { outcomes.emplace_back(text, o); });
    EXPECT_EQ(outcomes, (std::vector<std::pair<std::string, Outcome>>{{"a", Outcome::dropped},
                                                                      {"al", Outcome::dropped}}));
    gate.release();
    ASSERT_TRUE(test::waitUntil([&] { return outcomes.size() == 4; }));
    EXPECT_EQ(outcomes[2], std::make_pair(std::string("held"), Outcome::dropped));
    EXPECT_EQ(outcomes[3], std::make_pair(std::string("alp"), Outcome::applied));
    EXPECT_EQ(gate.count(), 2);  // "a" and "al" never read
}

TEST_F(LibraryControllerTest, anUnchangedReloadIsSkippedUntilTheLibraryChangesOrItIsForced) {
    const auto id = rig.addTrack("alpha");
    test::ReadGate gate("never held");
    EXPECT_EQ(rig.reload(), Outcome::applied);
    EXPECT_EQ(gate.count(), 1);
    QSignalSpy rows(&c, &LibraryController::rowsChanged);
    EXPECT_EQ(rig.reload(), Outcome::skipped);
    EXPECT_EQ(gate.count(), 1);
    rig.store().setRating(id, 4);
    EXPECT_EQ(rig.reload(), Outcome::applied);
    EXPECT_EQ(gate.count(), 2);
    EXPECT_EQ(rows.count(), 1);  // the rating changed the row
    EXPECT_EQ(rig.reload(true), Outcome::applied);
    EXPECT_EQ(gate.count(), 3);
    EXPECT_EQ(rows.count(), 1);  // an unchanged result assigns nothing
}

// A read for "a" in flight, then the search field is cleared back to the shown listing: that
// reload is skipped, and the older "a" result must not land under the empty field.
TEST_F(LibraryControllerTest, aSkippedReloadDropsTheOlderReadInFlight) {
    rig.addTrack("alpha");
    rig.addTrack("bravo");
    ASSERT_EQ(rig.reload(), Outcome::applied);
    test::ReadGate gate("a");
    std::optional<Outcome> typed;
    c.reload(rig.shared(), TrackQuery::All{}, "a", false, [&](Outcome o) { typed = o; });
    EXPECT_EQ(rig.reload(), Outcome::skipped);
    gate.release();
    ASSERT_TRUE(test::waitUntil([&] { return typed.has_value(); }));
    EXPECT_EQ(*typed, Outcome::dropped);
    EXPECT_EQ(rig.titles(), (std::vector<std::string>{"alpha", "bravo"}));
    EXPECT_EQ(c.lastQuery()->search, "");
}

// A listing of another source or search shows its first rows while the whole listing is read.
struct LibraryFirstPageTest : LibraryControllerTest {
    LibraryFirstPageTest() { LibraryController::setFirstPageRowsForTesting(2); }
    ~LibraryFirstPageTest() override { LibraryController::setFirstPageRowsForTesting(500); }

    // The listing's size at each change of the rows.
    std::vector<std::size_t> sizes;
    void recordSizes() {
        QObject::connect(&c, &LibraryController::rowsChanged, [this] { sizes.push_back(c.rows().size()); });
    }
};

TEST_F(LibraryFirstPageTest, theWholeListingFollowsTheFirstRowsAndKeepsTheRowPickedMeanwhile) {
    for (const char* title : {"a", "b", "c", "d", "e"}) rig.addTrack(title);
    test::ReadGate gate([](const TrackQuery& query) { return !query.limit; });
    recordSizes();
    std::optional<Outcome> outcome;
    c.reload(rig.shared(), TrackQuery::All{}, "", false, [&](Outcome o) { outcome = o; });
    ASSERT_TRUE(test::waitUntil([&] { return c.loaded(); }));
    EXPECT_EQ(rig.titles(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(c.filling());
    EXPECT_EQ(c.libraryCount(), 5);
    EXPECT_FALSE(outcome);
    const std::int64_t picked = c.rows()[1].id;
    c.setSelection({picked});
    gate.release();
    ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, Outcome::applied);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 5}));
    EXPECT_EQ(rig.titles(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_FALSE(c.filling());
    EXPECT_EQ(c.selection(), std::set<std::int64_t>{picked});
    // A re-read of the listing shown is read whole, in place.
    const int reads = gate.count();
    EXPECT_EQ(rig.reload(true), Outcome::applied);
    EXPECT_EQ(gate.count(), reads + 1);
    EXPECT_EQ(sizes.size(), 2u);
}

// A whole listing another screen has read stands in for the read: shown in place of another
// source, it comes as a read one would, its first rows first and then the whole, and no row is
// read. The rows are the other screen's own.
TEST_F(LibraryFirstPageTest, aListingAnotherScreenReadComesFirstRowsFirstWithoutARowRead) {
    std::vector<std::int64_t> ids;
    for (const char* title : {"a", "b", "c", "d", "e"}) ids.push_back(rig.addTrack(title));
    const std::int64_t crate = rig.store().createCrate("One").id;
    rig.store().addTracksToCrate({ids[0]}, crate);
    model.setLibraryScope(TrackQuery::Crate{crate});
    ASSERT_EQ(rig.reload(), Outcome::applied);
    LibraryController other(model);
    std::optional<Outcome> read;
    other.reload(rig.shared(), TrackQuery::All{}, "", false, [&](Outcome o) { read = o; });
    ASSERT_TRUE(test::waitUntil([&] { return read == Outcome::applied; }));

    const std::int64_t rowsRead = LibraryController::rowsRead();
    recordSizes();
    model.setLibraryScope(TrackQuery::All{});
    EXPECT_EQ(rig.reload(), Outcome::applied);
    EXPECT_EQ(LibraryController::rowsRead(), rowsRead);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 5}));
    EXPECT_EQ(c.rows().data(), other.rows().data());
    EXPECT_EQ(c.libraryCount(), 5);
    EXPECT_FALSE(c.filling());
}

// A second screen asking for the listing a first one is still reading (first rows shown, the whole
// listing held) joins that read: it shows those first rows and reads no row. The read goes on while
// any screen wants it, or while a hold keeps it for a screen not yet asking (the studio's library
// comes a step after the screen the library screen made way for), and stops, reading no row,
// once none does: the first closed alone, or the second listing another search too, or the hold
// let go with nobody asking.
TEST_F(LibraryFirstPageTest, aReadInFlightIsJoinedAndGoesOnWhileAScreenWantsItOrAHoldKeepsIt) {
    for (const char* title : {"a", "b", "c", "d", "e"}) rig.addTrack(title);
    struct Case {
        const char* what;
        bool hold;          // taken before the first screen closes, let go after the second asked
        bool secondAsks;    // for the same listing: before the first closes, or under the hold
        bool secondLeaves;  // for a search, once the first has closed
        bool goesOn;
    };
    const Case cases[] = {
        {"joined, then the first closes", false, true, false, true},
        {"joined, then the first closes and the second searches", false, true, true, false},
        {"the first closes alone", false, false, false, false},
        {"the first closes under a hold and the second asks", true, true, false, true},
        {"the first closes under a hold nobody takes up", true, false, false, false},
    };
    int added = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A library changed since the case before: no listing read then answers.
        rig.addTrack("z" + std::to_string(++added));
        const auto tracks = static_cast<std::size_t>(rig.store().count(TrackQuery{}));
        test::ReadGate gate([](const TrackQuery& query) { return !query.limit; });
        auto first = std::make_unique<LibraryController>(model);
        first->reload(rig.shared(), TrackQuery::All{}, "", false);
        ASSERT_TRUE(test::waitUntil([&] { return first->filling() && gate.count() == 2; }));
        const std::int64_t read = LibraryController::rowsRead();
        const LibraryRow* firstRows = first->rows().data();
        std::optional<LibraryListings::Hold> hold;
        if (k.hold) hold = LibraryListings::of(model).hold();
        LibraryController second(model);
        std::optional<Outcome> listed, searched;
        const auto ask = [&] {
            second.reload(rig.shared(), TrackQuery::All{}, "", false, [&](Outcome o) { listed = o; });
            ASSERT_TRUE(test::waitUntil([&] { return second.filling(); }));
            EXPECT_EQ(second.rows().size(), 2u);
            EXPECT_EQ(second.rows().data(), firstRows);
        };
        if (k.secondAsks && !k.hold) {
            ASSERT_NO_FATAL_FAILURE(ask());
        }
        first.reset();
        if (k.secondAsks && k.hold) {
            ASSERT_NO_FATAL_FAILURE(ask());
        }
        hold.reset();
        if (k.secondLeaves) second.reload(rig.shared(), TrackQuery::All{}, "b", false, [&](Outcome o) { searched = o; });
        gate.release();
        if (k.goesOn) {
            ASSERT_TRUE(test::waitUntil([&] { return listed.has_value(); }));
            EXPECT_EQ(*listed, Outcome::applied);
            EXPECT_EQ(second.rows().size(), tracks);
            EXPECT_FALSE(second.filling());
        }
        if (k.secondLeaves) {
            ASSERT_TRUE(test::waitUntil([&] { return searched.has_value() && listed.has_value(); }));
            EXPECT_EQ(*listed, Outcome::dropped);
            ASSERT_EQ(second.rows().size(), 1u);
            EXPECT_EQ(second.rows().front().track.title, "b");
        }
        model.drainTasks();
        QCoreApplication::processEvents();
        EXPECT_EQ(LibraryController::rowsRead(), read + (k.goesOn ? static_cast<std::int64_t>(tracks) : 0) +
                                                     (k.secondLeaves ? 1 : 0));
        EXPECT_EQ(gate.count(), k.secondLeaves ? 3 : 2);  // the listing's first rows and whole, once
    }
}

// A screen sharing a read with another asks for another search: it is answered at once and lists
// the search while the shared read is still held, which goes on for the other screen.
TEST_F(LibraryFirstPageTest, aScreenLeavingASharedReadListsAnotherAtOnceWhileTheReadGoesOnForTheOther) {
    for (const char* title : {"a", "b", "c", "d", "e"}) rig.addTrack(title);
    test::ReadGate gate([](const TrackQuery& query) { return !query.limit && query.search.empty(); });
    std::optional<Outcome> whole, typed, joined;
    c.reload(rig.shared(), TrackQuery::All{}, "", false, [&](Outcome o) { whole = o; });
    ASSERT_TRUE(test::waitUntil([&] { return c.filling() && gate.count() == 2; }));
    const std::int64_t read = LibraryController::rowsRead();
    LibraryController other(model);
    other.reload(rig.shared(), TrackQuery::All{}, "", false, [&](Outcome o) { joined = o; });
    ASSERT_TRUE(test::waitUntil([&] { return other.filling(); }));
    c.reload(rig.shared(), TrackQuery::All{}, "c", false, [&](Outcome o) { typed = o; });
    EXPECT_EQ(whole, Outcome::dropped);
    ASSERT_TRUE(test::waitUntil([&] { return typed.has_value(); }));
    EXPECT_EQ(*typed, Outcome::applied);
    EXPECT_EQ(rig.titles(), std::vector<std::string>{"c"});
    EXPECT_TRUE(other.filling());
    EXPECT_FALSE(joined.has_value());
    gate.release();
    ASSERT_TRUE(test::waitUntil([&] { return joined.has_value(); }));
    EXPECT_EQ(*joined, Outcome::applied);
    EXPECT_EQ(other.rows().size(), 5u);
    EXPECT_EQ(LibraryController::rowsRead(), read + 1 + 5);
}

// The library changes while two screens share a held read: both list it again at the new change
// count, the read at the old one stops without a row read, and the new listing is read once for
// both.
TEST_F(LibraryFirstPageTest, aLibraryChangedDuringASharedReadIsListedAgainOnceForBothScreens) {
    for (const char* title : {"a", "b", "c", "d", "e"}) rig.addTrack(title);
    // Holds the first whole listing's read only.
    auto wholeReads = std::make_shared<std::atomic<int>>(0);
    test::ReadGate gate([wholeReads](const TrackQuery& query) { return !query.limit && ++*wholeReads == 1; });
    c.reload(rig.shared(), TrackQuery::All{}, "", false);
    ASSERT_TRUE(test::waitUntil([&] { return c.filling() && *wholeReads == 1; }));
    LibraryController other(model);
    other.reload(rig.shared(), TrackQuery::All{}, "", false);
    ASSERT_TRUE(test::waitUntil([&] { return other.filling(); }));
    const std::int64_t read = LibraryController::rowsRead();

    rig.addTrack("f");
    std::optional<Outcome> again, otherAgain;
    c.reload(rig.shared(), TrackQuery::All{}, "", false, [&](Outcome o) { again = o; });
    other.reload(rig.shared(), TrackQuery::All{}, "", false, [&](Outcome o) { otherAgain = o; });
    gate.release();
    ASSERT_TRUE(test::waitUntil([&] { return again.has_value() && otherAgain.has_value(); }));
    EXPECT_EQ(*again, Outcome::applied);
    EXPECT_EQ(*otherAgain, Outcome::applied);
    EXPECT_EQ(rig.titles(), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
    EXPECT_EQ(other.rows().data(), c.rows().data());
    EXPECT_EQ(LibraryController::rowsRead(), read + 6);
    EXPECT_EQ(*wholeReads, 2);
}

// The listing's length comes added up with its rows: the first rows' own, then the whole
// listing's, then a narrower search's; an edit that changes a length changes the sum.
TEST_F(LibraryFirstPageTest, theListingsLengthFollowsItsFirstRowsItsWholeListingAndItsSearch) {
    for (const auto& [title, seconds] : {std::pair{"keep a", 100.0}, {"pass b", 20.0}, {"keep c", 3.5}, {"pass d", 0.5}}) {
        Track track = rig.store().track(rig.addTrack(title)).value();
        track.duration = seconds;
        rig.store().upsertTrack(track);
    }
    const auto summed = [&] {
        double total = 0;
        for (const LibraryRow& row : c.rows()) total += row.track.duration;
        return total;
    };
    test::ReadGate gate([](const TrackQuery& query) { return !query.limit; });
    std::optional<Outcome> outcome;
    c.reload(rig.shared(), TrackQuery::All{}, "", false, [&](Outcome o) { outcome = o; });
    ASSERT_TRUE(test::waitUntil([&] { return c.loaded(); }));
    ASSERT_EQ(c.rows().size(), 2u);
    EXPECT_DOUBLE_EQ(c.rowsLength(), summed());
    gate.release();
    ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_DOUBLE_EQ(c.rowsLength(), 124.0);
    model.setLibrarySearch("keep");
    EXPECT_EQ(rig.reload(), Outcome::applied);
    EXPECT_DOUBLE_EQ(c.rowsLength(), 103.5);
    Track edited = c.rows().front().track;
    edited.duration += 60;
    rig.store().upsertTrack(edited);
    EXPECT_EQ(rig.reload(), Outcome::applied);
    EXPECT_DOUBLE_EQ(c.rowsLength(), 163.5);
}

// After a write, a search's first rows are shown before the sidebar's sources are read again
// (tens of milliseconds at a million tracks); the sources follow at once with the listing's count,
// before its whole listing, which is held here.
TEST_F(LibraryFirstPageTest, aSearchShowsItsFirstRowsBeforeTheSourcesAWriteLeftToReadAgain) {
    for (const char* title : {"track a", "track b", "track c"}) rig.addTrack(title);
    ASSERT_EQ(rig.reload(), Outcome::applied);
    rig.store().createCrate("Warm-up");
    test::ReadGate gate([](const TrackQuery& query) { return !query.limit && query.search == "track"; });
    std::vector<std::size_t> cratesWhenRowsShown;
    QObject::connect(&c, &LibraryController::rowsChanged, [&] { cratesWhenRowsShown.push_back(c.crates().size()); });
    std::optional<Outcome> outcome;
    c.reload(rig.shared(), TrackQuery::All{}, "track", false, [&](Outcome o) { outcome = o; });
    ASSERT_TRUE(test::waitUntil([&] { return c.crates().size() == 1 && c.listingCount() == 3; }));
    EXPECT_TRUE(c.filling());
    EXPECT_FALSE(outcome);
    EXPECT_EQ(cratesWhenRowsShown, std::vector<std::size_t>{0});
    gate.release();
    ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, Outcome::applied);
    EXPECT_EQ(rig.titles(), (std::vector<std::string>{"track a", "track b", "track c"}));
    EXPECT_EQ(c.crates(), rig.store().crates());
}

TEST_F(LibraryFirstPageTest, aKeystrokeWhileTheWholeListingIsReadDropsIt) {
    for (const char* title : {"a", "b", "c", "d", "e"}) rig.addTrack(title);
    test::ReadGate gate([](const TrackQuery& query) { return !query.limit && query.search.empty(); });
    recordSizes();
    std::optional<Outcome> whole, typed;
    c.reload(rig.shared(), TrackQuery::All{}, "", false, [&](Outcome o) { whole = o; });
    ASSERT_TRUE(test::waitUntil([&] { return c.loaded(); }));
    c.reload(rig.shared(), TrackQuery::All{}, "c", false, [&](Outcome o) { typed = o; });
    gate.release();
    ASSERT_TRUE(test::waitUntil([&] { return whole.has_value() && typed.has_value(); }));
    EXPECT_EQ(*whole, Outcome::dropped);
    EXPECT_EQ(*typed, Outcome::applied);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 1}));  // the stale whole listing never landed
    EXPECT_EQ(rig.titles(), std::vector<std::string>{"c"});
    EXPECT_FALSE(c.filling());
}

// Holds the whole unsearched listing's read at its first check in one step, and counts how often
// that read asks to go on once the gate opened. `Hook` installs the store's test hook of the step
// (empty removes it); `held` says from the hook's argument whether the read is the one to hold.
template <typename Argument>
struct StepGate {
    using Hook = void (*)(std::function<void(Argument)>);
    Hook install;
    test::Gate gate;
    int arrivalsAtOpening = 0;

    StepGate(Hook install, std::function<bool(Argument)> held) : install(install) {
        install([held = std::move(held), hold = gate.holder()](Argument argument) {
            if (held(argument)) hold();
        });
    }
    ~StepGate() {
        gate.open();
        install({});
    }
    bool waitReached() { return gate.waitArrivals(); }
    void release() { arrivalsAtOpening = gate.open(); }
    int checks() const { return gate.arrivals() - arrivalsAtOpening; }
};

// Inside the id selection's statement.
struct IDSelectionGate : StepGate<const TrackQuery&> {
    IDSelectionGate()
        : StepGate(&LibraryStore::setIDSelectionHookForTesting,
                   [](const TrackQuery& query) { return !query.limit && query.search.empty(); }) {}
};

// While the ids are put in the table's order and room is made for their tracks: the whole
// listing's 401 ids, not the first page's 2.
struct RowPlacementGate : StepGate<std::size_t> {
    RowPlacementGate()
        : StepGate(&LibraryStore::setRowPlacementHookForTesting, [](std::size_t rows) { return rows > 100; }) {}
};

// At a million tracks each step of the whole listing's read before its rows are read takes
// seconds on a busy laptop (selecting the ids; putting them in the table's order and making room
// for their tracks): a search typed meanwhile stops the step it is in at once rather than after
// it (and its rows) are done.
template <typename Gate>
void searchTypedWhileHeldStopsTheRead(LibraryFirstPageTest& t) {
    auto& rig = t.rig;
    auto& c = t.c;
    rig.store().write([&](SQLiteDatabase&) {
        for (int i = 0; i < 400; ++i) rig.addTrack("track " + std::to_string(1000 + i));
    });
    rig.addTrack("cello");
    Gate gate;
    t.recordSizes();
    std::optional<Outcome> whole, typed;
    c.reload(rig.shared(), TrackQuery::All{}, "", false, [&](Outcome o) { whole = o; });
    ASSERT_TRUE(test::waitUntil([&] { return c.loaded(); }));
    ASSERT_TRUE(gate.waitReached());
    c.reload(rig.shared(), TrackQuery::All{}, "cello", false, [&](Outcome o) { typed = o; });
    gate.release();
    ASSERT_TRUE(test::waitUntil([&] { return whole.has_value() && typed.has_value(); }));
    EXPECT_EQ(*whole, Outcome::dropped);
    EXPECT_EQ(*typed, Outcome::applied);
    // Stopped at the check it was held in: it went no further in that step.
    EXPECT_EQ(gate.checks(), 0);
    EXPECT_EQ(t.sizes, (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(rig.titles(), std::vector<std::string>{"cello"});
}

TEST_F(LibraryFirstPageTest, aSearchTypedWhileTheWholeListingsIDsAreSelectedStopsThatRead) {
    searchTypedWhileHeldStopsTheRead<IDSelectionGate>(*this);
}

TEST_F(LibraryFirstPageTest, aSearchTypedWhileTheWholeListingsRowsArePlacedStopsThatRead) {
    searchTypedWhileHeldStopsTheRead<RowPlacementGate>(*this);
}

// Making a million rows of their tracks takes seconds on a busy laptop: a reader that no longer
// wants them stops that as well, within a few thousand rows.
TEST(LibraryRowsOfTracks, stopWithinAFewThousandRows) {
    std::vector<Track> tracks(20000);
    for (std::size_t i = 0; i < tracks.size(); ++i) tracks[i].id = static_cast<std::int64_t>(i % 10000) + 1;
    int asks = 0;
    EXPECT_EQ(LibraryRow::rows(tracks, [&] { return ++asks > 1; }), std::nullopt);
    EXPECT_EQ(asks, 2);
    const auto all = LibraryRow::rows(tracks, [] { return false; });
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 20000u);
    // The second entry of a track is a row of its own.
    EXPECT_EQ((*all)[10000].id, -10001);
    EXPECT_EQ((*all)[10000].track.id, 1);
}

// The table drops the selection of a row the first page does not hold; the whole listing holds
// it again and it is selected again, in the controller and in the table.
TEST_F(LibraryFirstPageTest, aRowSelectedBeforeTheFirstPageIsSelectedAgainWhenTheWholeListingHoldsIt) {
    for (const char* title : {"a mix", "b mix", "c mix", "d mix", "e"}) rig.addTrack(title);
    LibraryController::setFirstPageRowsForTesting(500);
    ASSERT_EQ(rig.reload(), Outcome::applied);
    LibraryTrackTable table(model, c, false);
    const std::int64_t picked = c.rows()[3].id;  // "d mix"
    c.setSelection({picked});
    LibraryController::setFirstPageRowsForTesting(2);
    test::ReadGate gate([](const TrackQuery& query) { return !query.limit; });
    std::optional<Outcome> outcome;
    c.reload(rig.shared(), TrackQuery::All{}, "mix", false, [&](Outcome o) { outcome = o; });
    ASSERT_TRUE(test::waitUntil([&] { return c.filling(); }));
    EXPECT_TRUE(table.selectionModel()->selectedRows().empty());
    gate.release();
    ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(c.selection(), std::set<std::int64_t>{picked});
    const QModelIndexList selected = table.selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].row(), 3);
}

TEST_F(LibraryControllerTest, aSortEntryWithoutAKeySortsNothingButKeepsItsDirection) {
    rig.addTrack("b");
    rig.addTrack("a");
    c.setSortOrder({{LibraryColumn::compatibility, false}});
    rig.reload();
    EXPECT_EQ(c.lastQuery()->sort, std::nullopt);
    EXPECT_FALSE(c.lastQuery()->ascending);
    c.setSortOrder({{LibraryColumn::title, false}, {LibraryColumn::artist, true}});
    rig.reload();
    EXPECT_EQ(c.lastQuery()->sort, TrackQuery::SortKey::title);
    EXPECT_EQ(rig.titles(), (std::vector<std::string>{"b", "a"}));
}

TEST_F(LibraryControllerTest, selectionLosesOnlyTheRowsThatLeftTheListing) {
    const auto a = rig.addTrack("alpha");
    const auto b = rig.addTrack("bravo");
    rig.reload();
    c.setSelection({a, b});
    QSignalSpy selection(&c, &LibraryController::selectionChanged);
    rig.store().setRating(b, 1);
    rig.reload();
    EXPECT_EQ(selection.count(), 0);  // all still listed: untouched
    model.setLibrarySearch("alp");
    rig.reload();
    EXPECT_EQ(c.selection(), std::set<std::int64_t>{a});
    model.setLibrarySearch("nothing matches");
    rig.reload();
    EXPECT_TRUE(c.selection().empty());
    EXPECT_EQ(selection.count(), 2);
}

TEST_F(LibraryControllerTest, collectionsAreReadAndSessionsWithoutPlaysHidden) {
    const auto a = rig.addTrack("alpha");
    rig.addTrack("bravo");
    rig.store().createCrate("Warm-up");
    rig.store().createPlaylist("Set");
    const auto empty = rig.store().beginSession("empty", LibraryDate{10});
    const auto played = rig.store().beginSession("played", LibraryDate{20});
    rig.store().recordPlay(a, "A", played.id, LibraryDate{21});
    QSignalSpy loaded(&c, &LibraryController::loadedChanged);
    rig.reload();
    EXPECT_TRUE(c.loaded());
    EXPECT_EQ(c.libraryCount(), 2);
    ASSERT_EQ(c.crates().size(), 1u);
    ASSERT_EQ(c.playlists().size(), 1u);
    ASSERT_EQ(c.sessions().size(), 1u);
    EXPECT_EQ(c.sessions()[0].id, played.id);
    (void)empty;
    rig.reload(true);
    EXPECT_EQ(loaded.count(), 1);
}

// The library's count and the sidebar's sources are read again only once this library has
// been written: a search typed or a source picked since lists tracks alone. Another connection's
// write (it does not move this store's change count) shows where they came from: a search typed
// after it still shows the sources as they were. Every write made here then shows in the next
// listing, whatever it lists.
TEST_F(LibraryFirstPageTest, theSidebarFollowsEveryWriteToTheFileWhateverIsListedNext) {
    const auto a = rig.addTrack("alpha");
    const auto b = rig.addTrack("bravo");
    rig.addTrack("charlie");
    const Crate warmUp = rig.store().createCrate("Warm-up");
    const Playlist set = rig.store().createPlaylist("Set");
    const HistorySession gig = rig.store().beginSession("gig", LibraryDate{10});
    ASSERT_EQ(rig.reload(), Outcome::applied);
    const auto list = [&](TrackQuery::Scope scope, const std::string& search) {
        std::optional<Outcome> outcome;
        c.reload(rig.shared(), scope, search, false, [&](Outcome o) { outcome = o; });
        EXPECT_TRUE(test::waitUntil([&] { return outcome.has_value(); })) << search;
        return outcome.value_or(Outcome::dropped);
    };
    // Pages of two rows: "a" lists a first page and then the whole listing.
    EXPECT_EQ(list(TrackQuery::All{}, "a"), Outcome::applied);
    EXPECT_EQ(rig.titles(), (std::vector<std::string>{"alpha", "bravo", "charlie"}));
    EXPECT_EQ(c.crates(), std::vector<Crate>{warmUp});
    // Another connection's write is not this store's: it is seen by the file's own count of
    // commits, at the next listing.
    const Crate elsewhere = [&] {
        LibraryStore other(*rig.store().url());
        return other.createCrate("Made elsewhere");
    }();
    EXPECT_EQ(list(TrackQuery::Crate{warmUp.id}, ""), Outcome::applied);
    EXPECT_EQ(c.crates().size(), 2u);
    EXPECT_NE(std::find(c.crates().begin(), c.crates().end(), elsewhere), c.crates().end());
    EXPECT_EQ(c.crates(), rig.store().crates());

    struct Write {
        const char* what;
        std::function<void(LibraryStore&)> write;
    };
    const std::vector<Write> writes = {
        {"a crate made", [](LibraryStore& s) { s.createCrate("Peak"); }},
        {"a crate filled", [&](LibraryStore& s) { s.addTracksToCrate({a, b}, warmUp.id); }},
        {"a playlist renamed", [&](LibraryStore& s) { s.renamePlaylist(set.id, "Closing set"); }},
        {"a playlist filled", [&](LibraryStore& s) { s.addTracksToPlaylist({a}, set.id); }},
        {"a smart crate made", [](LibraryStore& s) { s.createSmartCrate("Fast", SmartCrate::Match::all, {}); }},
        {"a play recorded", [&](LibraryStore& s) { s.recordPlay(b, "A", gig.id, LibraryDate{11}); }},
        {"a track added", [&](LibraryStore&) { rig.addTrack("delta"); }},
        {"a track removed", [&](LibraryStore& s) { s.removeTracks({a}); }},
        {"a crate deleted", [&](LibraryStore& s) { s.deleteCrate(warmUp.id); }},
    };
    // Each listing after a write differs from the one before it: a search, a source, another search.
    const std::vector<std::pair<TrackQuery::Scope, std::string>> listings = {
        {TrackQuery::All{}, "r"}, {TrackQuery::Playlist{set.id}, ""}, {TrackQuery::All{}, "e"}};
    std::size_t next = 0;
    for (const Write& w : writes) {
        w.write(rig.store());
        const auto& [scope, search] = listings[next++ % listings.size()];
        EXPECT_EQ(list(scope, search), Outcome::applied) << w.what;
        EXPECT_EQ(c.libraryCount(), rig.store().count(TrackQuery{})) << w.what;
        EXPECT_EQ(c.crates(), rig.store().crates()) << w.what;
        EXPECT_EQ(c.playlists(), rig.store().playlists()) << w.what;
        EXPECT_EQ(c.smartCrates(), rig.store().smartCrates()) << w.what;
        std::vector<HistorySession> played = rig.store().sessions();
        std::erase_if(played, [](const HistorySession& session) { return session.entryCount == 0; });
        EXPECT_EQ(c.sessions(), played) << w.what;
    }
    ASSERT_EQ(c.sessions().size(), 1u);
    EXPECT_EQ(c.sessions()[0].entryCount, 1);
}

// Writes made while a listing is read: another connection's shows with that listing; this store's
// own (which the screen follows with a new listing, as the library's revision moves) with the next.
TEST_F(LibraryFirstPageTest, theSidebarFollowsWritesMadeWhileAListingIsRead) {
    rig.addTrack("alpha");
    rig.addTrack("bravo");
    const Crate warmUp = rig.store().createCrate("Warm-up");
    ASSERT_EQ(rig.reload(), Outcome::applied);
    const auto list = [&](const std::string& search) {
        std::optional<Outcome> outcome;
        c.reload(rig.shared(), TrackQuery::All{}, search, false, [&](Outcome o) { outcome = o; });
        EXPECT_TRUE(test::waitUntil([&] { return outcome.has_value(); })) << search;
        return outcome.value_or(Outcome::dropped);
    };
    std::optional<Outcome> held;
    {
        test::ReadGate gate("r");
        c.reload(rig.shared(), TrackQuery::All{}, "r", false, [&](Outcome o) { held = o; });
        ASSERT_TRUE(test::waitUntil([&] { return gate.count() >= 1; }));
        LibraryStore(*rig.store().url()).createCrate("Made elsewhere");
        rig.store().createPlaylist("Set");
    }
    ASSERT_TRUE(test::waitUntil([&] { return held.has_value(); }));
    EXPECT_EQ(*held, Outcome::applied);
    EXPECT_EQ(c.crates(), rig.store().crates());
    EXPECT_EQ(c.crates().size(), 2u);
    EXPECT_EQ(list("a"), Outcome::applied);
    EXPECT_EQ(c.playlists(), rig.store().playlists());
    EXPECT_EQ(c.playlists().size(), 1u);
    EXPECT_NE(std::find(c.crates().begin(), c.crates().end(), warmUp), c.crates().end());
}

TEST_F(LibraryControllerTest, twoRowsOfOneTrackGiveOneTrackIDAndNoPrimaryTrack) {
    const auto a = rig.addTrack("alpha");
    const auto b = rig.addTrack("bravo");
    const auto playlist = rig.store().createPlaylist("P").id;
    rig.store().setPlaylistTracks(playlist, {a, b, a});
    model.setLibraryScope(TrackQuery::Playlist{playlist});
    rig.reload();
    ASSERT_EQ(c.rows().size(), 3u);
    EXPECT_EQ(c.rows()[2].id, -3);
    c.setSelection({a, -3});
    EXPECT_EQ(c.selectedTrackIDs(), std::vector<std::int64_t>{a});
    EXPECT_EQ(c.primaryTrack(), std::nullopt);
    c.setSelection({-3});
    ASSERT_TRUE(c.primaryTrack());
    EXPECT_EQ(c.primaryTrack()->id, a);
    EXPECT_EQ(c.trackIDs({b, a}), (std::vector<std::int64_t>{a, b}));  // table order
    EXPECT_TRUE(c.trackIDs({}).empty());
}

TEST_F(LibraryControllerTest, aClosedScreenDropsItsReload) {
    rig.addTrack("alpha");
    test::ReadGate gate("held");
    bool answered = false;
    c.reload(rig.shared(), TrackQuery::All{}, "held", false, [&](Outcome) { answered = true; });
    rig.controller.reset();
    gate.release();
    model.drainTasks();
    QCoreApplication::processEvents();  // the read's answer, posted before its task ended
    EXPECT_FALSE(answered);
}

std::atomic<int> listingsFreedAside{0};

// Quitting stops the model's task pool before the screens close. A closed screen's listing of a
// million tracks, and the table's rows and index over it, took up to seconds to free on the
// interface thread then; they are freed on a thread of their own.
TEST_F(LibraryControllerTest, aListingClosedAfterTheModelShutDownIsFreedAside) {
    std::vector<Track> tracks(kFreeAsideRows);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        tracks[i].path = (rig.dir / ("audio-" + std::to_string(i) + ".mp3")).string();
        tracks[i].title = "Track " + std::to_string(i);
        tracks[i].format = "mp3";
    }
    rig.store().upsertTracks(tracks);
    ASSERT_EQ(rig.reload(), Outcome::applied);
    ASSERT_EQ(c.rows().size(), kFreeAsideRows);
    auto table = std::make_unique<LibraryTrackTable>(model, c, false);
    ASSERT_EQ(table->tableModel().rowCount(), static_cast<int>(kFreeAsideRows));
    EXPECT_EQ(table->tableModel().rowOf(c.rows().back().id), static_cast<int>(kFreeAsideRows) - 1);

    listingsFreedAside = 0;
    freeAsideHookForTesting = [] { ++listingsFreedAside; };
    model.shutdown();
    table.reset();
    rig.controller.reset();
    // The table's rows and index, and the controller's listing.
    EXPECT_TRUE(test::waitUntil([] { return listingsFreedAside == 2; }));
    freeAsideHookForTesting = nullptr;
}

// The reads after a long listing was freed aside answer whole: the free changed how the allocator
// hands memory back to every thread (so that the next read does not first merge the listing's
// millions of small blocks; how soon it answers is bench_app's figure), never what a read gets,
// and it frees the listing replaced, never the one shown.
TEST_F(LibraryControllerTest, theReadAfterALongListingIsFreedAsideAnswersWhole) {
    std::vector<Track> tracks(kFreeAsideRows);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        tracks[i].path = (rig.dir / ("a-folder-of-audio/track-" + std::to_string(i) + ".mp3")).string();
        tracks[i].title = "A title long enough for the heap " + std::to_string(i);
        tracks[i].format = "mp3";
    }
    rig.store().upsertTracks(tracks);
    ASSERT_EQ(rig.reload(), Outcome::applied);
    ASSERT_EQ(c.rows().size(), kFreeAsideRows);
    listingsFreedAside = 0;
    freeAsideHookForTesting = [] { ++listingsFreedAside; };
    // The search replaces the whole listing, which is freed aside.
    std::optional<Outcome> typed;
    c.reload(rig.shared(), TrackQuery::All{}, "title long enough for the heap 1", false, [&](Outcome o) { typed = o; });
    ASSERT_TRUE(test::waitUntil([&] { return typed.has_value() && listingsFreedAside >= 1; }));
    freeAsideHookForTesting = nullptr;
    EXPECT_EQ(*typed, Outcome::applied);
    // The store's own answer to the search, read on this thread now that nothing else reads.
    const auto found = [&](const std::string& search) {
        std::multiset<std::string> out;
        for (const Track& t : rig.store().tracks(TrackQuery{search, TrackQuery::All{}, std::nullopt, true, {}, 0, {}}))
            out.insert(t.title);
        return out;
    };
    const auto shown = [&] {
        const std::vector<std::string> titles = rig.titles();
        return std::multiset<std::string>(titles.begin(), titles.end());
    };
    const std::multiset<std::string> searched = found("title long enough for the heap 1");
    EXPECT_GT(searched.size(), 1u);
    EXPECT_TRUE(shown() == searched) << shown().size() << " titles shown of " << searched.size();
    // The next read lists the whole library again.
    std::optional<Outcome> next;
    c.reload(rig.shared(), TrackQuery::All{}, "", false, [&](Outcome o) { next = o; });
    ASSERT_TRUE(test::waitUntil([&] { return next.has_value(); }));
    EXPECT_EQ(*next, Outcome::applied);
    const std::multiset<std::string> all = found("");
    EXPECT_EQ(all.size(), kFreeAsideRows);
    EXPECT_TRUE(shown() == all) << shown().size() << " titles shown of " << all.size();
}

// Quitting waits for the task pool's work; the whole listing's read of a million tracks, which
// the closed screen would never show, is stopped by the quit at the step it is in instead.
TEST_F(LibraryFirstPageTest, quittingStopsTheWholeListingsRead) {
    // More rows than one placement step, so a read that goes on checks again.
    std::vector<Track> tracks(kFreeAsideRows + 8);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        tracks[i].path = (rig.dir / ("audio-" + std::to_string(i) + ".mp3")).string();
        tracks[i].title = "Track " + std::to_string(i);
        tracks[i].format = "mp3";
    }
    rig.store().upsertTracks(tracks);
    RowPlacementGate gate;
    c.reload(rig.shared(), TrackQuery::All{}, "", false);
    ASSERT_TRUE(test::waitUntil([&] { return c.loaded(); }));
    ASSERT_TRUE(gate.waitReached());
    // Opened once the quit has asked its work to stop; the quit then waits for the read. A quit
    // that never asks is let go at the hang limit, so that it fails rather than hangs.
    std::atomic<bool> asked{false};
    std::thread opener([&] {
        const std::stop_token quitting = model.shutdownToken();
        const auto limit = std::chrono::steady_clock::now() + test::hangLimit();
        while (!quitting.stop_requested() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        asked = quitting.stop_requested();
        gate.release();
    });
    model.shutdown();
    opener.join();
    EXPECT_TRUE(asked) << "the quit waited for the read without asking it to stop";
    EXPECT_EQ(gate.checks(), 0);
}

}  // namespace
}  // namespace kova
