// A library, or a track's file, that cannot be read, met as a user meets it: arriving on the
// library screen from another section, searching, analysing and loading.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTableView>
#include <QTest>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "AppEntry.h"
#include "LibraryTestSupport.h"
#include "app/ScreenTestSupport.h"
#include "design/EmptyState.h"
#include "design/SymbolNote.h"
#include "features/library/LibraryView.h"
#include "features/library/table/LibraryTrackMenu.h"
#include "shell/MainWindow.h"

namespace kova {
namespace {

bool waitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, test::hangLimitMs());
}

AppEntry::Options entryOptions(const test::TempDir& dir) {
    AppEntry::Options options;
    options.launch = test::testOptions(dir / "data");
    auto panels = std::make_shared<test::StubFilePanels>();
    options.makeModel = [panels](const LaunchOptions& launch) {
        return std::make_unique<AppModel>(launch, test::testServices(panels));
    };
    return options;
}

// Shows the window on the studio and goes to the library as the DJ does, by its section button.
LibraryView* arriveAtLibrary(AppEntry& entry) {
    MainWindow& window = entry.mainWindow();
    window.resize(1180, 800);
    entry.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, test::hangLimitMs()));
    EXPECT_EQ(entry.model()->section(), AppSection::studio);
    QTest::mouseClick(window.findChild<QWidget*>("section-library"), Qt::LeftButton);
    EXPECT_EQ(entry.model()->section(), AppSection::library);
    return window.findChild<LibraryView*>("screen-library");
}

// The DJ comes to the library from the studio and types a search while every read of the store
// fails (the store, closed, refuses them with its reason): the screen says the library could not
// be read and why, and the sidebar says its sources could not be read, where it showed "No track
// matches" and no crate before.
TEST(LibraryReadFailure, aSearchWhoseReadFailsShowsTheFailureNotNoMatch) {
    test::TempDir dir;
    AppEntry entry(entryOptions(dir));
    LibraryStore& store = entry.model()->session().library();
    for (const char* title : {"A Deep One", "Deep House"}) {
        Track t;
        t.path = (dir / (std::string(title) + ".mp3")).string();
        t.title = title;
        t.format = "mp3";
        store.upsertTrack(t);
    }
    MainWindow& window = entry.mainWindow();
    auto* screen = arriveAtLibrary(entry);
    ASSERT_TRUE(screen);
    ASSERT_TRUE(waitFor([&] { return screen->controller().rows().size() == 2; }));

    store.close();
    auto* search = screen->findChild<QLineEdit*>("library-search");
    ASSERT_TRUE(search);
    QTest::keyClicks(search, "a deep");
    ASSERT_TRUE(waitFor([&] {
        const auto& query = screen->controller().lastQuery();
        return query && query->search == "a deep" && !screen->controller().filling();
    }));
    auto* failure = screen->findChild<EmptyState*>("library-read-failure");
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->isVisible());
    EXPECT_EQ(failure->title().toStdString(), "The library could not be read");
    EXPECT_EQ(failure->message().toStdString(), "The library is closed.");
    for (EmptyState* state : screen->findChildren<EmptyState*>())
        EXPECT_FALSE(state->isVisible() && state != failure) << state->title().toStdString();
    // The sidebar's rows are rebuilt once the reload's reads are in.
    QLabel* sources = nullptr;
    ASSERT_TRUE(waitFor([&] {
        sources = screen->findChild<QLabel*>("library-sources-failure");
        return sources && sources->isVisible();
    }));
    EXPECT_EQ(sources->text().toStdString(), "The sources could not be read: The library is closed.");
    test::ScreenFixture::grabSizes(window, "library-read-failure");
    window.close();
}

// A search that matches nothing shows "0 tracks"; the library then stops answering and the next
// search fails: the footer shows no count beside the failure. Before, the listing stayed empty,
// so the footer was never told and kept its "0 tracks" beside "The library could not be read".
TEST(LibraryReadFailure, aSearchWhoseReadFailsLeavesNoTrackCount) {
    // The library screen's footer, and the compact library on the studio, each with its count.
    for (const bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "the studio's compact library" : "the library screen");
        test::TempDir dir;
        AppEntry entry(entryOptions(dir));
        Track t;
        t.path = (dir / "Deep House.mp3").string();
        t.title = "Deep House";
        t.format = "mp3";
        entry.model()->session().library().upsertTrack(t);
        LibraryView* screen = arriveAtLibrary(entry);
        ASSERT_TRUE(screen);
        if (compact) {
            QTest::mouseClick(entry.mainWindow().findChild<QWidget*>("section-studio"), Qt::LeftButton);
            ASSERT_EQ(entry.model()->section(), AppSection::studio);
            ASSERT_TRUE(waitFor([&] { return (screen = entry.mainWindow().findChild<LibraryView*>()) != nullptr; }));
        }
        LibraryController& controller = screen->controller();
        ASSERT_TRUE(waitFor([&] { return controller.rows().size() == 1; }));
        QPointer<QLineEdit> search = screen->findChild<QLineEdit*>("library-search");
        QPointer<QLabel> count = screen->findChild<QLabel*>("library-count");
        ASSERT_TRUE(search && count);
        const auto searched = [&](const std::string& text) {
            return waitFor([&] {
                const auto& query = controller.lastQuery();
                return query && query->search == text && !controller.filling();
            });
        };
        QTest::keyClicks(search, "techno");
        ASSERT_TRUE(searched("techno"));
        ASSERT_TRUE(controller.rows().empty());
        ASSERT_TRUE(waitFor([&] { return count && count->text() == "0 tracks"; })) << count->text().toStdString();

        entry.model()->session().library().close();
        QTest::keyClicks(search, " deep");
        ASSERT_TRUE(searched("techno deep"));
        ASSERT_TRUE(waitFor([&] { return controller.readFailure().has_value(); }));
        if (!compact) {
            QPointer<EmptyState> failure = screen->findChild<EmptyState*>("library-read-failure");
            ASSERT_TRUE(waitFor([&] { return failure && failure->isVisible(); }));
        }
        ASSERT_TRUE(count);
        EXPECT_EQ(count->text().toStdString(), "");
        if (!compact) test::ScreenFixture::grabSizes(entry.mainWindow(), "library-read-failure-no-count");
        entry.mainWindow().close();
    }
}

// A track whose file became a named pipe with no writer (opened the usual way, it would hold the
// reader in its open for good), analysed again from the track menu: the window says which track
// could not be analysed and why, and the inspector says so in place of "loading the track on a
// deck analyses it at once". Loading it with Return then names the track in the refusal. Before,
// the pass told nothing, the inspector promised an analysis on load, and the refusal named no
// track.
TEST(LibraryReadFailure, aTrackWhoseFileIsAPipeIsToldByNameWhenAnalysedAndLoaded) {
    test::TempDir dir;
    AppEntry entry(entryOptions(dir));
    AppModel& model = *entry.model();
    LibraryStore& store = model.session().library();
    Track t;
    t.path = (dir / "Alpha.wav").string();
    t.title = "Alpha";
    t.format = "wav";
    t.duration = 200;
    const std::int64_t id = store.upsertTrack(t).id;
    TrackAnalysis analysed;
    analysed.bpm = 124;
    analysed.analysisVersion = 1;
    store.setAnalysis(id, analysed);
    ASSERT_EQ(::mkfifo(t.path.c_str(), 0600), 0);

    LibraryView* screen = arriveAtLibrary(entry);
    ASSERT_TRUE(screen);
    LibraryController& controller = screen->controller();
    ASSERT_TRUE(waitFor([&] { return controller.rows().size() == 1; }));
    QPointer<QTableView> table = screen->findChild<QTableView*>("library-table");
    ASSERT_TRUE(table);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(0, 0)).center());
    ASSERT_EQ(controller.selectedTrackIDs(), std::vector<std::int64_t>{id});

    QMenu menu;
    LibraryTrackMenu::build(menu, model, controller, controller.selection());
    QAction* again = nullptr;
    for (QAction* action : menu.actions())
        if (action->text() == "Analyse Again") again = action;
    ASSERT_TRUE(again);
    again->trigger();
    const std::string reason = "The audio file could not be read: it is not a regular file (a named pipe)";
    ASSERT_TRUE(waitFor([&] { return model.notice() == "Could not analyse \"Alpha\": " + reason; }))
        << model.notice().value_or("no notice");
    QPointer<SymbolNote> failed;
    ASSERT_TRUE(waitFor([&] {
        failed = screen->findChild<SymbolNote*>("library-inspector-analysis-failed");
        return failed && failed->isVisible();
    }));
    EXPECT_EQ(failed->text().toStdString(),
              "The last analysis failed. " + reason + ". Analyse Again, or load the track on a deck, to try again.");
    for (QLabel* label : screen->findChildren<QLabel*>())
        EXPECT_FALSE(label->isVisible() && label->text().startsWith("Not analysed yet")) << "still promises an analysis";
    test::ScreenFixture::grabSizes(entry.mainWindow(), "library-analysis-failed");

    table->setFocus();
    QTest::keyClick(table, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return model.notice() == "Could not load \"Alpha\" on deck A: " + reason; }))
        << model.notice().value_or("no notice");
    entry.mainWindow().close();
}

}  // namespace
}  // namespace kova
