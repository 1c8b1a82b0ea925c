/*
 * Drives the whole application through its real main window with simulated clicks and key presses,
 * and checks that a section has the focus and answers its keys as soon as it is shown. The fixture
 * owns one running entry at a time; its accessors reach the model, window and current screen
 * through that entry, so they need start() first. Most tests call arrive(), which brings a section
 * up by one of several routes and waits until its screen is fully built. Others click a section
 * button themselves, to act while the screen is still unfinished. Results are read back from the
 * model, the focused widget or the window's pixels.
 */
#include "ShellTestSupport.h"

#include "features/automation/AutomationStudioState.h"
#include "features/automation/AutomationStudioView.h"
#include "features/automation/CodeEditorController.h"
#include "design/DesignTokens.h"
#include "features/automation/explorer/ScriptExplorerView.h"
#include "features/docs/DocsView.h"
#include "features/midi/MIDIController.h"
#include "features/midi/MIDIView.h"
#include "session/AutomationHost.h"
#include "AppEntry.h"
#include "app/library/LibraryTestSupport.h"
#include "features/library/LibraryView.h"
#include "features/decks/DeckView.h"
#include "features/common/ToolbarButton.h"
#include "features/studio/StudioView.h"
#include "session/ProjectStore.h"
#include "shell/ProjectCommands.h"
#include "design/BuildSteps.h"
#include "library/LibraryTestSupport.h"
#include "shell/MainWindow.h"
#include "shell/RootView.h"
#include "support/GrabPng.h"
#include "support/HangLimit.h"
#include "support/ScreensBuilt.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

namespace kova {
namespace {

using test::ShellFilePanels;

// The first two routes move about inside a running application; the launch option starts it anew,
// so whatever a test had set up in the model before has to be made again.
enum class Arrival { sectionBar, altDigitFromAField, launchOption };

// The text labels failure messages and also becomes part of the MIDI profile name in
// midiSaveActsOnArrival, so the names must stay distinct. The return after the switch only covers
// a value outside the enumerators.
const char* arrivalName(Arrival a) {
    switch (a) {
        case Arrival::sectionBar: return "section bar";
        case Arrival::altDigitFromAField: return "Alt+digit from a field";
        case Arrival::launchOption: return "launch option";
    }
    return "";
}

// The bare pointer is joined to strings as a C string, so the id has to be null-terminated and
// must outlive the call.
const char* rawID(AppSection section) { return AppSections::id(section).data(); }

// The real entry and main window over a real model, keys sent as the window system sends them:
// to the window, whose focused widget sees them first.
struct ArrivalKeys : ::testing::Test {
    // Members are destroyed in reverse order: the entry goes first, while the panels and the
    // directory its data lives in still exist.
    test::TempDir dir;
    std::shared_ptr<ShellFilePanels> panels = std::make_shared<ShellFilePanels>();
    std::unique_ptr<AppEntry> entry;

    // Calling this with an entry running acts as a relaunch: the old window is closed and
    // destroyed, then a new entry opens on the same data directory. Pointers and references taken
    // from the earlier model, window or screen are dead afterwards. A failed ASSERT here ends only
    // this helper, not the test that called it.
    void start(std::optional<AppSection> launchSection = std::nullopt) {
        if (entry) {
            entry->mainWindow().close();
            entry.reset();
        }
        AppEntry::Options options;
        options.launch = test::testOptions(dir / "data");
        options.launch.appearance = "dark";
        options.launch.section = launchSection;
        options.filePanels = panels;
        // A lambda cannot capture a member by its own name; the local copy lets it hold the shared
        // panels without holding the fixture.
        auto p = panels;
        options.makeModel = [p](const LaunchOptions& launch) {
            return std::make_unique<AppModel>(launch, test::testServices(p));
        };
        entry = std::make_unique<AppEntry>(std::move(options));
        entry->show();
        // Exposure comes first, then activation: the tests read the application's focus widget,
        // which is settled only once the window is active. activateWindow() merely asks the window
        // system, so the active window is also set directly before the wait.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window(), test::hangLimitMs()));
        window().activateWindow();
        QApplication::setActiveWindow(&window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window(), test::hangLimitMs()));
        QApplication::processEvents();
    }
    // Closes before destroying, in the same order as a relaunch, and does nothing for a test that
    // never got an entry.
    void TearDown() override {
        if (!entry) return;
        entry->mainWindow().close();
        entry.reset();
    }
    AppModel& model() const { return *entry->model(); }
    MainWindow& window() const { return entry->mainWindow(); }
    // Looked up on each call because the screen changes with the section; a pointer kept from
    // before an arrival may belong to a screen that has gone.
    QWidget* screen() const { return window().rootView()->screen(); }
    // Null when no widget has the focus, so tests assert on it before reading its name.
    QWidget* focus() const { return QApplication::focusWidget(); }
    // Queued events run before this returns, so a check on the next line sees what the key set off
    // as well as what it did directly.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(window().windowHandle(), static_cast<Qt::Key>(key), modifiers);
        QApplication::processEvents();
    }
    // Sections are numbered by their place in allCases, counted from 1 and taken modulo 10: index
    // 0 gives Key_1, index 8 gives Key_9 and index 9 gives (9 + 1) % 10 = 0, so Key_0. An eleventh
    // section would share Key_1 with the first.
    int digitOf(AppSection section) const {
        for (std::size_t i = 0; i < AppSections::allCases.size(); ++i)
            if (AppSections::allCases[i] == section) return Qt::Key_0 + static_cast<int>((i + 1) % 10);
        return Qt::Key_0;
    }
    // Returns only when the screen is whole. Tests about unfinished screens must click the button
    // themselves, since this wait would finish the very steps they want to interrupt.
    void clickSection(AppSection section) {
        auto* button = window().findChild<QWidget*>(QStringLiteral("section-") + rawID(section));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(test::waitForScreensBuilt(&window()));
        QApplication::processEvents();
    }

    // On success the model shows the section, its screen is built and queued events have run. The
    // first two routes start the application only if none is running, while the launch route
    // always replaces it.
    void arrive(Arrival how, AppSection section) {
        switch (how) {
            case Arrival::sectionBar:
                if (!entry) start();
                // Goes to a different section first, so the second click is a real change even
                // when the wanted section is already showing. The studio is reached by way of
                // effects, the others by way of the studio.
                clickSection(section == AppSection::studio ? AppSection::effects : AppSection::studio);
                clickSection(section);
                break;
            case Arrival::altDigitFromAField: {
                if (!entry) start();
                // From a field of another section that holds the focus and some typing.
                const AppSection from = section == AppSection::library ? AppSection::docs : AppSection::library;
                // This route relies on library and docs giving their search field the focus on
                // arrival. The library itself is reached from docs, so the starting section is
                // never the target.
                clickSection(from);
                auto* field = qobject_cast<QLineEdit*>(focus());
                ASSERT_NE(field, nullptr) << "the field of " << rawID(from);
                // Compared with the text already there, because repeated arrivals may come back to
                // a field that still holds earlier typing.
                const QString before = field->text();
                // A plain letter landing in the field proves that it really takes the keys, so the
                // Alt+digit that follows is pressed in the middle of typing.
                press(Qt::Key_K);
                EXPECT_EQ(field->text(), before + "k");
                press(digitOf(section), Qt::AltModifier);
                break;
            }
            case Arrival::launchOption:
                start(section);
                break;
        }
        ASSERT_EQ(model().section(), section);
        ASSERT_TRUE(test::waitForScreensBuilt(&window()));
        QApplication::processEvents();
    }

    // A script that waits for long, running on the live host, and its count.
    std::size_t runs() {
        model().refreshSlow();
        return model().runs().size();
    }
    // Needs a model with no other run: it waits for a count of exactly 1, so a leftover run would
    // make it 2 and the wait would fail. The wait of 64 beats, 32 seconds at 120 BPM, keeps the
    // script from ending by itself before the stop key is checked.
    void startLongRun() {
        ASSERT_TRUE(model().run("automation \"Long\" {\n    wait 64beats\n}\n", "test").empty());
        ASSERT_TRUE(test::waitUntil([&] { return runs() == 1; }));
    }
    // A script saved in the library and edited since.
    void editSavedScript(const std::string& name) {
        if (!model().activeDocument() || model().activeDocument()->name != name) {
            model().newDocument(name, "automation \"" + name + "\" {\n    wait 1beat\n}\n", ScriptRecord::Origin::user);
            ASSERT_TRUE(model().saveActiveDocument());
        }
        // The edit is made on a copy and handed back through setActiveDocument(), so the change
        // passes through the model.
        ScriptDocument edited = *model().activeDocument();
        edited.source += "// edited\n";
        model().setActiveDocument(edited);
        ASSERT_TRUE(model().activeDocument()->hasUnsavedChanges());
    }
};

TEST_F(ArrivalKeys, everySectionTakesTheFocusHoweverItIsReached) {
    start();
    for (const AppSection section : AppSections::allCases) {
        for (const Arrival how : {Arrival::sectionBar, Arrival::altDigitFromAField}) {
            arrive(how, section);
            const std::string where = std::string(rawID(section)) + " by " + arrivalName(how);
            QWidget* focused = focus();
            ASSERT_NE(focused, nullptr) << where;
            // The screen itself may hold the focus, or any widget inside it; what must not happen
            // is that the focus stays on the section bar or in the section just left.
            EXPECT_TRUE(focused == screen() || screen()->isAncestorOf(focused))
                << where << ": " << focused->objectName().toStdString();
            // These two are held to the exact field, which the route from a field also depends on.
            if (section == AppSection::library || section == AppSection::docs) {
                EXPECT_EQ(focused->objectName(), QStringLiteral("%1-search").arg(rawID(section))) << where;
            }
            if (section == AppSection::automation) {
                EXPECT_NE(qobject_cast<QPlainTextEdit*>(focused), nullptr) << where;
            }
        }
    }
    // At launch the window hands the focus to the first field once it is active.
    start(AppSection::library);
    // Checked straight after start(), without arrive(), so the focus comes from the launch alone.
    ASSERT_NE(focus(), nullptr);
    EXPECT_EQ(focus()->objectName(), "library-search");
}

// The DJ arrives at the library, searches, and walks the first rows with the arrow keys while the
// whole listing is still read; when it lands, the row the keys reached stays current and the
// keys go on past the first rows.
TEST_F(ArrivalKeys, theLibrarysArrowKeysWalkOnWhenTheWholeListingReplacesItsFirstRows) {
    start();
    std::vector<Track> tracks;
    for (int i = 0; i < 6; ++i)
        tracks.push_back(test::makeTrack(dir.path().string() + "/t" + std::to_string(i) + ".mp3",
                                         "Groove " + std::string(1, static_cast<char>('A' + i))));
    // Six titles, "Groove A" to "Groove F", all match the search; with a first page of three rows,
    // half the listing is missing until the rest is read.
    model().session().library().upsertTracks(tracks);
    LibraryController::setFirstPageRowsForTesting(3);
    // Matches only the unlimited read for the finished word. The limited first-page read and the
    // reads for shorter text such as "groo" do not match, so three rows can appear while the whole
    // listing is held back.
    test::ReadGate gate([](const TrackQuery& query) { return !query.limit && query.search == "groove"; });
    arrive(Arrival::sectionBar, AppSection::library);
    ASSERT_EQ(focus()->objectName(), "library-search");
    for (const Qt::Key key : {Qt::Key_G, Qt::Key_R, Qt::Key_O, Qt::Key_O, Qt::Key_V, Qt::Key_E}) press(key);
    auto* view = window().findChild<LibraryView*>("screen-library");
    ASSERT_NE(view, nullptr);
    const LibraryController& listing = view->controller();
    ASSERT_TRUE(test::waitUntil([&] {
        QApplication::processEvents();
        return listing.filling() && listing.rows().size() == 3;
    }));
    auto* table = window().findChild<QTableView*>("library-table");
    ASSERT_NE(table, nullptr);
    // The click moves the focus from the search field to row 0 of the table; two Downs then reach
    // row 2, the last row of the first page.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(0, 0)).center());
    QApplication::processEvents();
    ASSERT_EQ(focus(), table);
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    ASSERT_EQ(table->currentIndex().row(), 2);
    // The track is remembered by id, not by row, because the rows are about to be replaced and
    // only the id tells whether the same track is still current.
    const std::int64_t reached = listing.rows()[2].id;
    gate.release();
    ASSERT_TRUE(test::waitUntil([&] {
        QApplication::processEvents();
        return !listing.filling();
    }));
    LibraryController::setFirstPageRowsForTesting(500);
    ASSERT_EQ(listing.rows().size(), 6u);
    EXPECT_EQ(focus(), table);
    EXPECT_EQ(listing.rows()[static_cast<std::size_t>(table->currentIndex().row())].id, reached);
    // From row 2, two more presses must give row 4, which did not exist in the three-row page. A
    // current row lost in the replacement would end up elsewhere.
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    EXPECT_EQ(table->currentIndex().row(), 4);
    // The selection has to follow the current row and hold that one track, with nothing left over
    // from the rows walked through.
    EXPECT_EQ(listing.selectedTrackIDs(), std::vector<std::int64_t>{listing.rows()[4].id});
}

TEST_F(ArrivalKeys, theStudiosKeysActOnArrivalAndWhereverTheFocusIsInTheWindow) {
    int scripts = 0;
    for (const Arrival how : {Arrival::sectionBar, Arrival::altDigitFromAField, Arrival::launchOption}) {
        const std::string where = arrivalName(how);
        // A new name for each route makes editSavedScript() create a fresh document instead of
        // adding to the one from the pass before.
        const std::string name = "Keys " + std::to_string(++scripts);
        // On the first pass nothing is running yet, and editSavedScript() needs a model before
        // arrive() would have started one.
        if (!entry) start();
        // A launch makes a new model: its script is made once the studio is on screen.
        if (how != Arrival::launchOption) editSavedScript(name);
        arrive(how, AppSection::automation);
        startLongRun();
        press(Qt::Key_Period, Qt::ControlModifier);
        EXPECT_EQ(runs(), 0u) << where;
        if (how == Arrival::launchOption) editSavedScript(name);
        press(Qt::Key_S, Qt::ControlModifier);
        EXPECT_FALSE(model().activeDocument()->hasUnsavedChanges()) << where;

        // With the focus outside the screen the studio's keys still act: they are the window's
        // while the studio is shown.
        window().findChild<QWidget*>("section-library")->setFocus();
        startLongRun();
        // The document already exists under this name and was just saved, so this only adds a
        // line, giving the second Ctrl+S something to save.
        editSavedScript(name);
        press(Qt::Key_Period, Qt::ControlModifier);
        EXPECT_EQ(runs(), 0u) << where;
        press(Qt::Key_S, Qt::ControlModifier);
        EXPECT_FALSE(model().activeDocument()->hasUnsavedChanges()) << where;
        auto* studio = qobject_cast<AutomationStudioView*>(screen());
        ASSERT_NE(studio, nullptr);
        press(Qt::Key_D, Qt::ControlModifier);
        EXPECT_EQ(studio->studio().tab(), StudioTab::simulator) << where;
    }
    // Once the studio has gone, the menu's "Stop All Automations" has the key back.
    clickSection(AppSection::library);
    startLongRun();
    press(Qt::Key_Period, Qt::ControlModifier);
    EXPECT_EQ(runs(), 0u);
}

TEST_F(ArrivalKeys, theEditorsOwnKeyWinsInsideIt) {
    start(AppSection::automation);
    auto* text = qobject_cast<QPlainTextEdit*>(focus());
    ASSERT_NE(text, nullptr);
    QAction* studioStop = screen()->findChild<QAction*>("automation-key-stop");
    QAction* menuStop = window().action("stop-all");
    ASSERT_NE(studioStop, nullptr);
    ASSERT_NE(menuStop, nullptr);
    // The run can be stopped by the editor, the studio's action or the menu's action. With both
    // spies at zero and the run gone, the editor must have handled the key itself; the run count
    // alone could not tell them apart.
    QSignalSpy studioStops(studioStop, &QAction::triggered);
    QSignalSpy menuStops(menuStop, &QAction::triggered);
    startLongRun();
    press(Qt::Key_Period, Qt::ControlModifier);
    EXPECT_EQ(runs(), 0u);
    EXPECT_EQ(studioStops.count(), 0);
    EXPECT_EQ(menuStops.count(), 0);
    EXPECT_TRUE(text->hasFocus());
}

TEST_F(ArrivalKeys, docsTextSizeKeysActOnArrival) {
    for (const Arrival how : {Arrival::sectionBar, Arrival::altDigitFromAField, Arrival::launchOption}) {
        const std::string where = arrivalName(how);
        arrive(how, AppSection::docs);
        auto* docs = qobject_cast<DocsView*>(screen());
        ASSERT_NE(docs, nullptr);
        // The reset comes first, so the steps do not depend on a scale left by an earlier pass.
        // From there the scale goes 1.0, 1.1, 1.2, 1.1 and back to 1.0.
        press(Qt::Key_0, Qt::ControlModifier);
        EXPECT_DOUBLE_EQ(docs->textScale(), 1.0) << where;
        press(Qt::Key_Equal, Qt::ControlModifier);
        // EXPECT_DOUBLE_EQ tolerates a few units in the last place, so a scale built up in steps
        // of 0.1 still matches despite rounding.
        EXPECT_DOUBLE_EQ(docs->textScale(), 1.1) << where;
        // Plus and equals share a key on many keyboards, so both have to enlarge the text.
        press(Qt::Key_Plus, Qt::ControlModifier);
        EXPECT_DOUBLE_EQ(docs->textScale(), 1.2) << where;
        press(Qt::Key_Minus, Qt::ControlModifier);
        EXPECT_DOUBLE_EQ(docs->textScale(), 1.1) << where;
        press(Qt::Key_0, Qt::ControlModifier);
        EXPECT_DOUBLE_EQ(docs->textScale(), 1.0) << where;
        // Find gives the search the focus from anywhere in the window.
        window().findChild<QWidget*>("section-library")->setFocus();
        press(Qt::Key_F, Qt::ControlModifier);
        ASSERT_NE(focus(), nullptr);
        EXPECT_EQ(focus()->objectName(), "docs-search") << where;
    }
}

// A DJ who clicks a section and presses a key at once meets a screen whose later parts are still
// to be made: the window takes the key (here, leaving again for the library), the steps left stop
// with the screen they belong to, and the library's search has the focus as after any arrival.
TEST_F(ArrivalKeys, aKeyPressedBeforeAVisitedScreenIsWholeIsTakenAndItsStepsStop) {
    start(AppSection::library);
    for (const AppSection section : {AppSection::studio, AppSection::claude, AppSection::performance}) {
        const std::string where = rawID(section);
        auto* button = window().findChild<QWidget*>(QStringLiteral("section-") + rawID(section));
        ASSERT_NE(button, nullptr) << where;
        // Clicked directly, because clickSection() would wait until the screen is whole.
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EQ(model().section(), section) << where;
        // Guards the premise: if the click had built everything at once, the key below would meet
        // a finished screen and the test would prove nothing.
        ASSERT_TRUE(BuildSteps::pendingUnder(&window())) << where << ": made whole in the click";
        QTest::keyClick(window().windowHandle(), static_cast<Qt::Key>(digitOf(AppSection::library)), Qt::AltModifier);
        EXPECT_EQ(model().section(), AppSection::library) << where;
        ASSERT_TRUE(test::waitForScreensBuilt(&window())) << where;
        QApplication::processEvents();
        ASSERT_NE(focus(), nullptr) << where;
        EXPECT_EQ(focus()->objectName(), "library-search") << where;
        // Reached again and left to finish, the screen is whole and holds the focus.
        arrive(Arrival::sectionBar, section);
        EXPECT_TRUE(focus() == screen() || screen()->isAncestorOf(focus())) << where;
        // Back to the library, so each section is entered from the same place.
        clickSection(AppSection::library);
    }
}

// The Studio's Restore pressed the moment the screen appears, before its decks and mixer are made:
// the set comes back, its track in the deck, the button goes as it does once a deck holds a
// track, and the panels made afterwards are the screen's only ones.
TEST_F(ArrivalKeys, restorePressedBeforeTheStudioIsWholeRestoresTheSet) {
    const std::filesystem::path tone = dir / "Set Tone.wav";
    test::writeTone(tone, 1.0);
    // The saved set must be on disk before start(), in the data directory the launch will use.
    // Nothing has run yet to create that directory, so the test does it. The track goes into the
    // second deck, index 1, which is where it is looked for later.
    ProjectDocument document = test::projectNamed("Last Set");
    document.decks[1].trackPath = tone.string();
    document.decks[1].trackTitle = "Set Tone";
    std::filesystem::create_directories(dir / "data");
    ProjectStore::save(document, dir / "data" / ProjectCommands::autosaveName);
    start(AppSection::library);
    auto* button = window().findChild<QWidget*>(QStringLiteral("section-") + rawID(AppSection::studio));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(BuildSteps::pendingUnder(&window())) << "made whole in the click";
    auto* studio = qobject_cast<StudioView*>(screen());
    ASSERT_NE(studio, nullptr);
    ASSERT_TRUE(studio->restoreButton()->isVisible());
    QTest::mouseClick(studio->restoreButton(), Qt::LeftButton);
    // The track arrives some time after the click, so the test waits for the deck to hold one
    // before reading its title.
    ASSERT_TRUE(test::waitUntil([&] { return model().decks()[1].track.has_value(); }));
    EXPECT_EQ(model().decks()[1].track->title, "Set Tone");
    ASSERT_TRUE(test::waitForScreensBuilt(&window()));
    QApplication::processEvents();
    EXPECT_FALSE(studio->restoreButton()->isVisible());
    // The counts would show panels made twice, once by the restore and once by the remaining build
    // steps: one entry in the right column and two decks are expected.
    ASSERT_EQ(studio->rightColumn().size(), 1u);
    EXPECT_EQ(studio->findChildren<DeckView*>().size(), 2u);
    ASSERT_NE(studio->mixer(), nullptr);
}

TEST_F(ArrivalKeys, midiSaveActsOnArrival) {
    for (const Arrival how : {Arrival::sectionBar, Arrival::altDigitFromAField, Arrival::launchOption}) {
        const std::string where = arrivalName(how);
        arrive(how, AppSection::midi);
        auto* midi = qobject_cast<MIDIView*>(screen());
        ASSERT_NE(midi, nullptr);
        MIDIController& controller = midi->controller();
        // A draft from an earlier pass may still be there; a new profile is made only when there
        // is none.
        if (!controller.draft()) controller.newProfile();
        // The name differs for each route, so even a draft saved in the previous pass becomes
        // dirty again and Ctrl+S has something to do.
        controller.setControllerNameHint(std::string("Arrival ") + arrivalName(how));
        ASSERT_TRUE(controller.dirty());
        press(Qt::Key_S, Qt::ControlModifier);
        EXPECT_FALSE(controller.dirty()) << where;
    }
}

// Problems rows are buttons: arriving at the studio from another section, the keyboard's
// Return, Enter and Space on the current row put the caret on its problem, as a click does; so
// does assistive technology's press.
TEST_F(ArrivalKeys, problemsRowsActFromTheKeyboardAndForAssistiveTechnology) {
    start();
    model().newDocument("Faults",
                        "automation \"Faults\" {\n    deck.A.volume = -6dB\n    deck.A.nothing = 1\n"
                        "    deck.B.nothing = 2\n    deck.C.other = 3\n}\n",
                        ScriptRecord::Origin::user);
    arrive(Arrival::sectionBar, AppSection::automation);
    auto* view = qobject_cast<AutomationStudioView*>(screen());
    ASSERT_NE(view, nullptr);
    AutomationStudioState& studio = view->studio();
    ASSERT_TRUE(test::waitUntil([&] {
        QApplication::processEvents();
        return studio.diagnostics(model().activeDocument()).size() >= 3;
    }));
    // Kept as a list so that row i of the panel can be compared with problem i; the test relies on
    // both having the same order.
    const std::vector<Diagnostic> problems = studio.diagnostics(model().activeDocument());
    auto* tab = screen()->findChild<QWidget*>("automation-tab-problems");
    ASSERT_NE(tab, nullptr);
    QTest::mouseClick(tab, Qt::LeftButton);
    QApplication::processEvents();
    QPlainTextEdit& text = *studio.editor(*model().activeDocument(), model()).textView();
    const auto caretOn = [&](const Diagnostic& d) {
        return test::waitUntil([&] {
            QApplication::processEvents();
            return text.textCursor().blockNumber() + 1 == d.location.line &&
                   text.textCursor().positionInBlock() + 1 == d.location.column;
        });
    };
    // Each key gets a row of its own, so a key that does nothing cannot pass on the row another
    // key opened. The keypad's Enter carries KeypadModifier, as it does when really pressed.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int row;
    } cases[] = {{Qt::Key_Return, Qt::NoModifier, 2}, {Qt::Key_Space, Qt::NoModifier, 1},
                 {Qt::Key_Enter, Qt::KeypadModifier, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
        // Puts the caret away from the last problem, so a position left by the previous case
        // cannot count as success.
        text.moveCursor(QTextCursor::Start);
        auto* list = screen()->findChild<QListView*>("automation-problems-list");
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(list->isVisible());
        // The Tab key's way in: the first row becomes the current one.
        list->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(list->hasFocus());
        // Home makes the start independent of where the last case ended; from row 0, the number of
        // Downs equals the wanted row.
        press(Qt::Key_Home);
        for (int i = 0; i < c.row; ++i) press(Qt::Key_Down);
        ASSERT_EQ(list->currentIndex().row(), c.row);
        QTest::keyClick(window().windowHandle(), c.key, c.modifiers);
        QApplication::processEvents();
        EXPECT_TRUE(caretOn(problems[static_cast<std::size_t>(c.row)]));
    }

    // Assistive technology: each row holds one button whose press acts as the click.
    text.moveCursor(QTextCursor::Start);
    auto* list = screen()->findChild<QListView*>("automation-problems-list");
    ASSERT_NE(list, nullptr);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(element, nullptr);
    // One child for each problem and nothing else, so child(1) is the second row and matches
    // problems[1].
    ASSERT_EQ(element->childCount(), static_cast<int>(problems.size()));
    QAccessibleInterface* row = element->child(1);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(QAccessible::Name), list->model()->index(1, 0).data(Qt::AccessibleTextRole).toString());
    ASSERT_EQ(row->childCount(), 1);
    QAccessibleInterface* button = row->child(0);
    EXPECT_EQ(button->role(), QAccessible::Button);
    ASSERT_NE(button->actionInterface(), nullptr);
    ASSERT_TRUE(button->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // Calls the press through the accessibility interface, with no mouse or key event involved,
    // and must move the caret just the same.
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(caretOn(problems[1]));
}

// In the script explorer the row being edited, the row under the pointer and the row the
// keyboard is on each look their own, in light and dark: the raised band, half that band, and
// an accent ring.
TEST_F(ArrivalKeys, explorerRowsTellTheEditedTheHoveredAndTheFocusedApart) {
    start();
    window().resize(1180, 800);
    // Four rows, one for each state: 0 is edited, 1 has the focus, 2 is under the pointer, and 3
    // stays idle as the plain row to compare with.
    std::vector<ScriptRecord> records;
    for (const char* name : {"Big room intro", "Build to the drop", "Echo out", "Filter sweep"})
        records.push_back(model().session().library().createScript(name, "automation \"x\" {\n}\n"));
    arrive(Arrival::sectionBar, AppSection::automation);
    auto* explorer = screen()->findChild<ScriptExplorerView*>("automation-explorer");
    ASSERT_NE(explorer, nullptr);
    ASSERT_TRUE(test::waitUntil([&] {
        model().drainTasks();
        QApplication::processEvents();
        return explorer->row(records.back().id) != nullptr;
    }));
    // Asks the explorer each time instead of keeping pointers, so a row widget rebuilt in between
    // is not used after it has gone.
    const auto row = [&](std::size_t i) { return explorer->row(records[i].id); };

    QTest::mouseClick(row(0), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(row(0)->isActive());
    ASSERT_TRUE(row(0)->hasFocus()) << (focus() ? focus()->objectName().toStdString() : "no focus");
    // The click left row 0 both edited and focused; Tab moves the focus on to row 1, which
    // separates the two states.
    press(Qt::Key_Tab);
    ASSERT_TRUE(row(1)->hasFocus()) << (focus() ? focus()->objectName().toStdString() : "no focus");
    EXPECT_TRUE(row(0)->isActive()) << "the focus moving on leaves the edited row as it is";
    QTest::mouseMove(row(2), row(2)->rect().center());
    QApplication::processEvents();
    ASSERT_TRUE(row(2)->underMouse());

    for (const Appearance a : {Appearance::light, Appearance::dark}) {
        const char* where = a == Appearance::light ? "light" : "dark";
        KOVA::setCurrentAppearance(a);
        QApplication::processEvents();
        const QImage shot = window().grab().toImage();
        // The band beside the row's top edge, clear of text, and the middle of its top edge.
        const auto band = [&](std::size_t i) {
            // Samples 8 pixels in from the right edge and 3 down, so a row 200 wide is read at x =
            // 192, y = 3.
            return shot.pixelColor(row(i)->mapTo(&window(), QPoint(row(i)->width() - 8, 3)));
        };
        const auto edge = [&](std::size_t i) {
            return shot.pixelColor(row(i)->mapTo(&window(), QPoint(row(i)->width() / 2, 0)));
        };
        // Read after the appearance is set, so the expected colours belong to the one being drawn.
        const QColor raised = KOVA::Palette::surfaceRaised.current();
        const QColor accent = KOVA::Palette::accent.current();
        EXPECT_EQ(band(0), raised) << where << ": the edited row";
        EXPECT_EQ(band(1), band(3)) << where << ": the focused row has no band of its own";
        // The hover band has to differ from both neighbours in meaning: the full band of the
        // edited row and the bare background of the idle one.
        EXPECT_NE(band(2), raised) << where << ": the hovered row looks like the edited one";
        EXPECT_NE(band(2), band(3)) << where << ": the hovered row looks like an idle one";
        EXPECT_EQ(edge(1), accent) << where << ": the focused row has no ring";
        for (std::size_t i : {0u, 2u, 3u}) EXPECT_NE(edge(i), accent) << where << ": row " << i;
        EXPECT_FALSE(test::grabPng(window(), std::string("script-explorer-row-states-") + where).empty());
    }
}

}  // namespace
}  // namespace kova
