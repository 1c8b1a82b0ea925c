#include "ShellTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <condition_variable>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <random>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include "AppEntry.h"
#include "design/EmptyState.h"
#include "features/automation/explorer/ScriptHistorySheet.h"
#include "features/library/LibraryController.h"
#include "features/library/LibraryView.h"
#include "features/library/shared/LibraryCheckingBar.h"
#include "features/library/sidebar/LibrarySidebarRow.h"
#include "features/midi/MIDIController.h"
#include "files/ScriptTextCap.h"
#include "library/LibraryStore.h"
#include "midi/MIDIMappingProfile.h"
#include "session/ProjectStore.h"
#include "shell/MainWindow.h"
#include "shell/ProjectCommands.h"
#include "shell/StatusViews.h"
#include "support/GrabPng.h"
#include "support/HangLimit.h"
#include "support/OtherUser.h"
#include "support/QuitWatchdog.h"
#include "support/ScreensBuilt.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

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

    // An entry on the data folder whose library's check waits at the current gate.
    AppEntry::Options gatedOptions() {
        AppEntry::Options options;
        options.launch = test::testOptions(dir / "data");
        options.filePanels = panels;
        auto p = panels;
        auto g = gate;
        options.makeModel = [p, g](const LaunchOptions& launch) {
            AppModel::Services services = test::testServices(p);
            services.libraryInBackground = true;
            services.libraryOpenGate = [g] { g->hold(); };
            return std::make_unique<AppModel>(launch, std::move(services));
        };
        return options;
    }

    // The library, before the start, holding a track of a minute and a half for each title.
    void storeTracks(std::initializer_list<const char*> titles) {
        LibraryStore store(dir / "data" / "Library.sqlite");
        for (const char* title : titles) {
            Track track;
            track.path = (dir / (std::string(title) + ".wav")).string();
            track.title = title;
            track.format = "wav";
            track.duration = 90;
            track.dateAdded = LibraryDate::now();
            track.dateModified = track.dateAdded;
            store.upsertTrack(track);
        }
    }

    // `sessionProjects`: the session's own project store, whose apply reaches the library.
    void start(AppSection section, bool sessionProjects = false) {
        AppEntry::Options options = gatedOptions();
        options.launch.section = section;
        if (!sessionProjects) options.projectStore = std::make_shared<test::MemoryProjectStore>();
        entry = std::make_unique<AppEntry>(std::move(options));
        entry->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window(), test::hangLimitMs()));
        QApplication::setActiveWindow(&window());
        QApplication::processEvents();
    }
    // Quits as the user does, with the check still held when the test left it so: the window
    // closes and the entry goes without waiting for it. The gate opens only afterwards, for the
    // abandoned check's thread to end.
    void TearDown() override {
        if (entry) {
            window().close();
            entry.reset();
        }
        gate->release();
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
        ASSERT_TRUE(test::waitForScreensBuilt(&window()));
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

// While the check is held the library's reads fail, which leaves an empty listing: the footer,
// the sidebar's All Tracks and the studio's compact library say the library is being checked
// instead of counting that as 0 tracks; once it ends they count the library.
TEST_F(LibraryCheckFixture, theCountsShowTheCheckNeverZeroTracks) {
    storeTracks({"Held One", "Held Two"});
    start(AppSection::library);
    ASSERT_TRUE(test::waitUntil([&] { return gate->wasReached(); }));
    const auto shown = [&](const char* name) -> QLabel* {
        for (auto* label : window().findChildren<QLabel*>(name))
            if (label->isVisible()) return label;
        return nullptr;
    };
    const auto allTracks = [&]() -> LibrarySidebarRow* {
        for (auto* row : window().findChildren<LibrarySidebarRow*>("library-source-all"))
            if (row->isVisible()) return row;
        return nullptr;
    };
    ASSERT_TRUE(test::waitUntil([&] { return shown("library-count") && allTracks(); }));
    EXPECT_EQ(shown("library-count")->text(), "Checking the library…");
    EXPECT_EQ(allTracks()->count(), std::nullopt);
    click(AppSection::studio);
    ASSERT_TRUE(test::waitUntil([&] { return shown("library-count") != nullptr; }));
    EXPECT_EQ(shown("library-count")->text(), "Checking the library…");
    grabBoth("counts-while-checking");

    gate->release();
    ASSERT_TRUE(test::waitUntil([&] { return !model().libraryChecking(); }));
    ASSERT_TRUE(test::waitUntil([&] { return shown("library-count")->text() == "2 tracks"; }))
        << shown("library-count")->text().toStdString();
    click(AppSection::library);
    ASSERT_TRUE(test::waitUntil([&] { return shown("library-count") && allTracks(); }));
    ASSERT_TRUE(test::waitUntil([&] { return shown("library-count")->text() == "2 tracks · 3 min"; }))
        << shown("library-count")->text().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return allTracks() && allTracks()->count() == std::optional<std::int64_t>(2); }));
}

// A search typed while the check is held is not lost to the reads the check refused: once it ends,
// the library screen lists that search's matches, and the field still holds it.
TEST_F(LibraryCheckFixture, aSearchTypedDuringTheCheckListsItsMatchesOnceItEnds) {
    storeTracks({"Held One", "Held Two", "Other Three"});
    start(AppSection::library);
    ASSERT_TRUE(test::waitUntil([&] { return gate->wasReached(); }));
    auto* screen = window().findChild<LibraryView*>("screen-library");
    ASSERT_NE(screen, nullptr);
    auto* search = screen->findChild<QLineEdit*>("library-search");
    ASSERT_NE(search, nullptr);
    const int started = screen->reloadsStarted();
    QTest::keyClicks(search, "two");
    // The search is asked of the library while the check still holds it.
    ASSERT_TRUE(test::waitUntil([&] { return screen->reloadsStarted() > started; }));
    ASSERT_TRUE(model().libraryChecking());
    auto* controller = window().findChild<LibraryController*>();
    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(controller->rows().empty());

    gate->release();
    ASSERT_TRUE(test::waitUntil([&] { return !model().libraryChecking(); }));
    ASSERT_TRUE(test::waitUntil([&] {
        return !controller->filling() && controller->lastQuery() && controller->lastQuery()->search == "two" &&
               controller->rows().size() == 1;
    })) << controller->rows().size() << " rows";
    EXPECT_EQ(controller->rows()[0].track.title, "Held Two");
    EXPECT_EQ(search->text(), "two");
}

// The library screen chosen during the check lists the library once it has opened, history
// session and all; the studio visited next shows that listing and reads no row of it.
TEST_F(LibraryCheckFixture, theListingReadAfterTheCheckIsTheStudiosWithoutASecondRead) {
    storeTracks({"Held One", "Held Two", "Held Three"});
    start(AppSection::library);
    ASSERT_TRUE(test::waitUntil([&] { return gate->wasReached(); }));
    gate->release();
    ASSERT_TRUE(test::waitUntil([&] { return !model().libraryChecking(); }));
    const auto listed = [&](AppSection section) {
        auto* view = section == AppSection::library ? window().findChild<LibraryView*>("screen-library")
                                                    : window().findChild<LibraryView*>("library-view-compact");
        return view != nullptr && view->controller().loaded() && !view->controller().filling() &&
               view->controller().rows().size() == 3;
    };
    ASSERT_TRUE(test::waitUntil([&] { return listed(AppSection::library); }));
    const std::int64_t read = LibraryController::rowsRead();
    click(AppSection::studio);
    ASSERT_TRUE(test::waitUntil([&] { return listed(AppSection::studio); }));
    EXPECT_EQ(LibraryController::rowsRead(), read);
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
    ASSERT_TRUE(model().session().library().corruptBackupURL());
    EXPECT_EQ(model().notice(), "The library database was damaged. It was set aside and a new library was started. The "
                                "damaged file was kept at " +
                                    model().session().library().corruptBackupURL()->string() + ".");
    EXPECT_FALSE(model().libraryChecking());
}

// A library file that already holds one track, made before the start.
std::int64_t storeTrack(const std::filesystem::path& library, const std::filesystem::path& file) {
    LibraryStore store(library);
    Track track;
    track.path = file.string();
    track.title = file.stem().string();
    track.format = "wav";
    track.duration = 1;
    track.dateAdded = LibraryDate::now();
    track.dateModified = track.dateAdded;
    return store.upsertTrack(track).id;
}

// The four ways a project reaches the application.
enum class Arrival { commandLine, handedOver, openProject, restore };

std::string arrivalName(const ::testing::TestParamInfo<Arrival>& info) {
    switch (info.param) {
    case Arrival::commandLine: return "commandLine";
    case Arrival::handedOver: return "handedOver";
    case Arrival::openProject: return "openProject";
    case Arrival::restore: return "restore";
    }
    return "";
}

struct ProjectDuringCheck : LibraryCheckFixture, ::testing::WithParamInterface<Arrival> {};

// A project arriving while the library is checked is applied once the check ends, in full: its
// deck's track (new to the library), its script, its mixer. The "Opened" notice comes after
// that, and only then, and names no failure.
TEST_P(ProjectDuringCheck, isAppliedInFullOnceTheCheckEnds) {
    const std::filesystem::path tone = dir / "Set Tone.wav";
    test::writeTone(tone, 1.0);
    ProjectDocument document = test::projectNamed("Held Set");
    document.decks[0].trackPath = tone.string();
    document.decks[0].trackTitle = "Set Tone";
    document.mixer["crossfader"] = 0.8;
    document.scripts = {{"Held Script", "automation \"Held\" {\n}\n"}};
    const std::filesystem::path package = GetParam() == Arrival::restore
                                              ? dir / "data" / ProjectCommands::autosaveName
                                              : dir / "Held Set.kovadjproject";
    ProjectStore::save(document, package);

    start(GetParam() == Arrival::restore ? AppSection::studio : AppSection::library, true);
    ASSERT_TRUE(test::waitUntil([&] { return gate->wasReached(); }));
    switch (GetParam()) {
    case Arrival::commandLine: entry->openFiles({package}); break;
    case Arrival::handedOver: entry->raiseAndOpen({package}); break;
    case Arrival::openProject:
        panels->openAnswer = package;
        QTest::keyClick(&window(), Qt::Key_O, Qt::ControlModifier);
        break;
    case Arrival::restore: {
        auto* restore = window().findChild<QAbstractButton*>("studio-restore");
        ASSERT_NE(restore, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return restore->isVisible(); }));
        QTest::mouseClick(restore, Qt::LeftButton);
        break;
    }
    }
    // The package is read on the task pool; applying it waits for the check.
    ASSERT_TRUE(test::waitUntil([&] { return model().notice() == ProjectCommands::waitingNotice("Held Set"); }))
        << model().notice().value_or("no notice");
    EXPECT_FALSE(model().decks()[0].track);

    gate->release();
    ASSERT_TRUE(test::waitUntil([&] { return model().decks()[0].track.has_value(); }));
    EXPECT_EQ(model().decks()[0].track->title, "Set Tone");
    ASSERT_TRUE(test::waitUntil([&] { return model().notice() == std::optional<std::string>("Opened \"Held Set\""); }))
        << model().notice().value_or("no notice");
    const std::optional<ScriptRecord> script = model().session().library().scriptNamed("Held Script");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->source, document.scripts[0].source);
    EXPECT_TRUE(model().session().library().trackByPath(tone.string()));
    EXPECT_NEAR(*model().session().engine().value(ParamAddress::mixer("crossfader"))->numberValue(), 0.8, 1e-9);
    if (GetParam() == Arrival::restore) {
        EXPECT_FALSE(model().projectURL());
    } else {
        EXPECT_EQ(model().projectURL(), package);
    }
}

INSTANTIATE_TEST_SUITE_P(Arrivals, ProjectDuringCheck,
                         ::testing::Values(Arrival::commandLine, Arrival::handedOver, Arrival::openProject,
                                           Arrival::restore),
                         arrivalName);

// Every other way the user reaches the library while it is checked: each completes once the
// check ends, or says at once, in one notice, that it could not run; none is lost quietly and
// none claims a success it did not have.
TEST_F(LibraryCheckFixture, everyOtherCommandDuringTheCheckCompletesAfterItOrSaysWhy) {
    const std::filesystem::path known = dir / "Known Tone.wav";
    const std::filesystem::path fresh = dir / "Fresh Tone.wav";
    test::writeTone(known, 1.0);
    test::writeTone(fresh, 1.0);
    const std::int64_t knownID = storeTrack(dir / "data" / "Library.sqlite", known);
    // A script saved three times, whose history the DJ opens during the check: a reader that
    // waits for the check off the interface thread, then lists every version.
    ScriptRecord saved;
    {
        LibraryStore store(dir / "data" / "Library.sqlite");
        saved = store.createScript("Warm-up & <b>Set</b>", "// v1");
        saved = store.saveScript(saved.id, "// v2", saved.updatedAt);
        saved = store.saveScript(saved.id, "// v3", saved.updatedAt);
    }
    std::unique_ptr<ScriptHistorySheet> history;
    start(AppSection::library);
    ASSERT_TRUE(test::waitUntil([&] { return gate->wasReached(); }));
    auto* controller = window().findChild<LibraryController*>();
    ASSERT_NE(controller, nullptr);
    const std::string refused = "The library is still being checked. Try again in a moment.";
    // A profile imported during the check is stored off the interface thread: it waits for the
    // check there instead of being refused.
    MIDIController midi(model());
    MIDIMappingProfile imported;
    imported.name = "Drum & Bass <b>Set</b>";
    imported.write(dir / "Imported.kovamidi");

    struct Case {
        const char* name;
        std::function<void()> during;
        std::optional<std::string> noticeDuring;       // the one notice given at once, if any
        std::function<bool(LibraryStore&)> afterwards;  // holds once the check has ended
    };
    const std::vector<Case> cases = {
        {"import", [&] { model().importURLs({fresh}); }, std::nullopt,
         [&](LibraryStore& library) { return library.trackByPath(fresh.string()).has_value(); }},
        {"demo tracks", [&] { model().installDemoTracks(); }, std::nullopt,
         [&](LibraryStore& library) {
             return std::filesystem::exists(dir / "data" / "Demo Tracks") && library.count(TrackQuery{}) > 2;
         }},
        {"load", [&] { model().load(knownID, 1); }, std::nullopt,
         [&](LibraryStore&) { return model().decks()[1].track.has_value(); }},
        {"save script", [&] { model().saveActiveDocument("Check Script"); }, refused,
         [&](LibraryStore& library) { return !library.scriptNamed("Check Script").has_value(); }},
        // The cap is told at once, before the check is, and the text stays in its document.
        {"save over the cap",
         [&] {
             ScriptDocument document = *model().activeDocument();
             document.source = "// " + std::string(ScriptTextCap::maxBytes - 2, 'x');
             model().setActiveDocument(document);
             model().saveActiveDocument("Big Script");
         },
         "Not saved: " + std::string(ScriptTextCap::refusal),
         [&](LibraryStore& library) {
             return !library.scriptNamed("Big Script").has_value() &&
                    model().activeDocument()->source.size() == ScriptTextCap::maxBytes + 1;
         }},
        {"midi import", [&] { midi.importProfileFile(dir / "Imported.kovamidi"); }, std::nullopt,
         [&](LibraryStore&) { return midi.storedName() == imported.name; }},
        {"rating", [&] { controller->setRating({knownID}, 4, model()); }, refused,
         [&](LibraryStore& library) { return library.track(knownID)->rating == 0; }},
        {"favourite", [&] { controller->setFavorite({knownID}, true, model()); }, refused,
         [&](LibraryStore& library) { return !library.track(knownID)->favorite; }},
        {"version history",
         [&] {
             history = std::make_unique<ScriptHistorySheet>(model(), saved, [](const ScriptRecord&) {});
             history->show();
         },
         std::nullopt,
         [&](LibraryStore&) {
             QApplication::processEvents();
             auto* list = history->findChild<QListWidget*>("automation-history-list");
             return list->count() == 3 && list->currentRow() == 0 &&
                    list->item(0)->text().startsWith(QStringLiteral("Version 3 (current)"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model().showNotice("");
        c.during();
        QApplication::processEvents();
        if (c.noticeDuring) {
            EXPECT_EQ(model().notice(), c.noticeDuring);
        }
    }
    gate->release();
    ASSERT_TRUE(test::waitUntil([&] { return !model().libraryChecking(); }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(test::waitUntil([&] { return c.afterwards(model().session().library()); }));
    }
}

// Ctrl+Q while the check is held: the window goes and the entry shuts down without waiting for
// the check, which then ends without writing anything.
TEST_F(LibraryCheckFixture, quittingDuringTheCheckDoesNotWaitForItAndItWritesNothing) {
    start(AppSection::library);
    ASSERT_TRUE(test::waitUntil([&] { return gate->wasReached(); }));
    // Old behaviour waited for the check: the watchdog opens the gate so that this test ends,
    // once the quit has had the hang limit to end without it.
    test::QuitWatchdog watchdog([held = gate.get()] { held->release(); });
    QTest::keyClick(&window(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(window().isVisible());
    entry->shutdown();
    entry.reset();
    EXPECT_FALSE(watchdog.end()) << "the quit waited for the check";
    gate->release();
    // The abandoned check's thread held the last other copy of the gate: once it is gone, the
    // check has ended.
    ASSERT_TRUE(test::waitUntil([&] { return gate.use_count() == 1; }));
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "Library.sqlite"));
}

// Libraries no repair can open: the window shows the start failure with the error, no menu
// command acts, and nothing is written into the data folder afterwards (the demo launch option
// would write its tracks there).
struct UnopenableLibraryFixture : LibraryCheckFixture {
    // Starts on the library `make` leaves in a fresh data folder and checks all of the above;
    // `says`, when given, is a part of the message.
    void expectStartFailure(const std::function<bool(const std::filesystem::path&)>& make, const char* says,
                            bool grab) {
        TearDown();
        gate = std::make_shared<OpenGate>();
        std::filesystem::remove_all(dir / "data");
        std::filesystem::create_directories(dir / "data");
        ASSERT_TRUE(make(dir / "data" / "Library.sqlite")) << "the library could not be made";
        AppEntry::Options options = gatedOptions();
        options.launch.demo = true;
        entry = std::make_unique<AppEntry>(std::move(options));
        entry->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window(), test::hangLimitMs()));
        ASSERT_TRUE(test::waitUntil([&] { return gate->wasReached(); }));
        gate->release();
        EmptyState* failure = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (failure = window().findChild<EmptyState*>("start-failure")); }));
        ASSERT_TRUE(model().libraryFailure());
        EXPECT_EQ(failure->title(), "KOVA DJ could not start");
        EXPECT_EQ(failure->message(), QString::fromStdString(*model().libraryFailure()));
        EXPECT_FALSE(failure->message().isEmpty());
        if (says != nullptr) {
            EXPECT_TRUE(failure->message().contains(QString::fromUtf8(says)))
                << failure->message().toStdString();
        }
        EXPECT_TRUE(entry->failure());

        const std::size_t documents = model().documents().size();
        QTest::keyClick(&window(), Qt::Key_N, Qt::ControlModifier);
        QTest::keyClick(&window(), Qt::Key_1, Qt::ControlModifier);
        for (QAction* action : window().allActions())
            if (action->objectName() != "quit" && action->objectName() != "settings") action->trigger();
        entry->openFiles({dir / "Elsewhere.kovadj"});
        QApplication::processEvents();
        EXPECT_EQ(model().documents().size(), documents);
        EXPECT_FALSE(model().decks()[0].playing);
        if (grab) grabBoth("start-failure-library");
        // Whatever the start, the keys and the actions set going has run: the pool's work, what it
        // sent back and any work that started.
        for (int round = 0; round < 2; ++round) {
            model().drainTasks();
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "data" / "Demo Tracks"));
        EXPECT_FALSE(std::filesystem::exists(dir / "data" / "Autosave.kovadjproject"));
        window().close();
        entry.reset();
        EXPECT_FALSE(std::filesystem::exists(dir / "data" / "Demo Tracks"));
    }
};

TEST_F(UnopenableLibraryFixture, aLibraryThatCannotBeOpenedShowsTheStartFailureAndWritesNothing) {
    struct Case {
        const char* name;
        std::function<bool(const std::filesystem::path&)> make;
        const char* says = nullptr;  // a part of the message, when fixed
    };
    const std::vector<Case> cases = {
        {"folder",
         [](const std::filesystem::path& file) { return std::filesystem::create_directories(file); }},
        {"link into a missing folder",
         [](const std::filesystem::path& file) {
             std::filesystem::create_symlink(file.parent_path() / "gone" / "Library.sqlite", file);
             return true;
         }},
        // SQLite would open the pipe and make its companions beside it.
        {"link to a named pipe",
         [](const std::filesystem::path& file) {
             const std::filesystem::path pipe = file.parent_path().parent_path() / "pipe";
             std::filesystem::remove(pipe);
             std::filesystem::create_symlink(pipe, file);
             return ::mkfifo(pipe.c_str(), 0600) == 0;
         },
         "it is a link to a named pipe, not a file"},
        // SQLite stopped at it with a bare "unable to open database file", naming no file.
        {"shared memory a link",
         [](const std::filesystem::path& file) {
             storeTrack(file, file.parent_path() / "x.wav");
             const std::filesystem::path shm = file.string() + "-shm";
             std::filesystem::remove(shm);
             std::filesystem::create_symlink(file.parent_path().parent_path() / "elsewhere", shm);
             return true;
         },
         "Library.sqlite-shm is a link, not a file"},
        {"newer schema",
         [](const std::filesystem::path& file) {
             sqlite3* db = nullptr;
             sqlite3_open(file.c_str(), &db);
             const bool made =
                 sqlite3_exec(db, "PRAGMA user_version = 999", nullptr, nullptr, nullptr) == SQLITE_OK;
             sqlite3_close(db);
             return made;
         }},
    };
    bool grabbed = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectStartFailure(c.make, c.says, !grabbed);
        grabbed = true;
    }
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "pipe"));
    for (const char* companion : {"pipe-journal", "pipe-wal", "pipe-shm"})
        EXPECT_FALSE(std::filesystem::exists(dir / companion)) << companion;
}

// A library this user may not read is one more that cannot be opened. Root reads every file
// whatever its mode, so under root (as in CI) the case runs in a process of this test that has
// become nobody first.
TEST_F(UnopenableLibraryFixture, anUnreadableLibraryShowsTheStartFailureAndWritesNothing) {
    if (::geteuid() == 0) {
        const test::NobodyRun run = test::runThisTestAsNobody();
        if (run.unreachable()) GTEST_SKIP() << run.output;
        EXPECT_TRUE(run.passed()) << run.output;
        return;
    }
    expectStartFailure(
        [](const std::filesystem::path& file) {
            storeTrack(file, file.parent_path() / "x.wav");
            return ::chmod(file.c_str(), 0) == 0;
        },
        nullptr, false);
    ::chmod((dir / "data" / "Library.sqlite").c_str(), 0644);
}

}  // namespace
}  // namespace kova
