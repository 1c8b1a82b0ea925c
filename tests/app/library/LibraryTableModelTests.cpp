// The track table's model follows the listing row by row: checked by Qt's model tester through
// every kind of change, and by the signals a narrowing search and a sort emit.
#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include "LibraryTestSupport.h"
#include "features/library/table/LibraryTableModel.h"
#include "features/library/table/LibraryTrackTable.h"
#include "media/MediaImporter.h"

namespace kova {
namespace {

// rig comes first because members are built in declaration order: c and model are references into
// objects the rig owns and would bind to nothing if they stood above it.
struct LibraryTableModelTest : ::testing::Test {
    test::LibraryRig rig;
    LibraryController& c = *rig.controller;
    AppModel& model = *rig.model;

    // Brings the listing and the tables level with the store and the model's search. rig.reload()
    // waits for the reload's outcome, and processing the events then runs what is still queued. A
    // change made through the store or the model is checked only after this.
    void settle() {
        rig.reload();
        QCoreApplication::processEvents();
    }
    // 100 tracks; every tenth title holds "keep".
    void hundred() {
        // The numbers 3, 13, ... 93 become "Keep 103" to "Keep 193", ten in all, and the other
        // ninety are "Pass" titles. Every number has three digits, so the order of the text is
        // also the order of the numbers. The seven artists repeat, so a sort by artist has many
        // ties.
        for (int i = 0; i < 100; ++i)
            rig.addTrack((i % 10 == 3 ? "Keep " : "Pass ") + std::to_string(100 + i), "Artist " + std::to_string(i % 7));
    }
    // Reads the ids through the model's own row count and rowAt. Compared with controllerIDs, this
    // catches a missing row, an extra row and a wrong order alike.
    std::vector<std::int64_t> shownIDs(const LibraryTableModel& m) const {
        std::vector<std::int64_t> ids;
        for (int r = 0; r < m.rowCount(); ++r) ids.push_back(m.rowAt(r)->id);
        return ids;
    }
    std::vector<std::int64_t> controllerIDs() const {
        std::vector<std::int64_t> ids;
        for (const auto& row : c.rows()) ids.push_back(row.id);
        return ids;
    }
};

// One table goes through all the changes in turn, so each step starts from the state the last one
// left. In Fatal mode the tester aborts the run at the first broken model rule, such as a row
// count that disagrees with the signals sent.
TEST_F(LibraryTableModelTest, theModelTesterFindsNoFaultThroughSearchSortImportRemovalAndRating) {
    hundred();
    settle();
    LibraryTrackTable table(model, c, false);
    QAbstractItemModelTester tester(&table.tableModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto& m = table.tableModel();
    const auto inStep = [&] { EXPECT_EQ(shownIDs(m), controllerIDs()); };

    // The titles hold "Keep" with a capital, so the ten rows also show that the search ignores
    // case.
    model.setLibrarySearch("keep");
    settle();
    EXPECT_EQ(m.rowCount(), 10);
    inStep();
    model.setLibrarySearch("");
    settle();
    EXPECT_EQ(m.rowCount(), 100);
    inStep();

    c.setSortOrder({{LibraryColumn::title, false}});
    settle();
    inStep();
    // About fourteen tracks share each artist, so the table has to take the order inside a tie
    // from the listing too, and not only the order of the artists.
    c.setSortOrder({{LibraryColumn::artist, true}});
    settle();
    inStep();

    test::writeTone(rig.dir / "new.wav", 0.3);
    ASSERT_EQ(MediaImporter::importFiles({rig.dir / "new.wav"}, rig.store()).imported.size(), 1u);
    settle();
    EXPECT_EQ(m.rowCount(), 101);
    inStep();

    // The id is copied out before the removal, since the next reload replaces the rows it is read
    // from. The store goes by the track's id, not the row's: the two differ for a track listed
    // more than once.
    const std::int64_t gone = c.rows()[40].track.id;
    rig.store().removeTracks({gone});
    settle();
    EXPECT_EQ(m.rowCount(), 100);
    inStep();

    // The spy starts after the import and the removal, so it counts the rating alone. A new rating
    // leaves the artist order as it is: row 7 stays in place and is both the first and the last
    // row of the one change.
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    rig.store().setRating(c.rows()[7].track.id, 4);
    settle();
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 7);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 7);
    inStep();
}

// The cells' delegate paints the Match and Load columns from these roles, so each change reaches
// the view as dataChanged of its own column.
TEST_F(LibraryTableModelTest, theReferenceAndThePlayingDecksAreRolesOfTheirColumns) {
    hundred();
    settle();
    LibraryTrackTable table(model, c, false);
    auto& m = table.tableModel();
    // Finds where a column stands in this model's own list, as the wide and the compact table
    // differ in their columns. A column that is not there gives the size of the list, one past the
    // last valid section.
    const auto section = [&](LibraryTableColumn column) {
        const auto& columns = m.columns();
        return static_cast<int>(std::find(columns.begin(), columns.end(), column) - columns.begin());
    };
    // A title cell, though the roles are painted in other columns: the model answers both roles
    // for it as well. Only the signals are limited to the painting column.
    const QModelIndex cell = m.index(5, section(LibraryTableColumn::title));
    EXPECT_FALSE(cell.data(LibraryTableModel::ReferenceRole).isValid());
    EXPECT_EQ(cell.data(LibraryTableModel::PlayingDecksRole).toInt(), 0);

    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    const HarmonicReference reference{1, "8A", 124};
    c.setReference(reference);
    // No event loop runs between the call and this check, so the signal has to come from within
    // setReference itself.
    ASSERT_EQ(changed.size(), 1);
    // The change spans rows 0 to 99 but only the match column, so the other columns are not
    // announced as changed.
    EXPECT_EQ(changed[0][0].value<QModelIndex>(), m.index(0, section(LibraryTableColumn::match)));
    EXPECT_EQ(changed[0][1].value<QModelIndex>(), m.index(99, section(LibraryTableColumn::match)));
    EXPECT_EQ(cell.data(LibraryTableModel::ReferenceRole).value<HarmonicReference>(), reference);

    // The Load column is the compact table's.
    LibraryTrackTable compact(model, c, true);
    auto& loads = compact.tableModel();
    const auto& columns = loads.columns();
    const int load = static_cast<int>(std::find(columns.begin(), columns.end(), LibraryTableColumn::load) - columns.begin());
    ASSERT_LT(load, loads.columnCount());
    QSignalSpy loadChanged(&loads, &QAbstractItemModel::dataChanged);
    c.setPlayingDecks({false, true, false, true});
    ASSERT_EQ(loadChanged.size(), 1);
    EXPECT_EQ(loadChanged[0][0].value<QModelIndex>().column(), load);
    // Each deck sets the bit of its index: decks 1 and 3 of the four are playing, which gives 2 +
    // 8 = 10, or 0b1010.
    EXPECT_EQ(loads.index(5, load).data(LibraryTableModel::PlayingDecksRole).toInt(), 0b1010);
    EXPECT_EQ(cell.data(LibraryTableModel::PlayingDecksRole).toInt(), 0b1010);
}

TEST_F(LibraryTableModelTest, aNarrowingSearchRemovesRowsAndKeepsTheSelectedTrack) {
    hundred();
    settle();
    LibraryTrackTable table(model, c, false);
    table.resize(900, 400);
    auto& m = table.tableModel();
    // The track added with i = 33, one of the ten the search keeps. Its row is looked up by title
    // so that the test does not depend on the listing's default order.
    const auto at = std::find_if(c.rows().begin(), c.rows().end(), [](const LibraryRow& r) { return r.track.title == "Keep 133"; });
    ASSERT_NE(at, c.rows().end());
    const int row = static_cast<int>(at - c.rows().begin());
    // A copy, because the searches below replace the listing that the iterator points into.
    const LibraryRow kept = *at;
    table.setCurrentIndex(m.index(row, 1));
    c.setSelection({kept.id});
    QCoreApplication::processEvents();
    // The spies are created once the selection has settled and count to the end of the test, so
    // the later checks on resets and layouts are running totals.
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
    QSignalSpy layouts(&m, &QAbstractItemModel::layoutChanged);

    model.setLibrarySearch("keep");
    settle();
    EXPECT_EQ(m.rowCount(), 10);
    // Ten kept rows leave at most eleven gaps, few enough to be removed span by span. A reset
    // would make the view drop its selection and current row. How many removals there are depends
    // on where the kept rows lie, hence the check for at least one.
    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(layouts.size(), 0);
    EXPECT_GE(removed.size(), 1);
    EXPECT_EQ(c.selection(), std::set<std::int64_t>{kept.id});
    const auto selected = table.selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    // Compared by id, since the kept track's row number changes as the rows above it go.
    EXPECT_EQ(m.rowAt(selected[0].row())->id, kept.id);
    EXPECT_EQ(m.rowAt(table.currentIndex().row())->id, kept.id);

    // Widening again inserts the rows back around it.
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    model.setLibrarySearch("");
    settle();
    EXPECT_EQ(m.rowCount(), 100);
    EXPECT_EQ(resets.size(), 0);
    EXPECT_GE(inserted.size(), 1);
    EXPECT_EQ(table.selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(m.rowAt(table.currentIndex().row())->id, kept.id);

    // Narrowed and turned round at once: the rows kept move with one layout change.
    c.setSortOrder({{LibraryColumn::title, false}});
    // Both changes are made before the one settle, so the table meets a listing that is shorter
    // and in another order at the same time.
    model.setLibrarySearch("keep");
    settle();
    EXPECT_EQ(m.rowCount(), 10);
    EXPECT_EQ(shownIDs(m), controllerIDs());
    EXPECT_EQ(resets.size(), 0);
    // The total was 0 after the narrowing. The selection and the current index are persistent
    // indexes, which follow a layout change only if the model maps them to their new rows.
    EXPECT_EQ(layouts.size(), 1);
    ASSERT_EQ(table.selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(m.rowAt(table.selectionModel()->selectedRows()[0].row())->id, kept.id);
    EXPECT_EQ(m.rowAt(table.currentIndex().row())->id, kept.id);
}

// The whole listing lands below its first rows: one insertion, and the DJ's place in the table
// (the scroll, the current row, the selection) stays where it was.
TEST_F(LibraryTableModelTest, theWholeListingAfterItsFirstRowsIsOneInsertionBelowThem) {
    hundred();
    // The setting is static and shared by all controllers, so it is put back to 500 once the
    // reload is done.
    LibraryController::setFirstPageRowsForTesting(20);
    // The read of the first rows carries a limit and passes. The read of the whole listing has
    // none and waits here, which keeps the table at its first rows until the release.
    test::ReadGate gate([](const TrackQuery& query) { return !query.limit; });
    LibraryTrackTable table(model, c, false);
    table.resize(900, 200);
    table.show();
    QAbstractItemModelTester tester(&table.tableModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto& m = table.tableModel();
    std::optional<LibraryController::ReloadOutcome> outcome;
    // Calls the controller directly, since rig.reload() waits for an outcome that cannot come
    // while the gate is shut. filling() tells when the first rows are in and the rest is still
    // awaited.
    c.reload(rig.shared(), TrackQuery::All{}, "", false, [&](auto o) { outcome = o; });
    ASSERT_TRUE(test::waitUntil([&] { return c.filling(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(m.rowCount(), 20);
    table.setCurrentIndex(m.index(12, 1));
    c.setSelection({c.rows()[12].id});
    table.verticalScrollBar()->setValue(table.verticalScrollBar()->maximum());
    const int scrolled = table.verticalScrollBar()->value();
    // With a scroll of 0 the comparison at the end would prove nothing. The table is shown and
    // only 200 high so that twenty rows overflow it and give the bar a range.
    ASSERT_GT(scrolled, 0);
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    QSignalSpy layouts(&m, &QAbstractItemModel::layoutChanged);
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    gate.release();
    ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
    LibraryController::setFirstPageRowsForTesting(500);
    QCoreApplication::processEvents();
    EXPECT_EQ(shownIDs(m), controllerIDs());
    ASSERT_EQ(inserted.size(), 1);
    // The arguments of rowsInserted are the parent, the first row and the last: 20 to 99 are the
    // eighty rows missing from the first twenty.
    EXPECT_EQ(inserted[0][1].toInt(), 20);
    EXPECT_EQ(inserted[0][2].toInt(), 99);
    EXPECT_EQ(layouts.size() + resets.size(), 0);
    EXPECT_EQ(table.currentIndex().row(), 12);
    EXPECT_EQ(table.verticalScrollBar()->value(), scrolled);
    const auto selected = table.selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].row(), 12);
}

TEST_F(LibraryTableModelTest, aLongWholeListingIsAppendedInStepsAndEndsWholeWithItsSelection) {
    hundred();
    LibraryTrackTable table(model, c, false);
    table.resize(900, 200);
    table.show();
    QAbstractItemModelTester tester(&table.tableModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto& m = table.tableModel();
    // Set before the first reload, so that the opening hundred rows already arrive in steps. The
    // outcome may come before the last step, hence the wait on appending() below.
    m.setAppendStep(25);
    settle();
    // The hundred rows come in steps of 25, one per pass of the event loop.
    ASSERT_TRUE(test::waitUntil([&] { return !m.appending(); }));
    ASSERT_EQ(m.rowCount(), 100);
    // Chosen further down than the first rows: chosen again once the rows below them are there.
    const std::int64_t deep = c.rows()[90].id;
    // This has to be a "Pass" track, or the search below would drop it and leave nothing to select
    // again.
    c.setSelection({deep});

    LibraryController::setFirstPageRowsForTesting(20);
    test::ReadGate gate([](const TrackQuery& query) { return !query.limit; });
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    std::optional<LibraryController::ReloadOutcome> outcome;
    c.reload(rig.shared(), TrackQuery::All{}, "pass", false, [&](auto o) { outcome = o; });
    ASSERT_TRUE(test::waitUntil([&] { return c.filling(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(m.rowCount(), 20);
    gate.release();
    // Both conditions are needed: the outcome tells that the controller has the whole listing,
    // appending() that the table has caught up with it.
    ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value() && !m.appending(); }));
    LibraryController::setFirstPageRowsForTesting(500);
    ASSERT_EQ(c.rows().size(), 90u);
    EXPECT_EQ(shownIDs(m), controllerIDs());
    // Rows 20-44, 45-69 and 70-89, each in a pass of its own.
    ASSERT_EQ(inserted.size(), 3);
    // 20 first rows and two steps of 25 reach 70, so the last step is a short one of 20 and ends
    // at row 89.
    EXPECT_EQ(inserted[2][2].toInt(), 89);
    // rowOf has to stay the inverse of rowAt across the steps; a lookup not extended with each of
    // them would fail here.
    for (int row = 0; row < m.rowCount(); ++row) EXPECT_EQ(m.rowOf(m.rowAt(row)->id), row);
    const auto selected = table.selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(m.rowAt(selected[0].row())->id, deep);
}

// Drives the model without a table or a reload, so the test decides when each listing is followed
// and when it is freed.
TEST_F(LibraryTableModelTest, aListingFollowedWhileRowsAreStillAppendedReplacesThem) {
    LibraryTableModel m(model, c, false);
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    m.setAppendStep(25);
    // Builds rows with consecutive ids from `first`, each track once, so a row's id equals its
    // track's. A count of 0 gives an empty listing.
    const auto listing = [](std::int64_t first, std::int64_t count) {
        std::vector<LibraryRow> rows(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i) {
            rows[static_cast<std::size_t>(i)].id = first + i;
            rows[static_cast<std::size_t>(i)].position = static_cast<int>(i);
            rows[static_cast<std::size_t>(i)].track.id = first + i;
            rows[static_cast<std::size_t>(i)].track.title = "Track " + std::to_string(first + i);
        }
        return rows;
    };
    struct Case {
        const char* name;
        std::int64_t first, count;  // the listing followed while the long one is appended
    };
    // The cases end on rows already shown (ids 5 to 14), on more rows than the 45 shown (ids 1 to
    // 80), and on none.
    for (const Case& tc : {Case{"a search narrowing it", 5, 10}, Case{"a longer one again", 1, 80},
                           Case{"nothing", 1, 0}}) {
        SCOPED_TRACE(tc.name);
        auto firstRows = std::make_unique<std::vector<LibraryRow>>(listing(1, 20));
        m.follow(*firstRows, true);
        auto whole = std::make_unique<std::vector<LibraryRow>>(listing(1, 100));
        m.follow(*whole, false);
        ASSERT_TRUE(m.appending());
        // follow adds the first step at once: 20 rows and 25 more make 45, and the other 55 wait
        // for later passes of the event loop.
        ASSERT_EQ(m.rowCount(), 45);
        // The controller takes each listing after the table followed it and frees the one before.
        firstRows.reset();
        auto next = std::make_unique<std::vector<LibraryRow>>(listing(tc.first, tc.count));
        m.follow(*next, false);
        // Freed while the steps for its rows may still be queued. From here on the model may read
        // only `next`; a late step that reached into the old listing would read freed memory.
        whole.reset();
        ASSERT_TRUE(test::waitUntil([&] { return !m.appending(); }));
        QCoreApplication::processEvents();  // a step still queued for the replaced listing runs here
        std::vector<std::int64_t> expected;
        for (const LibraryRow& row : *next) expected.push_back(row.id);
        EXPECT_EQ(shownIDs(m), expected);
        // Empties the model while `next` is still alive, so the following case starts from no
        // rows.
        m.follow({}, true);
    }
}

TEST_F(LibraryTableModelTest, aSortMovesTheRowsWithTheirSelectionAndAScatteredChangeIsOneLayoutChange) {
    hundred();
    // The second call repeats the titles, but each track has a path of its own, so they are 200
    // separate tracks and every title appears twice.
    hundred();  // 200 rows: every other one is more spans than maxSpans
    settle();
    LibraryTrackTable table(model, c, false);
    auto& m = table.tableModel();
    const std::int64_t id = c.rows()[5].id;
    c.setSelection({id});
    QCoreApplication::processEvents();
    table.setCurrentIndex(m.index(5, 1));
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    QSignalSpy layouts(&m, &QAbstractItemModel::layoutChanged);
    c.setSortOrder({{LibraryColumn::title, false}});
    settle();
    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(layouts.size(), 1);
    EXPECT_EQ(m.rowAt(table.currentIndex().row())->id, id);
    ASSERT_EQ(table.selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(m.rowAt(table.selectionModel()->selectedRows()[0].row())->id, id);

    // Every other row gone: more spans than maxSpans allows one by one.
    std::vector<std::int64_t> odd;
    // Odd positions never touch, so each removed row is a span of its own. The selected track is
    // left out in case the sort put it on an odd row, which leaves 99 or 100 rows to remove.
    for (std::size_t i = 1; i < c.rows().size(); i += 2)
        if (c.rows()[i].id != id) odd.push_back(c.rows()[i].track.id);
    // Makes sure the removal is above the limit; below it the rows would go one span at a time and
    // the check on layouts would test nothing.
    ASSERT_GT(odd.size(), static_cast<std::size_t>(LibraryTableModel::maxSpans));
    rig.store().removeTracks(odd);
    settle();
    EXPECT_EQ(resets.size(), 0);
    // A running total: one layout change for the sort and one for the removal.
    EXPECT_EQ(layouts.size(), 2);
    EXPECT_EQ(shownIDs(m), controllerIDs());
    EXPECT_EQ(m.rowAt(table.currentIndex().row())->id, id);
}

}  // namespace
}  // namespace kova
