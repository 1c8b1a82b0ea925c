#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/support/ModelSignals.h"

#include "features/library/sidebar/LibrarySourceListModel.h"

namespace kova {
namespace {

using Row = LibrarySourceListModel::Row;

Row crate(std::int64_t id, const std::string& name, std::int64_t count = 0) {
    return Row{LibrarySource::crate(id), name, count};
}

// Each change of a collection is told as what it is: a source made is a row inserted where it
// stands, one deleted a row removed, a rename or a new count the one row changed, sources put in
// another order one layout change that takes the view's rows (its current row, its selection)
// with them; nothing is ever a reset, and rows that stay are the same rows.
TEST(LibrarySourceListModelTest, followsACollectionByEachSourcesIdentity) {
    struct Step {
        const char* what;
        std::vector<Row> rows;
        std::vector<std::pair<int, int>> inserted;
        std::vector<std::pair<int, int>> removed;
        std::vector<std::pair<int, int>> changed;
        int layouts;
    };
    const std::vector<Step> steps{
        {"the first reload", {crate(1, "A"), crate(2, "B"), crate(3, "C")}, {{0, 2}}, {}, {}, 0},
        {"the same again", {crate(1, "A"), crate(2, "B"), crate(3, "C")}, {}, {}, {}, 0},
        {"one made between", {crate(1, "A"), crate(4, "D"), crate(2, "B"), crate(3, "C")}, {{1, 1}}, {}, {}, 0},
        {"one renamed, another refilled", {crate(1, "A"), crate(4, "D"), crate(2, "Bee"), crate(3, "C", 5)}, {}, {},
         {{2, 3}}, 0},
        {"one deleted", {crate(1, "A"), crate(2, "Bee"), crate(3, "C", 5)}, {}, {{1, 1}}, {}, 0},
        {"put in another order", {crate(3, "C", 5), crate(1, "A"), crate(2, "Bee")}, {}, {}, {}, 1},
        {"one deleted, two made, one renamed",
         {crate(5, "E"), crate(3, "Sea", 5), crate(6, "F"), crate(2, "Bee")}, {{0, 0}, {2, 2}}, {{1, 1}}, {{1, 1}}, 0},
        {"all deleted", {}, {}, {{0, 3}}, {}, 0},
    };
    LibrarySourceListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        for (QSignalSpy* spy : {&inserted, &removed, &changed, &layouts}) spy->clear();
        // A view's current row on the first crate goes with it, wherever it moves.
        const int before = model.rowOf(LibrarySource::crate(1));
        const QPersistentModelIndex current = before >= 0 ? QPersistentModelIndex(model.index(before, 0)) : QPersistentModelIndex();
        model.follow(step.rows);
        EXPECT_EQ(current.isValid() ? current.row() : -1, before >= 0 ? model.rowOf(LibrarySource::crate(1)) : -1);
        EXPECT_EQ(test::rowRanges(inserted), step.inserted);
        EXPECT_EQ(test::rowRanges(removed), step.removed);
        EXPECT_EQ(test::changedRows(changed), step.changed);
        EXPECT_EQ(layouts.count(), step.layouts);
        ASSERT_EQ(model.rowCount(), static_cast<int>(step.rows.size()));
        for (int i = 0; i < model.rowCount(); ++i) {
            EXPECT_EQ(model.row(i), step.rows[static_cast<std::size_t>(i)]) << "row " << i;
            EXPECT_EQ(model.index(i, 0).data(Qt::AccessibleTextRole).toString().toStdString(),
                      step.rows[static_cast<std::size_t>(i)].name);
        }
    }
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(model.index(0, 0).data(), QVariant());
}

// A row reads as the sidebar's rows do: its name as shown and as read, its count as "5 tracks",
// and its identifier.
TEST(LibrarySourceListModelTest, aRowReadsItsNameCountAndIdentifier) {
    LibrarySourceListModel model;
    model.follow({crate(7, "Warm\u202Eup", 5), Row{LibrarySource::smartCrate(8), "Rules", std::nullopt}});
    const QModelIndex crateRow = model.index(0, 0);
    EXPECT_EQ(crateRow.data(Qt::AccessibleTextRole).toString(), QString::fromUtf8("Warm\u202Eup"));
    EXPECT_FALSE(crateRow.data(Qt::DisplayRole).toString().contains(QChar(0x202E)));
    EXPECT_EQ(crateRow.data(Qt::AccessibleDescriptionRole).toString(), "5 tracks");
    EXPECT_EQ(crateRow.data(LibrarySourceListModel::identifierRole).toString(), "library-source-crate-7");
    EXPECT_EQ(model.index(1, 0).data(Qt::AccessibleDescriptionRole).toString(), "");
    EXPECT_EQ(model.index(1, 0).data(LibrarySourceListModel::identifierRole).toString(), "library-source-smart-8");
    EXPECT_EQ(model.rowOf(LibrarySource::smartCrate(8)), 1);
    EXPECT_EQ(model.rowOf(LibrarySource::crate(8)), -1);
}

}  // namespace
}  // namespace kova
