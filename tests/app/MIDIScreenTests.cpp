/*
 * Drives the MIDI screen with synthetic mouse, keyboard and MIDI input and checks what the widgets
 * show against the controller's draft, its events and the profiles in the library. The first
 * fixture puts one view in a plain window. Devices and profiles can be added to its model before
 * open() builds the view, and the messages a test sends reach the monitor through the controller's
 * pump(). The second fixture runs the whole application window, for what depends on switching
 * sections and on shortcuts shared with the menus. Widgets are looked up by object name, and
 * pending Qt events are processed after a step so that the check sees its result.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>

#include <map>

#include "AccessibleSupport.h"
#include "MIDIScreenTestSupport.h"
#include "design/Buttons.h"
#include "design/EmptyState.h"
#include "design/NameField.h"
#include "design/SymbolText.h"
#include "design/Symbols.h"
#include "features/common/MenuPickerButton.h"
#include "features/common/TokenLabel.h"
#include "features/midi/MIDIDevicesPanel.h"
#include "features/midi/MIDIMappingPanel.h"
#include "features/midi/MIDIMappingRow.h"
#include "features/midi/MIDIMonitorPanel.h"
#include "features/midi/MIDIParts.h"
#include "features/midi/MIDIView.h"
#include "AppEntry.h"
#include "shell/MainWindow.h"

#include "MenuArrowSupport.h"
#include "design/UserText.h"
#include "support/DangerPixels.h"
#include "support/DirectionNames.h"
#include "support/NulNames.h"
#include "support/GrabPng.h"
#include "support/HangLimit.h"
#include "support/HostileNames.h"

namespace kova::test {
namespace {

using M = MIDIMessage;

// The screen in a canvas window of the size the grabs use, over a loopback manager (or, with
// `withLoopback` false, over the machine's ALSA sequencer, which this machine lacks).
struct MIDIScreen : MIDIFixture {
    // Owns the view, which holds a reference to the model. It therefore has to go before the model
    // does.
    std::unique_ptr<CanvasWindow> window;
    // A Qt child of the window, not owned here: it dangles from window.reset() until the next
    // open().
    MIDIView* view = nullptr;

    // Replaces the base set-up so that each test decides when the model is made and whether it has
    // loopback ports.
    void SetUp() override {}
    // A test that adds devices first makes the model itself.
    void open(bool withLoopback, std::size_t sources = 0) {
        // A model that already exists is kept, with its endpoints and stored profiles, and then
        // withLoopback only selects how MIDI is started. It has to agree with what makeModel() was
        // given. A second open() in the same test thus shows the same library in a new view.
        if (!model) makeModel(withLoopback);
        if (withLoopback)
            startMIDI(sources);
        else
            model->session().startMIDI();  // fails quietly: no sequencer
        model->refreshSlow();
        // The width of 1180 is relied on later: the long-name test checks that the window still
        // has it.
        window = std::make_unique<CanvasWindow>(QSize(1180, 800));
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new MIDIView(*model, window.get());
        layout->addWidget(view);
        window->show();
        // Qt gives keyboard focus, and window shortcuts, to the active window only. Without this
        // the hasFocus() checks and the Ctrl+S key presses would depend on the desktop.
        QApplication::setActiveWindow(window.get());
        QApplication::processEvents();
    }
    void TearDown() override {
        // The view goes first, while the model it refers to is still there; the base class tears
        // down its own part afterwards.
        window.reset();
        MIDIFixture::TearDown();
    }
    // Finds a widget whether or not it is visible. A null result here is the stronger claim, that
    // no such widget was built at all, while a null from shown() can also mean that it is hidden.
    template <typename T = QWidget>
    T* find(const char* name) {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    // isVisible() is true only if the parents are shown too, so a widget inside a hidden form is
    // passed over. A row scrolled out of the viewport still counts as visible, because scrolling
    // does not hide it.
    template <typename T = QWidget>
    T* shown(const char* name) {
        // Some names (the learn bar's Cancel) exist once per form: the visible one counts.
        for (T* w : window->findChildren<T*>(QString::fromLatin1(name)))
            if (w->isVisible()) return w;
        return nullptr;
    }
    // The assertion returns from this helper only, so after a missing button the test body carries
    // on with its next line.
    void click(const char* name) {
        auto* b = shown<QAbstractButton>(name);
        ASSERT_NE(b, nullptr) << name;
        QTest::mouseClick(b, Qt::LeftButton);
        QApplication::processEvents();
    }
    QAction* menuAction(QMenu* menu, const QString& text) {
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
        return nullptr;
    }
};

TEST_F(MIDIScreen, withoutASequencerTheScreenSaysSoAndEditingStillWorks) {
    open(false);
    ASSERT_FALSE(midi().isRunning());
    // The fault is the missing MIDI system, not a missing controller.
    ASSERT_NE(shown("midi-no-system"), nullptr);
    // find() and not shown(): neither the missing-controller hint nor the honesty line may exist,
    // even hidden.
    EXPECT_EQ(find("midi-no-device"), nullptr);
    EXPECT_EQ(find("midi-honesty"), nullptr);
    EXPECT_NE(shown("midi-stat-received"), nullptr);
    EXPECT_EQ(shown("midi-rescan")->toolTip().toStdString(), MIDIController::noSystemRescanNotice);
    // The button can still be pressed without a sequencer. It answers with the same sentence as
    // its tooltip, and the fault stays on screen.
    click("midi-rescan");
    EXPECT_NE(shown("midi-no-system"), nullptr);
    EXPECT_EQ(notice(), MIDIController::noSystemRescanNotice);

    // No profile: the empty state's button makes one.
    auto* panel = find<MIDIMappingPanel>("midi-mappings");
    EXPECT_NE(shown("midi-no-profile"), nullptr);
    EXPECT_EQ(shown<QToolButton>("midi-profile-menu")->text(), "None");
    EXPECT_EQ(panel->profileMenu()->actions().size(), 1);
    EXPECT_EQ(panel->profileMenu()->actions()[0]->text(), "No saved profile");
    EXPECT_EQ(shown("midi-profile-save"), nullptr);
    auto* empty = find<EmptyState>("midi-no-profile");
    // The empty state's button is found by type, as the only thing needed here is the first button
    // inside it. Pressing it creates an unsaved draft with no mappings.
    QTest::mouseClick(empty->findChild<QAbstractButton*>(), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(view->controller().draft());
    EXPECT_EQ(shown<QToolButton>("midi-profile-menu")->text(), "New Profile");
    EXPECT_EQ(shown<TokenLabel>("midi-mapping-count")->text(), "0 mappings");
    EXPECT_NE(shown("midi-mapping-empty"), nullptr);
    EXPECT_EQ(shown("midi-mapping-list"), nullptr);

    // A learn would wait for ever without a sequencer: it says why and does not start.
    EXPECT_EQ(shown("midi-learn-new")->toolTip().toStdString(), MIDIController::noSystemLearnNotice);
    click("midi-learn-new");
    EXPECT_EQ(notice(), MIDIController::noSystemLearnNotice);
    // Both sides are asked, since the controller and the MIDI session each have a learning state.
    // The "learn new" button still being visible shows that the learn bar did not change to its
    // waiting form.
    EXPECT_FALSE(view->controller().learning());
    EXPECT_FALSE(midi().isLearning());
    EXPECT_NE(shown("midi-learn-new"), nullptr);

    // Typing in the hint keeps focus and caret; the profile becomes changed.
    auto* hint = shown<QLineEdit>("midi-profile-hint");
    ASSERT_NE(hint, nullptr);
    hint->setFocus();
    QTest::keyClicks(hint, "Launch");
    // The caret goes after "Lau", so the X gives "LauXnch" and the caret ends at 4. If the field
    // were refilled from the draft after a key press, setText() would move the caret to the end,
    // and this typing in the middle reveals that.
    hint->setCursorPosition(3);
    QTest::keyClicks(hint, "X");
    EXPECT_TRUE(hint->hasFocus());
    EXPECT_EQ(hint->text(), "LauXnch");
    EXPECT_EQ(hint->cursorPosition(), 4);
    EXPECT_EQ(view->controller().draft()->controllerNameHint, "LauXnch");
    EXPECT_TRUE(shown<QPushButton>("midi-profile-save")->isEnabled());
    EXPECT_NE(shown("midi-profile-dirty"), nullptr);
    EXPECT_FALSE(shown<QToolButton>("midi-profile-menu")->isEnabled());
    // Keyed by object name, so the order of the entries does not matter, but an entry added or
    // removed fails the comparison. With unsaved changes New and Import are off, like the profile
    // menu, while the entries that work on the open profile stay on.
    std::map<QString, bool> enabled;
    for (QAction* a : panel->actionsMenu()->actions())
        if (!a->isSeparator()) enabled[a->objectName()] = a->isEnabled();
    EXPECT_EQ(enabled, (std::map<QString, bool>{{"midi-action-new", false},
                                                {"midi-action-duplicate", true},
                                                {"midi-action-rename", true},
                                                {"midi-action-import", false},
                                                {"midi-action-export", true},
                                                {"midi-action-delete", true}}));

    // Ctrl+S saves while Save is enabled, and only then.
    QTest::keyClick(hint, Qt::Key_S, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_FALSE(view->controller().dirty());
    EXPECT_EQ(notice(), "Saved MIDI profile \"New Profile\"");
    EXPECT_FALSE(shown<QPushButton>("midi-profile-save")->isEnabled());
    EXPECT_FALSE(panel->saveAction()->isEnabled());
    // The spy starts after the first save has given its notice. A second save would give the same
    // text, so comparing texts could not reveal it; counting the signals can.
    QSignalSpy notices(model.get(), &AppModel::noticeChanged);
    QTest::keyClick(hint, Qt::Key_S, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(notices.count(), 0);
    EXPECT_EQ(shown<MIDIChip>("midi-profile-state")->title(), "Not active");

    // Activating works without a sequencer too.
    click("midi-profile-activate");
    EXPECT_EQ(shown<MIDIChip>("midi-profile-state")->title(), "Active");
    EXPECT_NE(shown("midi-profile-deactivate"), nullptr);
    // The active profile's mark in the profile menu follows an appearance switch.
    const auto mark = [&] {
        // Returns the picture of the first entry that has an icon, or a null image if no entry is
        // marked. The menu is read again on each call, so the picture is the one in use after the
        // appearance switch.
        for (const QAction* item : panel->profileMenu()->actions())
            if (!item->icon().isNull()) return item->icon().pixmap(QSize(12, 12)).toImage();
        return QImage();
    };
    ASSERT_FALSE(mark().isNull());
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        KOVA::setCurrentAppearance(appearance);
        QApplication::processEvents();
        // The expected mark is made after the switch, from the text colour now current and at the
        // button's pixel ratio. It goes through a QIcon and the same 12 by 12 request as the
        // menu's icon, so that the two images can be compared pixel by pixel.
        const QIcon made(Symbols::pixmap("checkmark", 12, KOVA::Palette::textPrimary.current(),
                                         shown("midi-profile-menu")->devicePixelRatioF()));
        EXPECT_TRUE(mark() == made.pixmap(QSize(12, 12)).toImage())
            << (appearance == Appearance::light ? "light" : "dark");
    }
    ScreenFixture::grabSizes(*window, "midi-no-system");
}

TEST_F(MIDIScreen, devicesLearnAndEditAMapping) {
    makeModel(true);
    // The two flags are online and then virtual, as the chips checked below show. The id -3 makes
    // sure that a negative id keeps its sign in the row's name, "midi-device--3".
    addSource(5, "Pad Controller", true, true);
    addSource(-3, "Old Keys", false, true);
    MIDIDeviceInfo out;
    out.uniqueID = 9;
    out.name = "Pad Controller";
    out.manufacturer = "Acme";
    out.kind = MIDIDeviceInfo::Kind::destination;
    ports->addEndpoint(out);
    storeProfile("Deck", {mapping(MIDIControlID::note(0, 36), "")});
    open(true, 1);

    // Rows, ids and chips.
    EXPECT_EQ(find("midi-no-device"), nullptr);
    ASSERT_NE(shown("midi-device-5"), nullptr);
    ASSERT_NE(shown("midi-device--3"), nullptr);
    ASSERT_NE(shown("midi-device-9"), nullptr);
    EXPECT_NE(shown("midi-honesty"), nullptr);
    // Collects a row's chip titles in the order of its children, so the comparisons below cover
    // their order as well as their text. The row must be visible, which is asserted just before.
    const auto chips = [&](const char* row) {
        std::vector<QString> out;
        for (MIDIChip* chip : shown(row)->findChildren<MIDIChip*>()) out.push_back(chip->title());
        return out;
    };
    // Read from the session and not assumed, so that the expected chips for the offline source
    // hold whether or not the session counts it as connected.
    const std::set<std::int32_t> listening = [&] {
        std::set<std::int32_t> ids;
        for (const MIDIDeviceInfo& d : midi().connectedSources()) ids.insert(d.uniqueID);
        return ids;
    }();
    EXPECT_EQ(chips("midi-device-5"), (std::vector<QString>{"virtual", "listening", "online"}));
    EXPECT_EQ(chips("midi-device--3"),
              MIDIDevicesPanel::chipTitles(ports->sources()[1].info, listening.count(-3) > 0));
    EXPECT_EQ(chips("midi-device--3").back(), "offline");
    EXPECT_EQ(chips("midi-device-9"), (std::vector<QString>{"online"}));
    EXPECT_EQ(MIDIDevicesPanel::details(out), "Acme");

    // The stored mapping has no target: its row carries the issue line.
    ASSERT_NE(shown("midi-row-0"), nullptr);
    ASSERT_NE(shown<SymbolText>("midi-row-0-issue"), nullptr);
    EXPECT_EQ(shown<SymbolText>("midi-row-0-issue")->text(), "No target chosen.");
    EXPECT_EQ(shown<MIDITargetMenu>("midi-row-0-target")->target(), "");
    EXPECT_FALSE(shown<QCheckBox>("midi-row-0-soft")->isEnabled());  // a note in absolute mode

    // Learn a fader from the learn bar.
    const MIDIEndpointRef pad = ports->sources()[0].ref;
    click("midi-learn-new");
    // Eleven values, 0, 10 and so on up to 100, rise steadily as a fader's would, so the learned
    // control is not shown as an endless one. Channel 0 in the message is channel 1 in the label.
    for (std::uint8_t v = 0; v <= 100; v += 10) send(pad, M::controlChange(0, 7, v));
    ASSERT_TRUE(waitUntil([&] { return shown("midi-learn-add") != nullptr; }));
    EXPECT_EQ(shown<TokenLabel>("midi-learned-control")->text(), "CC 7 ch 1 \u00B7 Pad Controller");
    EXPECT_EQ(shown("midi-learned-endless"), nullptr);
    auto* target = shown<MIDITargetMenu>("midi-learned-target");
    // The search covers the menu and its submenus, and goes by the target id kept in each action's
    // data. The visible text leaves out the deck, so it could not tell one deck's fader from
    // another's.
    QAction* volume = nullptr;
    for (QAction* a : target->menu()->findChildren<QAction*>())
        if (a->data().toString() == "deck.A.volume") volume = a;
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->text(), "Channel fader  \u00B7  value");
    volume->trigger();
    QApplication::processEvents();
    EXPECT_EQ(target->target(), "deck.A.volume");
    EXPECT_EQ(MIDITargetMenu::title("deck.A.volume"), "Deck A \u00B7 Channel fader");
    click("midi-learn-add");
    // The new mapping is appended after the stored one, so it has index 1 and its widgets are
    // named "midi-row-1".
    ASSERT_NE(shown("midi-row-1"), nullptr);
    EXPECT_EQ(shown<TokenLabel>("midi-mapping-count")->text(), "2 mappings");
    EXPECT_EQ(shown<QComboBox>("midi-row-1-mode")->currentText(), "Absolute");
    EXPECT_TRUE(shown<QCheckBox>("midi-row-1-soft")->isChecked());
    EXPECT_TRUE(shown<QCheckBox>("midi-row-1-soft")->isEnabled());

    // Typing 150 into the maximum stores 1.0 and shows 100; the row is the same widget after.
    QWidget* row = shown("midi-row-1");
    // Row and field pointers are kept to compare later. If an edit rebuilt the row, the user would
    // lose focus and caret in the middle of typing.
    auto* maxField = shown<QLineEdit>("midi-row-1-max");
    maxField->setFocus();
    maxField->selectAll();
    QTest::keyClicks(maxField, "150");
    QTest::keyClick(maxField, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(maxField->text(), "100");
    // The field is in percent and the draft holds a fraction: 150 would be 1.5, which is limited
    // to 1.0 and shown as 100.
    EXPECT_EQ(view->controller().draft()->mappings[1].maxValue, 1.0);
    // "nan" is no number: nothing changes.
    maxField->selectAll();
    // "nan" is worth a check of its own because number parsers commonly accept it, and a NaN slips
    // through a minimum and maximum limit since its comparisons are false.
    QTest::keyClicks(maxField, "nan");
    QTest::keyClick(maxField, Qt::Key_Return);
    EXPECT_EQ(maxField->text(), "100");
    EXPECT_EQ(shown("midi-row-1"), row);
    EXPECT_EQ(shown<QLineEdit>("midi-row-1-max"), maxField);

    // Relative mode shows the encoder line; button modes disable the range.
    auto* mode = shown<QComboBox>("midi-row-1-mode");
    // QComboBox emits activated() for a choice by the user, not for setCurrentIndex(), so the
    // tests emit it themselves. Index 0 is absolute, 1 is relative and 2 is toggle.
    mode->setCurrentIndex(1);
    Q_EMIT mode->activated(1);
    QApplication::processEvents();
    EXPECT_NE(shown("midi-row-1-encoding"), nullptr);
    EXPECT_FALSE(shown<QCheckBox>("midi-row-1-soft")->isEnabled());
    mode->setCurrentIndex(2);
    Q_EMIT mode->activated(2);
    QApplication::processEvents();
    EXPECT_EQ(shown("midi-row-1-encoding"), nullptr);
    EXPECT_FALSE(maxField->isEnabled());
    // Back to absolute, so that the learn steps and the grabs below start from a plain row.
    mode->setCurrentIndex(0);
    Q_EMIT mode->activated(0);

    // A row's learn tints that row only and reads "Waiting…"; a second press cancels.
    click("midi-row-0-learn");
    EXPECT_EQ(shown<QPushButton>("midi-row-0-learn")->text(), "Waiting\u2026");
    EXPECT_EQ(shown<QPushButton>("midi-row-1-learn")->text(), "Learn");
    EXPECT_EQ(shown<TokenLabel>("midi-learn-waiting")->text(),
              "Move or press the control for this mapping\u2026");
    // The longer prompt with its note fits the narrowest window.
    ScreenFixture::grabBoth(*window, "midi-learn-waiting");
    click("midi-row-0-learn");
    EXPECT_EQ(shown<QPushButton>("midi-row-0-learn")->text(), "Learn");

    // Monitor: the sent controls are listed, newest last.
    view->controller().pump();
    // After pump() the list has one row for each event the controller holds, whatever number of
    // messages the steps above have left there.
    auto* list = shown<QListView>("midi-monitor-list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->model()->rowCount(), static_cast<int>(view->controller().events().size()));
    send(pad, M::noteOn(0, 60, 100));
    view->controller().pump();
    // The received figure is read only after both pump() and refreshSlow(). It is compared with
    // "0" alone, because the exact total depends on how many messages the earlier steps sent.
    model->refreshSlow();
    QApplication::processEvents();
    EXPECT_NE(shown<TokenLabel>("midi-stat-received-value")->text(), "0");
    ScreenFixture::grabSizes(*window, "midi-screen");
}

TEST_F(MIDIScreen, theMonitorListFollowsThePumpByRows) {
    makeModel(true);
    addSource(1, "Controller");
    open(true, 1);
    const MIDIEndpointRef source = ports->sources()[0].ref;
    MIDIMonitorModel& rows = view->monitor().model();
    // Checks the model's signals and indexes on each change, and in Fatal mode aborts at the first
    // inconsistency, for example rows announced but not added.
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    int resets = 0;
    QObject::connect(&rows, &QAbstractItemModel::modelReset, [&] { ++resets; });
    // Totals of 90, 180, 270 and 360 messages give 90, 180, 200 and 200 rows. The first two bursts
    // only append; the third has to drop the 70 oldest rows and the fourth 90, so both ways of
    // changing the list are covered.
    for (int burst = 0; burst < 4; ++burst) {
        for (int i = 0; i < 90; ++i) send(source, M::controlChange(0, 1, static_cast<std::uint8_t>(i)));
        view->controller().pump();
        ASSERT_EQ(rows.rowCount(), std::min(90 * (burst + 1), 200));
        // The ids at both ends are compared, because a count of 200 alone would also fit a list
        // that had dropped the wrong rows.
        EXPECT_EQ(rows.event(rows.rowCount() - 1).id, view->controller().events().back().id);
        EXPECT_EQ(rows.event(0).id, view->controller().events().front().id);
    }
    // A reset would make an attached view forget its selection and scroll position, so the model
    // has to insert and remove rows instead.
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(shown<TokenLabel>("midi-monitor-count")->text(), "last 200 of 200");
    click("midi-monitor-pause");
    EXPECT_EQ(shown<ToggleChip>("midi-monitor-pause")->text(), "Paused");
    // Clearing empties the list but leaves the pause as it was.
    click("midi-monitor-clear");
    EXPECT_EQ(rows.rowCount(), 0);
    EXPECT_NE(shown("midi-monitor-empty"), nullptr);
    EXPECT_EQ(shown<ToggleChip>("midi-monitor-pause")->text(), "Paused");
}

// A profile of a thousand mappings: only the rows in sight exist as widgets, wherever the list is
// scrolled, and a row made late still edits its own mapping, reads its own number to assistive
// technology and takes its place in the Tab order.
TEST_F(MIDIScreen, aLongProfileBuildsOnlyTheRowsInSight) {
    makeModel(true);
    std::vector<MIDIMapping> mappings;
    // Channel and controller number together differ for each mapping: n = 17 gives channel 1 and
    // controller 1, and n = 999 gives channel 7 and controller 62.
    for (int n = 0; n < 1000; ++n)
        mappings.push_back(mapping(MIDIControlID{MIDIControlID::Kind::controlChange, static_cast<std::uint8_t>(n % 16),
                                                 static_cast<std::uint8_t>(n / 16 % 128)},
                                   "deck.A.volume"));
    storeProfile("Everything", mappings);
    open(true);
    auto* list = shown<QScrollArea>("midi-mapping-list");
    ASSERT_NE(list, nullptr);
    // Counts visible rows only. The check on findChildren() below also counts hidden ones, and
    // allows one more.
    const auto rowsMade = [&] {
        int made = 0;
        for (MIDIMappingRow* row : window->findChildren<MIDIMappingRow*>()) made += row->isVisible();
        return made;
    };
    ASSERT_NE(shown("midi-row-0"), nullptr);
    const int rowHeight = shown("midi-row-0")->height();
    // The added 1 is for a row cut off at the edge. A viewport 500 high with rows 60 high would
    // give 8 + 1 = 9, and so at most 13 visible rows.
    const int inSight = list->viewport()->height() / rowHeight + 1;
    EXPECT_LE(rowsMade(), inSight + 4);  // and two either side
    EXPECT_LE(static_cast<int>(window->findChildren<MIDIMappingRow*>().size()), inSight + 5);

    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    QApplication::processEvents();
    EXPECT_EQ(shown("midi-row-0"), nullptr);
    ASSERT_NE(shown("midi-row-999"), nullptr);
    // QRect::bottom() is the last pixel inside the rectangle, hence the - 1. The last row must end
    // exactly where the scrolled content ends, even though the rows above it are not widgets.
    EXPECT_EQ(shown("midi-row-999")->geometry().bottom(), list->widget()->height() - 1);
    EXPECT_LE(rowsMade(), inSight + 4);
    // Object names count from 0 and spoken numbers from 1, so row 999 is mapping 1000.
    EXPECT_EQ(shown<QPushButton>("midi-row-999-learn")->accessibleName(), "MIDI Learn for mapping 1000");
    auto* mode = shown<QComboBox>("midi-row-999-mode");
    mode->setCurrentIndex(2);
    Q_EMIT mode->activated(2);
    QApplication::processEvents();
    // The neighbour is checked too: a row bound to the wrong index would change another mapping
    // and still look right on screen.
    EXPECT_EQ(view->controller().draft()->mappings[999].mode, MIDIMappingMode::toggle);
    EXPECT_EQ(view->controller().draft()->mappings[998].mode, MIDIMappingMode::absolute);

    // Up a little from the middle: rows made above the ones already there still come before
    // them when tabbing.
    const auto firstShown = [&] {
        // Tries the names from the top down, so the result is the lowest visible index, or -1 if
        // no row is visible.
        for (int n = 0; n < 1000; ++n)
            if (shown(("midi-row-" + std::to_string(n)).c_str())) return n;
        return -1;
    };
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
    QApplication::processEvents();
    const int upper = firstShown();
    // Three rows further up brings in rows above those already there. By default Qt tabs through
    // widgets in the order they were made, so without an explicit order these newer rows would
    // come after the older ones.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() - 3 * rowHeight);
    QApplication::processEvents();
    ASSERT_LT(firstShown(), upper);
    // Row upper - 1 was not visible at the first position and row upper was. Tab from the delete
    // button of the one must reach the learn button of the other, across the seam between new and
    // old rows.
    auto* from = shown<QWidget>(("midi-row-" + std::to_string(upper - 1) + "-delete").c_str());
    ASSERT_NE(from, nullptr);
    from->setFocus();
    QTest::keyClick(from, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), shown(("midi-row-" + std::to_string(upper) + "-learn").c_str()));
}

// The profile menu is a borderless menu at its natural size: the name verbatim (an ampersand is
// no mnemonic), then the style's indicator beside it, in both appearances. Assistive technology
// reads the name, or "none", as the menu's value.
TEST_F(MIDIScreen, theProfileMenuShowsTheNameVerbatimWithItsArrowBesideIt) {
    makeModel(true);
    open(true);
    auto* button = shown<QToolButton>("midi-profile-menu");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(test::accessibleValue(button), "none");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->role(), QAccessible::ButtonMenu);
    // menuArrowFault() returns a description of what is wrong, so an empty string is the passing
    // result.
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        KOVA::setCurrentAppearance(appearance);
        EXPECT_EQ(menuArrowFault(*button), "") << "None";
    }
    // The profile is stored while a view is open, so the window is dropped and a new one opened
    // over the same model. The earlier button pointer is dead from then on and is looked up again.
    storeProfile("Drum & Bass");
    window.reset();
    open(true);
    button = shown<QToolButton>("midi-profile-menu");
    ASSERT_NE(button, nullptr);
    ASSERT_EQ(view->controller().storedName(), "Drum & Bass");
    // Qt takes a single ampersand in button text as a mnemonic mark and draws "&&" as one. The
    // accessible value is not button text, so it has the name undoubled.
    EXPECT_EQ(button->text(), "Drum && Bass");
    EXPECT_EQ(test::accessibleValue(button), "Drum & Bass");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), "Profile");
    EXPECT_EQ(button->accessibleDescription(), "");
    // The button has at least its natural width, so a name of this length is not squeezed.
    EXPECT_GE(button->width(), button->sizeHint().width());
    EXPECT_EQ(menuArrowFault(*button), "");
    ScreenFixture::grabBoth(*window, "midi-profile-ampersand");
}

// The longest name an import takes: the profile menu shortens it with its arrow still beside
// it, so the screen stays within its window instead of widening it past the screen's edge, and
// assistive technology reads the whole name.
TEST_F(MIDIScreen, theLongestProfileNameIsShortenedInsteadOfWideningTheWindow) {
    makeModel(true);
    // Ten characters are added at a time until the limit is reached or passed, then the excess is
    // cut. With a limit of 64, say, the text would grow to 70 and be cut to 64, so it is exactly
    // as long as allowed.
    std::string name;
    while (name.size() < MIDIController::maxImportedNameLength) name += "Warehouse ";
    name.resize(MIDIController::maxImportedNameLength);
    storeProfile(name, {mapping(MIDIControlID{MIDIControlID::Kind::controlChange, 0, 7}, "deck.A.volume")});
    open(true);
    ASSERT_EQ(view->controller().storedName(), name);
    auto* button = shown<MenuPickerButton>("midi-profile-menu");
    ASSERT_NE(button, nullptr);
    // A window grows to the minimum size its layout asks for, so a button that insisted on the
    // full name would show up here as a larger width.
    EXPECT_EQ(window->width(), 1180);
    EXPECT_EQ(outOfView(*shown("midi-profile-actions"), *window), std::vector<std::string>());
    EXPECT_EQ(outOfView(*shown("midi-row-0-delete"), *window), std::vector<std::string>());
    // The character is the ellipsis. Only the drawn text is shortened; the accessible value below
    // still has the full name.
    EXPECT_TRUE(button->shownText().endsWith(QChar(0x2026))) << button->shownText().toStdString();
    EXPECT_EQ(test::accessibleValue(button), QString::fromStdString(name));
    EXPECT_EQ(menuArrowFault(*button), "");
    ScreenFixture::grabBoth(*window, "midi-long-profile-name");
}

// A name pasted into the rename field holding a NUL, its text before the NUL naming the user's
// "Club": refused at the field with the reason, so "Club" is not saved over and the renamed
// profile keeps its name.
TEST_F(MIDIScreen, aNamePastedWithANulIsRefusedAtTheRenameField) {
    makeModel(true);
    storeProfile("Aside", {mapping(MIDIControlID::cc(0, 8), "deck.B.volume")});
    storeProfile("Club", {mapping(MIDIControlID::cc(0, 7), "deck.A.volume")});
    // The stored text of "Club" is kept for comparison. A list of names would look the same if
    // "Club" had been overwritten.
    const std::string own = model->session().library().document("midi-mapping", "Club")->json;
    open(true);
    ASSERT_EQ(view->controller().storedName(), "Aside");
    auto* panel = find<MIDIMappingPanel>("midi-mappings");
    panel->actionsMenu()->findChild<QAction*>("midi-action-rename")->trigger();
    QApplication::processEvents();
    ASSERT_NE(panel->renameDialog(), nullptr);
    auto* field = panel->renameDialog()->findChild<QLineEdit*>("midi-rename-field");
    // Code that treats the pasted text as a C string would stop at the NUL and read just "Club",
    // the name of the other profile.
    test::pasteOver(field, test::nulQName("Club", "kit"));
    EXPECT_EQ(field->text(), "Aside");
    EXPECT_EQ(NameField::lastRefusal(field).toStdString(), test::nulPasteRefusal);
    // Confirm is pressed even after the refusal. The field holds "Aside" again, so this renames
    // the profile to its own name and the library must stay as it was.
    QTest::mouseClick(panel->renameDialog()->findChild<QPushButton*>("midi-rename-confirm"), Qt::LeftButton);
    QApplication::processEvents();
    std::vector<std::string> names;
    for (const LibraryDocument& document : model->session().library().documents("midi-mapping"))
        names.push_back(document.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Aside", "Club"}));
    EXPECT_EQ(model->session().library().document("midi-mapping", "Club")->json, own);
    EXPECT_EQ(view->controller().storedName(), "Aside");
}

TEST_F(MIDIScreen, renameAndDeleteGoThroughTheirDialogs) {
    makeModel(true);
    storeProfile("Deck");
    storeProfile("House");
    open(true);
    auto* panel = find<MIDIMappingPanel>("midi-mappings");
    const auto action = [&](const char* id) {
        QAction* a = panel->actionsMenu()->findChild<QAction*>(QString::fromLatin1(id));
        EXPECT_NE(a, nullptr) << id;
        a->trigger();
        QApplication::processEvents();
    };
    ASSERT_EQ(view->controller().storedName(), "Deck");
    action("midi-action-rename");
    ASSERT_NE(panel->renameDialog(), nullptr);
    auto* field = panel->renameDialog()->findChild<QLineEdit*>("midi-rename-field");
    EXPECT_EQ(field->text(), "Deck");
    field->selectAll();
    // The name differs from the stored "House" only in case, and this already counts as taken.
    QTest::keyClicks(field, "house");
    EXPECT_EQ(view->controller().renameText(), "house");
    QTest::mouseClick(panel->renameDialog()->findChild<QPushButton*>("midi-rename-confirm"), Qt::LeftButton);
    QApplication::processEvents();
    // A refused name closes the dialog as well and clears the pending rename text, so the next
    // attempt starts from the stored name.
    EXPECT_EQ(panel->renameDialog(), nullptr);
    EXPECT_EQ(notice(), "A MIDI profile named \"house\" already exists.");
    EXPECT_FALSE(view->controller().renameText());

    action("midi-action-rename");
    // Each rename opens a new dialog, so the field has to be looked up again; the earlier pointer
    // belonged to the closed one.
    field = panel->renameDialog()->findChild<QLineEdit*>("midi-rename-field");
    field->selectAll();
    QTest::keyClicks(field, "Club");
    QTest::keyClick(field, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(view->controller().storedName(), "Club");
    EXPECT_EQ(shown<QToolButton>("midi-profile-menu")->text(), "Club");

    // Cancel leaves everything; Delete removes the profile and opens the next.
    action("midi-action-delete");
    ASSERT_NE(panel->deleteDialog(), nullptr);
    EXPECT_EQ(panel->deleteDialog()->informativeText(),
              "The mappings of \"Club\" are removed from the library. Exported files are not touched.");
    // Rejecting the dialog is what Cancel does. It must also clear the controller's pending
    // request, not just close the window.
    panel->deleteDialog()->reject();
    QApplication::processEvents();
    EXPECT_FALSE(view->controller().deleteRequested());
    EXPECT_EQ(view->controller().profiles().size(), 2u);
    action("midi-action-delete");
    QTest::mouseClick(panel->deleteDialog()->findChild<QPushButton*>("midi-delete-confirm"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(view->controller().profiles().size(), 1u);
    EXPECT_EQ(view->controller().storedName(), "House");
}

// A profile named as hostile markup: the screen, the profile menu and the delete question show
// it literally; the actions menu's "Delete…" and each mapping's delete button are destructive.
TEST_F(MIDIScreen, aHostileProfileNameShowsLiterallyAndDeletingIsDrawnAsDestructive) {
    makeModel(true);
    storeProfile(hostileName, {mapping(MIDIControlID::note(0, 36), "deck.A.play")});
    open(true);
    ASSERT_EQ(view->controller().storedName(), hostileName);
    ScreenFixture::grabBoth(*window, "midi-hostile-name");
    auto* panel = find<MIDIMappingPanel>("midi-mappings");
    EXPECT_EQ(userTextFaults(*panel->profileMenu()), std::vector<std::string>());
    // The exact list says two things: "Delete…" is drawn as destructive in both appearances, and
    // no other entry of the menu is.
    EXPECT_EQ(itemsDrawnInDanger(*panel->actionsMenu()), (std::vector<std::string>{"light: Delete…", "dark: Delete…"}));
    ASSERT_NE(shown<QAbstractButton>("midi-row-0-delete"), nullptr);
    EXPECT_TRUE(UserText::isDestructive(shown<QAbstractButton>("midi-row-0-delete")));
    panel->actionsMenu()->findChild<QAction*>("midi-action-delete")->trigger();
    QApplication::processEvents();
    ASSERT_NE(panel->deleteDialog(), nullptr);
    EXPECT_EQ(userTextFaults(*panel->deleteDialog()), std::vector<std::string>());
    ScreenFixture::grabBoth(*panel->deleteDialog(), "midi-delete-hostile-name");
    panel->deleteDialog()->reject();
    QApplication::processEvents();
}

// Profiles and devices named with a direction override, closed inside the name or left open:
// the profile bar, its menu, the delete question, the devices and the monitor each read the name
// in its logical order, set apart from the text around it ("Club \u202Ekit" reversed the rest
// of the question before).
TEST_F(MIDIScreen, namesWithDirectionControlsReadInTheirLogicalOrder) {
    makeModel(true);
    std::vector<MIDIEndpointRef> sources;
    // Each name is given to one profile and one device, with ids from 20 upwards, so a single pass
    // covers both the profile texts and the device texts.
    for (std::size_t i = 0; i < directionNames.size(); ++i) {
        storeProfile(directionNames[i]);
        sources.push_back(addSource(static_cast<std::int32_t>(20 + i), directionNames[i]));
    }
    open(true, sources.size());
    // One note from each source puts each device name into the monitor once.
    for (const MIDIEndpointRef source : sources) send(source, M::noteOn(0, 60, 100));
    ASSERT_TRUE(waitUntil([&] {
        view->controller().pump();
        QApplication::processEvents();
        return view->controller().events().size() >= sources.size();
    }));
    model->refreshSlow();
    QApplication::processEvents();
    auto* panel = find<MIDIMappingPanel>("midi-mappings");
    // Two kinds of evidence are gathered in one list: runs as painted, for the devices and the
    // monitor, and text as handed to a widget, for menus, button and question. They are judged
    // together at the end, after the dialogs are closed.
    std::vector<Shown> seen = painted("the devices", *find("midi-devices"));
    for (Shown& run : painted("the monitor", *shown<QListView>("midi-monitor-list")->viewport())) seen.push_back(run);
    for (QAction* item : panel->profileMenu()->actions()) seen.push_back(given("the profile menu", item->text()));
    for (std::size_t i = 0; i < directionNames.size(); ++i) {
        // Numbered from 1 and added to the label, so that a failure tells which name was read
        // wrongly.
        const std::string which = " of profile " + std::to_string(i + 1);
        for (const MIDIMappingProfile& profile : view->controller().profiles())
            if (profile.name == directionNames[i]) view->controller().select(profile);
        QApplication::processEvents();
        ASSERT_EQ(view->controller().storedName(), directionNames[i]);
        seen.push_back(given("the profile button" + which, shown<QToolButton>("midi-profile-menu")->text()));
        panel->actionsMenu()->findChild<QAction*>("midi-action-delete")->trigger();
        QApplication::processEvents();
        ASSERT_NE(panel->deleteDialog(), nullptr);
        seen.push_back(given("the delete question" + which, panel->deleteDialog()->informativeText()));
        // Rejected, not confirmed, so that the profile is still there and the later names can
        // still be selected.
        panel->deleteDialog()->reject();
        QApplication::processEvents();
    }
    EXPECT_TRUE(readInOrder(seen));
}

TEST(MIDITargetMenuTest, groupsAndTitles) {
    std::vector<std::string> names;
    for (const auto& g : MIDITargetMenu::groups()) names.push_back(g.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Deck A", "Deck B", "Deck C", "Deck D", "Mixer",
                                               "Master effects", "Automation"}));
    // Index 4 is "Mixer" in the order checked just above.
    EXPECT_EQ(MIDITargetMenu::groups()[4].targets[0]->name, "Crossfader");
    EXPECT_EQ(MIDITargetMenu::title("deck.A.play"), "Deck A \u00B7 Play / pause");
    // The spoken form uses commas in place of the middle dot and adds the kind of target, here an
    // action.
    EXPECT_EQ(MIDITargetMenu::accessibleValueOf("deck.A.play"), "Deck A, Play / pause, action");
    EXPECT_EQ(MIDITargetMenu::title(""), "Choose a target");
    // An empty id and an unknown one are told apart: the first means that nothing has been chosen
    // yet, the second that the stored id matches no target.
    EXPECT_EQ(MIDITargetMenu::title("nowhere"), "Unknown target");
    EXPECT_TRUE(MIDITargetMenu::warns("nowhere"));
    EXPECT_EQ(MIDITargetMenu::accessibleValueOf(""), "none");
    EXPECT_EQ(MIDIMappingPanel::mappingCount(1), "1 mapping");
    EXPECT_EQ(MIDIMappingPanel::mappingCount(12), "12 mappings");
}

// The screen inside the real window: its keys and the menus' never collide, and leaving the
// section and coming back starts an empty monitor.
struct MIDIInWindow : ::testing::Test {
    // Declared before the entry, so it is destroyed after it and the data folder outlasts the
    // application that uses it.
    TempDir dir;
    std::unique_ptr<AppEntry> entry;
    // Not owned: the ports belong to the model's services, so the pointer is valid only while the
    // entry lives.
    LoopbackMIDIPorts* ports = nullptr;

    void SetUp() override {
        AppEntry::Options options;
        options.launch = testOptions(dir / "data");
        options.filePanels = std::make_shared<StubFilePanels>();
        // The application calls this to get its model. The raw pointer is taken before ownership
        // moves into the services, and the endpoint is added before the model exists, so the
        // device is present from the start.
        options.makeModel = [this](const LaunchOptions& launch) {
            AppModel::Services services = testServices();
            auto owned = std::make_unique<LoopbackMIDIPorts>();
            ports = owned.get();
            MIDIDeviceInfo d;
            d.uniqueID = 1;
            d.name = "Controller";
            ports->addEndpoint(d);
            services.midiPorts = std::move(owned);
            return std::make_unique<AppModel>(launch, std::move(services));
        };
        entry = std::make_unique<AppEntry>(std::move(options));
        entry->show();
        // A failure here skips the test body, but TearDown() still runs, so the entry is made
        // before this point.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&entry->mainWindow(), test::hangLimitMs()));
        QApplication::processEvents();
    }
    void TearDown() override {
        entry->mainWindow().close();
        entry.reset();
    }
};

TEST_F(MIDIInWindow, keysNeverCollideAndReturningStartsAnEmptyMonitor) {
    MainWindow& window = entry->mainWindow();
    AppModel& model = *entry->model();
    model.setSection(AppSection::midi);
    QApplication::processEvents();
    auto* view = window.findChild<MIDIView*>("midi-root");
    ASSERT_NE(view, nullptr);

    // emplace() does not replace an existing key. If two actions had Ctrl+S, the second would get
    // fresh == false and at would point to the first, so the message can name both.
    std::map<QString, QString> keys;
    for (QAction* action : window.findChildren<QAction*>()) {
        for (const QKeySequence& key : action->shortcuts()) {
            const auto [at, fresh] = keys.emplace(key.toString(), action->objectName());
            EXPECT_TRUE(fresh) << action->objectName().toStdString() << " and " << at->second.toStdString()
                               << " share " << key.toString().toStdString();
        }
    }
    // Without these two checks the loop would also pass if it had found no shortcuts at all.
    EXPECT_TRUE(keys.contains("Ctrl+S"));
    EXPECT_TRUE(keys.contains("Ctrl+Alt+S"));

    // The source is connected some time after the start, so the test waits for it before sending;
    // otherwise the packet could arrive with nobody listening.
    ASSERT_TRUE(waitUntil([&] { return !model.session().midi().connectedSources().empty(); }));
    LoopbackMIDIPorts::Packet p;
    p.words = {M::noteOn(0, 60, 1).umpWord()};
    ports->sendFrom(ports->sources()[0].ref, {p});
    // The test does not call pump() here, so the event has to come in through the running screen
    // itself.
    ASSERT_TRUE(waitUntil([&] { return view->controller().events().size() == 1; }));

    model.setSection(AppSection::library);
    QApplication::processEvents();
    // Leaving the section destroys the view, so the old pointer must not be used again. The
    // session's message callback has to be gone as well, or it would call into a controller that
    // no longer exists.
    EXPECT_EQ(window.findChild<MIDIView*>("midi-root"), nullptr);
    EXPECT_FALSE(model.session().midi().onMessage());
    model.setSection(AppSection::midi);
    QApplication::processEvents();
    view = window.findChild<MIDIView*>("midi-root");
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->controller().events().empty());
    EXPECT_TRUE(view->controller().attached());
}

// The monitor is on its newest row whenever it comes into view: arriving from another section
// (which starts it empty) and filling, and the window coming back while the list was read up.
TEST_F(MIDIInWindow, theMonitorComesIntoViewOnItsNewestRow) {
    MainWindow& window = entry->mainWindow();
    window.resize(1180, 800);
    AppModel& model = *entry->model();
    int sent = 0;
    // Sends 60 messages and waits until exactly 60 more events are there. The counter runs on
    // between calls, modulo 128, so neighbouring messages differ in value. One view gets at most
    // two fills, 120 events, which stays below the monitor's limit of 200.
    const auto fill = [&](MIDIView& view) {
        const std::size_t before = view.controller().events().size();
        for (int i = 0; i < 60; ++i) {
            LoopbackMIDIPorts::Packet p;
            p.words = {M::controlChange(0, 1, static_cast<std::uint8_t>(++sent % 128)).umpWord()};
            ports->sendFrom(ports->sources()[0].ref, {p});
        }
        return waitUntil([&] { return view.controller().events().size() == before + 60; });
    };
    const auto onNewestRow = [&](MIDIView& view) {
        auto* list = view.findChild<QListView*>("midi-monitor-list");
        if (list == nullptr || !list->isVisible()) return false;
        const int last = list->model()->rowCount() - 1;
        const QRect row = list->visualRect(list->model()->index(last, 0));
        // A scroll range above 0 rules out a list so short that its newest row is in view anyway.
        // The row's lower edge must lie within the last row height of the viewport: with a
        // viewport 200 high and rows 20 high, from 180 to 199.
        return list->verticalScrollBar()->maximum() > 0 && row.isValid() &&
               row.bottom() < list->viewport()->height() && row.bottom() >= list->viewport()->height() - row.height();
    };
    for (const AppSection away : {AppSection::library, AppSection::effects}) {
        SCOPED_TRACE(AppSections::id(away).data());
        model.setSection(away);
        QApplication::processEvents();
        model.setSection(AppSection::midi);
        QApplication::processEvents();
        auto* view = window.findChild<MIDIView*>("midi-root");
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(waitUntil([&] { return !model.session().midi().connectedSources().empty(); }));
        ASSERT_TRUE(fill(*view));
        // Events are processed inside the wait because the scroll may follow only after the rows
        // have been added and laid out.
        EXPECT_TRUE(waitUntil([&] {
            QApplication::processEvents();
            return onNewestRow(*view);
        }));
    }

    // Read back to the oldest row, then the window leaves the screen (minimised) and comes back:
    // the screen keeps its rows and shows the newest again.
    auto* view = window.findChild<MIDIView*>("midi-root");
    // The view from the last pass of the loop is still open with its 60 events, so this makes the
    // 120 checked below.
    ASSERT_TRUE(fill(*view));
    auto* list = view->findChild<QListView*>("midi-monitor-list");
    list->verticalScrollBar()->setValue(0);
    // Confirms that the list has really left its newest row; otherwise the final check would prove
    // nothing.
    ASSERT_FALSE(onNewestRow(*view));
    window.hide();
    QApplication::processEvents();
    ASSERT_FALSE(view->isVisible());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, test::hangLimitMs()));
    // Unlike a change of section, hiding the window keeps the view and its events.
    EXPECT_EQ(view->controller().events().size(), 120u);
    EXPECT_TRUE(waitUntil([&] {
        QApplication::processEvents();
        return onNewestRow(*view);
    }));
}

}  // namespace
}  // namespace kova::test
