#include "ShellTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>

#include "features/library/LibraryController.h"
#include "features/library/shared/LibraryCheckingBar.h"
#include "library/LibraryStore.h"
#include "AppEntry.h"
#include "shell/MainWindow.h"
#include "shell/StatusViews.h"
#include "support/GrabPng.h"

namespace kova {
namespace {

// Holds the library's open on its worker until the test releases it.
struct OpenGate {
    std::mutex lock;
    std::condition_variable changed;
    bool reached = false;
    bool open = false;

    void hold() {
        std::unique_lock guard(lock);
        reached = true;
        changed.notify_all();
        changed.wait(guard, [&] { return open; });
    }
    bool wasReached() {
        std::lock_guard guard(lock);
        return reached;
    }
    void release() {
        std::lock_guard guard(lock);
        open = true;
        changed.notify_all();
    }
};

// The application as it starts for a DJ: its library opened, checked and migrated on a worker,
// here held back by a gate until the test opens it.
struct LibraryCheckFixture : ::testing::Test {
    test::TempDir dir;
    std::shared_ptr<OpenGate> gate = std::make_shared<OpenGate>();
    std::shared_ptr<test::ShellFilePanels> panels = std::make_shared<test::ShellFilePanels>();
    std::unique_ptr<AppEntry> entry;

    void start(AppSection section) {
        AppEntry::Options options;
        options.launch = test::testOptions(dir / "data");
        options.launch.section = section;
        options.projectStore = std::make_shared<test::MemoryProjectStore>();
        options.filePanels = panels;
        auto p = panels;
        auto g = gate;
        options.makeModel = [p, g](const LaunchOptions& launch) {
            AppModel::Services services = test::testServices(p);
            services.libraryInBackground = true;
            services.libraryOpenGate = [g] { g->hold(); };
            return std::make_unique<AppModel>(launch, std::move(services));
        };
        entry = std::make_unique<AppEntry>(std::move(options));
        entry->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
        QApplication::setActiveWindow(&window());
        QApplication::processEvents();
    }
    void TearDown() override {
        gate->release();
        if (entry) {
            window().close();
            entry.reset();
        }
    }
    AppModel& model() const { return *entry->model(); }
    MainWindow& window() const { return entry->mainWindow(); }
    // The checking line of the shown screen, when it shows one.
    LibraryCheckingBar* visibleBar() const {
        for (auto* bar : window().findChildren<LibraryCheckingBar*>())
            if (bar->isVisible()) return bar;
        return nullptr;
    }
    void click(AppSection section) {
        auto* button = window().findChild<QWidget*>("section-" + QString::fromUtf8(AppSections::id(section).data()));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();
    }
    void grabBoth(const std::string& name) {
        for (Appearance a : {Appearance::light, Appearance::dark}) {
            KOVA::setCurrentAppearance(a);
            QApplication::processEvents();
            EXPECT_FALSE(test::grabPng(window(), name + (a == Appearance::light ? "-light" : "-dark")).empty());
        }
        KOVA::setCurrentAppearance(Appearance::dark);
    }
};

// While the check is held the window is up and answers: the sections switch, and the library
// screen, the studio's compact library and Auto DJ's queue each say the library is being
// checked. A load asked for meanwhile waits; when the check ends the rows appear and the load
// runs.
TEST_F(LibraryCheckFixture, theWindowRespondsWhileTheLibraryIsCheckedAndALoadWaitsForIt) {
    const std::filesystem::path tone = dir / "Held Tone.wav";
    test::writeTone(tone, 1.0);
    std::int64_t trackID = 0;
    {
        LibraryStore store(dir / "data" / "Library.sqlite");
        Track track;
        track.path = tone.string();
        track.title = "Held Tone";
        track.format = "wav";
        track.duration = 1;
        track.dateAdded = LibraryDate::now();
        track.dateModified = track.dateAdded;
        trackID = store.upsertTrack(track).id;
    }
    start(AppSection::library);
    ASSERT_TRUE(test::waitUntil([&] { return gate->wasReached(); }));
    EXPECT_TRUE(model().libraryChecking());
    for (const AppSection section : {AppSection::library, AppSection::studio, AppSection::autoDJ}) {
        click(section);
        EXPECT_EQ(model().section(), section);
        ASSERT_TRUE(test::waitUntil([&] { return visibleBar() != nullptr; }))
            << AppSections::id(section) << ": " << window().findChildren<LibraryCheckingBar*>().size() << " bars";
        const LibraryCheckingBar* bar = visibleBar();
        EXPECT_EQ(bar->text(), LibraryCheckingBar::textFor(std::nullopt));
        grabBoth("library-checking-" + std::string(AppSections::id(section)));
    }
    click(AppSection::library);
    model().load(trackID, 0);
    QApplication::processEvents();
    EXPECT_FALSE(model().decks()[0].track);

    gate->release();
    ASSERT_TRUE(test::waitUntil([&] { return !model().libraryChecking(); }));
    EXPECT_EQ(visibleBar(), nullptr);
    auto* controller = window().findChild<LibraryController*>();
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return controller->rows().size() == 1; }));
    EXPECT_EQ(controller->rows()[0].track.title, "Held Tone");
    ASSERT_TRUE(test::waitUntil([&] {
        return model().decks()[0].track && model().decks()[0].track->libraryID == trackID;
    }));
    EXPECT_FALSE(model().notice());
}

// A damaged file still goes through the recovery, and its notice appears when the check ends.
TEST_F(LibraryCheckFixture, aDamagedLibraryIsToldWhenItsCheckEnds) {
    std::filesystem::create_directories(dir / "data");
    {
        std::mt19937 random(11);
        std::ofstream file(dir / "data" / "Library.sqlite", std::ios::binary);
        for (int i = 0; i < 64 * 1024; ++i) file.put(static_cast<char>(random()));
    }
    start(AppSection::library);
    ASSERT_TRUE(test::waitUntil([&] { return gate->wasReached(); }));
    EXPECT_FALSE(model().notice());
    gate->release();
    ASSERT_TRUE(test::waitUntil([&] { return model().notice().has_value(); }));
    EXPECT_EQ(model().notice(), "The library database was damaged. It was set aside and a new library was started.");
    EXPECT_FALSE(model().libraryChecking());
}

}  // namespace
}  // namespace kova
