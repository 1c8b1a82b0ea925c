#include <QAbstractItemModelTester>
#include <QAction>
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QListView>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "app/QuitWindowSupport.h"
#include "app/support/ModelSignals.h"
#include "features/library/LibraryView.h"
#include "features/library/sheets/LibraryImportFailuresModel.h"
#include "features/library/sheets/LibrarySheets.h"
#include "support/FreezeGuard.h"

namespace kova {
namespace {

ImportFailure failure(const std::string& file, const std::string& reason = "not audio") {
    return ImportFailure{"/music/" + file, LibraryError::unreadableFile("/music/" + file, reason)};
}

std::vector<ImportFailure> failures(const std::string& prefix, int count) {
    std::vector<ImportFailure> out;
    for (int i = 0; i < count; ++i) out.push_back(failure(prefix + std::to_string(i) + ".wav"));
    return out;
}

// The sheet's list follows the controller's failures by what changed: an import's failures
// arriving are one insertion (and the rows of the import before them one removal), a list that
// goes on from the rows shown adds only its own, "Clear List" is one removal, and nothing is ever
// reset or made again for a row that stays.
TEST(LibraryImportFailuresModelTest, followsTheFailuresByWhatChanged) {
    struct Step {
        const char* what;
        std::vector<ImportFailure> list;
        std::vector<std::pair<int, int>> removed;   // first and last row of each removal
        std::vector<std::pair<int, int>> inserted;  // first and last row of each insertion
    };
    const std::vector<ImportFailure> first = failures("a", 3);
    std::vector<ImportFailure> longer = first;
    longer.push_back(failure("late.wav"));
    std::vector<ImportFailure> otherReason = longer;
    otherReason[2] = failure("a2.wav", "permission denied");
    const std::vector<Step> steps{
        {"the first import's failures", first, {}, {{0, 2}}},
        {"the same list again", first, {}, {}},
        {"a list going on from it", longer, {}, {{3, 3}}},
        {"a row read anew with another reason", otherReason, {{2, 3}}, {{2, 3}}},
        {"the next import's failures", failures("b", 10000), {{0, 3}}, {{0, 9999}}},
        {"Clear List", {}, {{0, 9999}}, {}},
    };
    LibraryImportFailuresModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        removed.clear();
        inserted.clear();
        model.follow(step.list);
        EXPECT_EQ(test::rowRanges(removed), step.removed);
        EXPECT_EQ(test::rowRanges(inserted), step.inserted);
        ASSERT_EQ(model.rowCount(), static_cast<int>(step.list.size()));
        for (const int row : {0, model.rowCount() - 1}) {
            if (step.list.empty()) break;
            const ImportFailure& shown = step.list[static_cast<std::size_t>(row)];
            EXPECT_EQ(model.index(row, 0).data().toString().toStdString(), shown.url.filename().string());
            EXPECT_EQ(model.index(row, 0).data(Qt::AccessibleDescriptionRole).toString().toStdString(),
                      shown.error.what());
        }
    }
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(changed.count(), 0);
}

struct ImportFailuresSheetInWindow : test::QuitWindowFixture {
    LibraryController& controller() { return find<LibraryView>("screen-library")->controller(); }
    std::filesystem::path brokenFiles(const std::string& name, int count) {
        const auto folder = dir / name;
        std::filesystem::create_directories(folder);
        for (int i = 0; i < count; ++i)
            std::ofstream(folder / ("Side " + std::to_string(i) + " - Unknown Artist.wav")) << "not audio";
        return folder;
    }
    QDialog* sheet() { return window().findChild<QDialog*>("library-import-failures-sheet"); }
};

// A DJ imports a folder of 10,000 files that hold no audio while the sheet of files not imported
// is open on the import before, and quits as the failures arrive: the sheet takes them in and the
// window closes within the hang limit. (Before, the sheet made a row of widgets for each failure,
// laying out every row before it each time, and held the window, and the quit, for hours.)
TEST_F(ImportFailuresSheetInWindow, quitWhileTheSheetFillsTenThousandFailuresEndsWithinTheHangLimit) {
    ASSERT_NO_FATAL_FAILURE(open(AppSection::library));
    const auto one = brokenFiles("one", 1);
    const auto many = brokenFiles("many", 10000);
    model().importURLs({one});
    ASSERT_TRUE(test::waitUntil([&] { return !model().importRunning() && controller().importFailures().size() == 1; }));

    // As the failures arrive, ahead of the sheet (connected before it opens): the watch on the
    // quit begins, and the quit is asked behind whatever the sheet does with them.
    std::optional<test::FreezeGuard> guard;
    QObject::connect(&controller(), &LibraryController::importFailuresChanged, &window(), [&] {
        if (controller().importFailures().size() != 10000 || guard) return;
        guard.emplace("the quit while the sheet fills 10,000 failures");
        QTimer::singleShot(0, &window(), [&] { window().action("quit")->trigger(); });
    });
    click("library-import-failures");
    ASSERT_TRUE(test::waitUntil([&] { return sheet() != nullptr && sheet()->isVisible(); }));
    auto* list = sheet()->findChild<QListView*>("library-import-failures-list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->model()->rowCount(), 1);

    model().importURLs({many});
    ASSERT_TRUE(test::waitUntil([&] { return closed == 1; }));
    EXPECT_TRUE(guard.has_value());
    entry->shutdown();
    entry.reset();
    guard.reset();
}

// The rows chosen in the sheet are copied, each as its file's name over its reason, as the
// reasons' selectable text was.
TEST_F(ImportFailuresSheetInWindow, theRowsChosenAreCopiedWithTheirReasons) {
    ASSERT_NO_FATAL_FAILURE(open(AppSection::library));
    model().importURLs({brokenFiles("three", 3)});
    ASSERT_TRUE(test::waitUntil([&] { return !model().importRunning() && controller().importFailures().size() == 3; }));
    click("library-import-failures");
    ASSERT_TRUE(test::waitUntil([&] { return sheet() != nullptr && sheet()->isVisible(); }));
    auto* list = sheet()->findChild<QListView*>("library-import-failures-list");
    ASSERT_NE(list, nullptr);
    list->setFocus();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      list->visualRect(list->model()->index(1, 0)).center());
    QGuiApplication::clipboard()->clear();
    QTest::keySequence(list, QKeySequence::Copy);
    const auto& listed = controller().importFailures();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              listed[0].url.filename().string() + "\n" + listed[0].error.what() + "\n" +
                  listed[1].url.filename().string() + "\n" + listed[1].error.what());
    sheet()->reject();
}

}  // namespace
}  // namespace kova
