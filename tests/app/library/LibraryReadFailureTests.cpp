// A library that cannot be read, met as a user meets it: arriving on the library screen from
// another section and searching.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "AppEntry.h"
#include "LibraryTestSupport.h"
#include "app/ScreenTestSupport.h"
#include "design/EmptyState.h"
#include "features/library/LibraryView.h"
#include "shell/MainWindow.h"

namespace kova {
namespace {

bool waitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, test::hangLimitMs());
}

// The DJ comes to the library from the studio and types a search while every read of the store
// fails (the store, closed, refuses them with its reason): the screen says the library could not
// be read and why, and the sidebar says its sources could not be read, where it showed "No track
// matches" and no crate before.
TEST(LibraryReadFailure, aSearchWhoseReadFailsShowsTheFailureNotNoMatch) {
    test::TempDir dir;
    AppEntry::Options options;
    options.launch = test::testOptions(dir / "data");
    auto panels = std::make_shared<test::StubFilePanels>();
    options.makeModel = [panels](const LaunchOptions& launch) {
        return std::make_unique<AppModel>(launch, test::testServices(panels));
    };
    AppEntry entry(std::move(options));
    LibraryStore& store = entry.model()->session().library();
    for (const char* title : {"A Deep One", "Deep House"}) {
        Track t;
        t.path = (dir / (std::string(title) + ".mp3")).string();
        t.title = title;
        t.format = "mp3";
        store.upsertTrack(t);
    }
    MainWindow& window = entry.mainWindow();
    window.resize(1180, 800);
    entry.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, test::hangLimitMs()));
    ASSERT_EQ(entry.model()->section(), AppSection::studio);
    QTest::mouseClick(window.findChild<QWidget*>("section-library"), Qt::LeftButton);
    ASSERT_EQ(entry.model()->section(), AppSection::library);
    auto* screen = window.findChild<LibraryView*>("screen-library");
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

}  // namespace
}  // namespace kova
