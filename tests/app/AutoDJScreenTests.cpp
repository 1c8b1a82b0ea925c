/*
 * Drives the Auto DJ screen through its widgets: clicks, keys, menu items and accessibility
 * actions go in, and the controller, the session and the labels are read to see what came of them.
 * One test feeds the queue's item model directly and checks that new orders reach a list as row
 * changes, not as resets. The screen tests share a fixture whose view owns the controller, so the
 * library, selection and session settings are usually prepared first and the controller is reached
 * once the view exists. Results that arrive later are awaited with settle() or a polled condition.
 * Where timing is the subject, a gate holds an ordering or the pending reload is fired by hand.
 */
#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTextEdit>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "AccessibleSupport.h"
#include "AutoDJTestSupport.h"
#include "support/DirectionNames.h"
#include "design/DisclosureHeader.h"
#include "design/EmptyState.h"
#include "design/ProminentButton.h"
#include "design/Switch.h"
#include "design/SymbolText.h"
#include "features/autodj/AutoDJParts.h"
#include "features/autodj/AutoDJQueueDelegate.h"
#include "features/autodj/AutoDJQueueModel.h"
#include "features/autodj/AutoDJQueuePanel.h"
#include "features/autodj/AutoDJScriptPanel.h"
#include "features/autodj/AutoDJSettingsPanel.h"
#include "features/autodj/AutoDJStatusPanel.h"
#include "features/autodj/AutoDJText.h"
#include "features/autodj/AutoDJView.h"
#include "features/common/TokenLabel.h"
#include "session/AutoDJPlanner.h"
#include "shell/ScreenRegistry.h"

namespace kova {
namespace {

// Builds tracks in memory, without the store. The same ids with another bpm stand for the same
// rows with changed data, which the model must tell apart from a move.
std::vector<Track> tracks(const std::vector<std::int64_t>& ids, double bpm = 120) {
    std::vector<Track> out;
    for (const std::int64_t id : ids) {
        Track t;
        t.id = id;
        t.title = "T" + std::to_string(id);
        t.bpm = bpm;
        out.push_back(t);
    }
    return out;
}

TEST(AutoDJQueueModelTest, followsTheOrderByTrackIDWithoutAReset) {
    AutoDJQueueModel model;
    // Checks the model's row signals against its contents at each change and aborts on a mismatch.
    // It has to be attached before the first sync to see that one too.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.sync(tracks({1, 2, 3, 4, 5}), true);
    // The spies start after the first fill, so they count what the later syncs do.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    // Points at the track with id 4. Qt carries a persistent index along with a row move but
    // invalidates it when the row is removed, so it shows whether the model really moved the row.
    const QPersistentModelIndex four(model.index(3, 0));
    struct Step {
        std::vector<std::int64_t> order;
    };
    // The steps in turn: one row moves to the front, two rows leave, two new ones arrive between
    // the old, the whole order is reversed, the list is emptied, and it is filled again from
    // nothing.
    for (const Step& step : {Step{{4, 1, 2, 3, 5}}, Step{{4, 2, 5}}, Step{{6, 4, 2, 7, 5}}, Step{{5, 7, 2, 4, 6}},
                             Step{{}}, Step{{8, 9}}}) {
        model.sync(tracks(step.order), false);
        EXPECT_EQ(model.ids(), step.order);
        // The empty step removes track 4 and with it the index, so the last two steps skip this
        // check.
        if (four.isValid()) {
            EXPECT_EQ(model.track(four.row()).id, 4);
        }
    }
    EXPECT_EQ(resets.count(), 0);
    EXPECT_GT(moves.count(), 0);
    EXPECT_GT(removals.count(), 0);
    EXPECT_GT(inserts.count(), 0);
    // A changed track is a data change of the rows, not a move.
    model.sync(tracks({8, 9}), false);
    // Taken after syncing the same ids at 120 BPM, so the difference below belongs to the tempo
    // change alone.
    const int before = changes.count();
    model.sync(tracks({8, 9}, 128), false);
    // Both rows changed, and one signal covers them as a range.
    EXPECT_EQ(changes.count(), before + 1);
    EXPECT_EQ(model.track(0).bpm, std::optional<double>(128));
}

using Work = AutoDJController::Work;

// SetUp builds no view: the screen reads its source and settings when it opens, so a test arranges
// the library and the session first and then calls show().
struct AutoDJScreenTest : test::AutoDJFixture {
    std::unique_ptr<AutoDJView> view;

    // The view, and the controller inside it, go before the fixture releases the model they were
    // built on.
    void TearDown() override {
        view.reset();
        AutoDJFixture::TearDown();
    }
    // Opens the screen at a fixed size, which decides how many queue rows are visible, and waits
    // until the first read and ordering are done. Each call creates a new view with a new
    // controller, so references taken from an earlier one do not carry over.
    AutoDJView& show() {
        view = std::make_unique<AutoDJView>(*model);
        view->resize(1180, 800);
        view->show();
        QApplication::processEvents();
        settle();
        return *view;
    }
    // Valid only while a view exists, as it dereferences the pointer.
    AutoDJController& controller() { return view->controller(); }
    template <typename T>
    T* child(const QString& name) {
        // Searches the whole tree below the view by object name. A widget that is not found is
        // recorded as a failure, but the test goes on and null is returned.
        T* found = view->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    // `count` tracks of three minutes, "Track 0" on: a queue longer than the list shows.
    void addManyTracks(int count) {
        std::vector<Track> batch;
        for (int i = 0; i < count; ++i) {
            Track t;
            t.path = (dir / ("many" + std::to_string(i) + ".mp3")).string();
            t.title = "Track " + std::to_string(i);
            t.format = "mp3";
            t.duration = 180;
            batch.push_back(t);
        }
        store().upsertTracks(batch);
    }
    // Clicks a row's button (0-based among the row's buttons).
    void clickRowButton(int row, int button) {
        // The row's buttons are painted by the delegate and are no widgets, so the click is aimed
        // at the rectangle the delegate computes from the same row, row count and mode. With smart
        // order off, the buttons are 0 Move up, 1 Move down, 2 Remove; with it on, 0 Play first, 1
        // Remove.
        QListView* list = child<QListView>("autodj-queue");
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        const auto buttons = AutoDJQueueDelegate::buttons(rect, row, list->model()->rowCount(), controller().smart());
        // visualRect() answers in viewport coordinates, hence the click on the viewport and not on
        // the list. The row has to be scrolled into view.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, buttons[static_cast<std::size_t>(button)].rect.center());
        settle();
    }
};

TEST_F(AutoDJScreenTest, registeredForTheAutoDJSection) {
    AutoDJView::registerScreen();
    // Built without a parent, so the unique_ptr is the sole owner.
    std::unique_ptr<QWidget> screen(ScreenRegistry::shared().build(AppSection::autoDJ, *model, nullptr));
    EXPECT_EQ(screen->objectName(), "autodj-root");
    EXPECT_NE(dynamic_cast<AutoDJView*>(screen.get()), nullptr);
}

TEST_F(AutoDJScreenTest, anEmptyQueueCannotStart) {
    show();
    auto* start = child<ProminentButton>("autodj-start");
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(start->toolTip(), "The queue is empty.");
    // isHidden() tells whether the widget itself was hidden, whatever the state of its parents.
    EXPECT_TRUE(child<ProminentButton>("autodj-stop")->isHidden());
    EmptyState* empty = view->queuePanel()->shownEmptyState();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->message(), "This source has no playable track. Choose another source.");
    EXPECT_EQ(child<TokenLabel>("autodj-queue-count")->text(), "0 tracks \u00B7 0:00");
    EXPECT_EQ(view->scriptPanel()->pairLabel()->text(), "A \u2192 B");
    EXPECT_FALSE(view->scriptPanel()->noLastLabel()->isHidden());
    EXPECT_EQ(child<SymbolText>("autodj-state")->text(), "Off");
    test::ScreenFixture::grabBoth(*view, "empty-queue");
}

// The queue's read failing (the store, closed, refuses it) is told with the store's reason,
// never as an empty queue: the queue of the same source stays as the user arranged it, the
// panel's note saying why it was not read again, and another source shows the reason in place of
// its queue. (Before, the failed read was an empty queue: "This source has no playable track.")
TEST_F(AutoDJScreenTest, aQueueWhoseReadFailsShowsTheReasonNotAnEmptyQueue) {
    const std::int64_t a = addTrack("A"), b = addTrack("B"), c = addTrack("C");
    show();
    // With smart order off, the rows shown are the user's own arrangement, which is what the
    // failed read must leave alone.
    AutoDJSettings manualOrder = controller().settings();
    manualOrder.smartOrder = false;
    controller().setSettings(manualOrder);
    // Turns a b c into c a b, an order that a fresh read of the library would not give.
    controller().playFirst(c);
    settle();
    ASSERT_EQ(ids(controller().manual()), (std::vector<std::int64_t>{c, a, b}));

    // From here on reads of the store fail, while the controller still holds what it read before.
    store().close();
    controller().reload();
    settle();
    EXPECT_EQ(controller().readFailure(), "The library is closed.");
    EXPECT_EQ(ids(controller().manual()), (std::vector<std::int64_t>{c, a, b}));
    AutoDJQueuePanel* panel = view->queuePanel();
    // A kept queue is shown as rows with a note, so neither the empty state nor the failure state
    // may cover it.
    EXPECT_EQ(panel->shownEmptyState(), nullptr);
    EXPECT_EQ(panel->note()->symbol(), "exclamationmark.triangle");
    EXPECT_EQ(panel->note()->text(), "The queue could not be read: The library is closed.");

    // The arrangement belonged to the old source and is not carried over, so the new one has no
    // rows and the failure takes the place of the list.
    controller().setSource(AutoDJSource::selection());
    controller().reload();
    settle();
    EXPECT_TRUE(controller().manual().empty());
    EmptyState* failure = panel->shownEmptyState();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->objectName(), "autodj-read-failure");
    EXPECT_EQ(failure->title(), "The queue could not be read");
    EXPECT_EQ(failure->message(), "The library is closed.");
    test::ScreenFixture::grabBoth(*view, "queue-read-failure");
}

// A source whose read fails (a smart crate whose stored rules cannot be read) shows no count
// beside the failure, and choosing it again from the source menu reads it again: once it can be
// read, its tracks come in. Before, the summary read "0 tracks · 0:00" beside the failure, and
// choosing the source in use did nothing until something else changed.
TEST_F(AutoDJScreenTest, aSourceWhoseReadFailsShowsNoCountAndChoosingItAgainReadsItAgain) {
    addTrack("A");
    const SmartCrate crate = store().createSmartCrate("Everything", SmartCrate::Match::all, {});
    // Writes the column directly, because createSmartCrate takes rules that are already well
    // formed.
    const auto storeRules = [&](const std::string& rules) {
        store().write([&](SQLiteDatabase& db) {
            db.run("UPDATE smart_crates SET rules = ? WHERE id = ?",
                   {SQLiteValue::text(rules), SQLiteValue::integer(crate.id)});
        });
    };
    // Stored before the screen opens, so the crate cannot be read from the first time it is
    // chosen.
    storeRules("not rules");
    show();
    // Chooses the crate as a user would. The menu is rebuilt first so that it lists the present
    // crates, and return leaves at the first match, so the failure line is reached only if no item
    // has that name.
    const auto chooseEverything = [&] {
        view->queuePanel()->rebuildMenu();
        for (QAction* item : view->queuePanel()->sourceMenu()->actions())
            if (item->text() == "Everything") return item->trigger();
        ADD_FAILURE() << "the source menu has no item for the smart crate";
    };
    // Keeps the event loop running while it polls, up to the shared time limit.
    const auto waitFor = [](const std::function<bool()>& condition) {
        return QTest::qWaitFor(condition, test::hangLimitMs());
    };
    // QPointer becomes null if the label is destroyed, which is why the checks below test the
    // pointer before its text.
    QPointer<TokenLabel> count = child<TokenLabel>("autodj-queue-count");
    chooseEverything();
    ASSERT_TRUE(waitFor([&] { return controller().readFailure().has_value(); }));
    EXPECT_TRUE(controller().manual().empty());
    ASSERT_TRUE(count);
    // An empty text, not "0 tracks": the number of tracks is unknown when the read fails.
    EXPECT_EQ(count->text().toStdString(), "");
    ASSERT_NE(view->queuePanel()->shownEmptyState(), nullptr);
    EXPECT_EQ(view->queuePanel()->shownEmptyState()->objectName(), "autodj-read-failure");
    test::ScreenFixture::grabBoth(*view, "queue-read-failure-no-count");

    // An empty rule list matches each track, so the crate now holds A.
    storeRules("[]");
    // The source is already this crate, so the tracks can come in only if choosing it again starts
    // a new read.
    chooseEverything();
    ASSERT_TRUE(waitFor([&] { return controller().manual().size() == 1; }));
    EXPECT_EQ(controller().readFailure(), std::nullopt);
    // 3:20 is the 200 seconds of the one track.
    ASSERT_TRUE(waitFor([&] { return count && count->text() == "1 track \u00B7 3:20"; }));
}

// The first track's file became a named pipe: Auto DJ stops, and the status says which track did
// not load and why, whole, below the state badge that shows one line of it. Before, it said only
// "Could not load the first track".
TEST_F(AutoDJScreenTest, aFirstTrackThatCannotLoadIsNamedWithTheReason) {
    const std::int64_t id = addTrack("Opener");
    // mkfifo fails if the path already exists, so the assertion also confirms that no file was
    // there. The library record is unchanged and still points at this path.
    ASSERT_EQ(::mkfifo(store().track(id)->path.c_str(), 0600), 0);
    show();
    auto* start = child<ProminentButton>("autodj-start");
    // The button depends on the queue having a track. Whether the file can be read comes out when
    // it is loaded.
    ASSERT_TRUE(start->isEnabled());
    QTest::mouseClick(start, Qt::LeftButton);
    const QString stopped = "Could not load the first track \"Opener\": The audio file could not be read: it is not "
                            "a regular file (a named pipe)";
    // The wait tests the pointer first, then that the hint is visible with the whole message, as
    // the load fails some time after the click.
    QPointer<QLabel> hint = child<QLabel>("autodj-hint");
    ASSERT_TRUE(QTest::qWaitFor([&] { return hint && hint->isVisible() && hint->text() == stopped; },
                                test::hangLimitMs()))
        << model->autoDJ().state;
    EXPECT_FALSE(model->autoDJ().enabled);
    EXPECT_EQ(child<SymbolText>("autodj-state")->text(), stopped);
    test::ScreenFixture::grabBoth(*view, "first-track-not-loaded");
}

TEST_F(AutoDJScreenTest, openingWithASelectionQueuesItAtOnce) {
    const std::int64_t a = addTrack("A"), b = addTrack("B");
    addTrack("C");
    // Set before the screen opens, which is what makes it start on the selection instead of its
    // usual source. The ids go in as b, a and are queued in ascending order, and C stays out.
    model->setSelectedTrackIDs({b, a});
    show();
    EXPECT_EQ(controller().source(), AutoDJSource::selection());
    EXPECT_EQ(ids(controller().manual()), (std::vector<std::int64_t>{a, b}));
    EXPECT_EQ(view->queuePanel()->sourceButton()->text(), "Library selection (2)");
}

TEST_F(AutoDJScreenTest, startThenStopLeavesTheDeckPlaying) {
    ASSERT_TRUE(loadTone(0, 20));
    addTrack("Next", 120, "8A");
    show();
    // Starts the deck through the engine, so that it was already playing when Auto DJ comes in.
    model->session().engine().play(0, 0, false);
    // Each poll refreshes the model first, since the engine's state has to reach it before decks()
    // can show it.
    ASSERT_TRUE(test::waitUntil([&] {
        refresh();
        return model->decks()[0].playing;
    }));
    auto* start = child<ProminentButton>("autodj-start");
    ASSERT_TRUE(start->isEnabled());
    EXPECT_EQ(start->toolTip(), "Auto DJ uses decks A and B.");
    // Attached before the click to catch an announcement made too early.
    QSignalSpy heard(model.get(), &AppModel::announced);
    QTest::mouseClick(start, Qt::LeftButton);
    // The click only asks for the start, so nothing may be announced until the start has gone
    // through.
    EXPECT_TRUE(heard.isEmpty()) << "heard before it started";
    settle();
    EXPECT_TRUE(model->autoDJ().enabled);
    // The button gives way to Stop: a reader hears that it started, and then that it stopped.
    ASSERT_EQ(heard.count(), 1);
    EXPECT_EQ(heard.at(0).at(0).toString(), "Auto DJ started");
    EXPECT_TRUE(start->isHidden());
    auto* stop = child<ProminentButton>("autodj-stop");
    ASSERT_FALSE(stop->isHidden());
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_FALSE(model->autoDJ().enabled);
    EXPECT_EQ(model->autoDJ().state, "Off");
    ASSERT_EQ(heard.count(), 2);
    EXPECT_EQ(heard.at(1).at(0).toString(), "Auto DJ stopped");
    EXPECT_FALSE(start->isHidden());
    // Brings in the engine's present state, so that the check below does not read a value from
    // before the stop.
    refresh();
    EXPECT_TRUE(model->decks()[0].playing);
    EXPECT_EQ(child<SymbolText>("autodj-state")->text(), "Off");
}

// Opening Auto DJ on a source while its smart order is still worked out: the panel says so instead
// of calling the queue empty, and Start waits for the order.
TEST_F(AutoDJScreenTest, whileTheQueueIsOrderedThePanelSaysSoAndStartWaits) {
    addTrack("Opener", 124, "8A", 200);
    // With the opener this makes five tracks, enough to need the planner. The length is 200 + 4 x
    // 300 = 1400 seconds, the 23:20 expected below.
    for (int i = 0; i < 4; ++i) addTrack("Track " + std::to_string(i), 118.0 + 3 * i, i % 2 ? "9A" : "3B", 300);
    test::WorkGate gate;
    // The view is built by hand instead of through show(): the gate must be installed after the
    // controller exists but before the first ordering, and show() would also wait for the ordering
    // this test holds.
    view = std::make_unique<AutoDJView>(*model);
    controller().setSeams({{}, gate.hook()});
    gate.hold(Work::order, 1);
    view->resize(1180, 800);
    view->show();
    // The queue has been read at this point and its order is still being worked out, which is the
    // state under test.
    ASSERT_TRUE(test::waitUntil([&] { return controller().loaded(); }));
    ASSERT_TRUE(controller().ordering());

    AutoDJQueuePanel* panel = view->queuePanel();
    // The queue has five tracks, so the empty state would be wrong, and the list stays hidden
    // until there is an order to show.
    EXPECT_EQ(panel->shownEmptyState(), nullptr);
    EXPECT_FALSE(panel->orderingState()->isHidden());
    EXPECT_TRUE(panel->list()->isHidden());
    EXPECT_EQ(panel->orderingLabel()->text(), "Ordering 5 tracks\u2026");
    EXPECT_EQ(panel->note()->text(), "Ordering 5 tracks\u2026");
    EXPECT_EQ(child<TokenLabel>("autodj-queue-count")->text(), "5 tracks \u00B7 23:20");
    auto* start = child<ProminentButton>("autodj-start");
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(start->toolTip(), "Auto DJ can start once the queue is ordered.");
    // The click on the disabled button must neither start anything nor be remembered for later.
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_FALSE(controller().starting());
    test::ScreenFixture::grabBoth(*view, "ordering");

    gate.releaseAll();
    settle();
    EXPECT_FALSE(controller().ordering());
    EXPECT_TRUE(panel->orderingState()->isHidden());
    EXPECT_FALSE(panel->list()->isHidden());
    EXPECT_EQ(panel->note()->text(), AutoDJText::orderingNote(true));
    EXPECT_TRUE(start->isEnabled());
    EXPECT_EQ(start->toolTip(), "Auto DJ uses decks A and B.");
}

TEST_F(AutoDJScreenTest, settingsWriteThroughAndFollowTheController) {
    show();
    auto* style = child<QComboBox>("autodj-style");
    auto* bars = child<QComboBox>("autodj-bars");
    ASSERT_EQ(style->count(), 5);
    EXPECT_EQ(style->itemText(0), "Smooth blend");
    EXPECT_EQ(style->itemText(4), "Cut on the bar");
    EXPECT_EQ(bars->currentText(), "8 bars");

    // Emitting activated by hand stands for a user's choice and does not change the box itself.
    // The text read below is therefore what the screen set after the controller took the value.
    bars->activated(bars->findText("16 bars"));
    style->activated(4);
    EXPECT_EQ(model->session().autoDJConfiguration().style, AutoDJStyle::cut);
    // Cutting on the bar uses no blend length, so the box is disabled but keeps showing 16 bars,
    // which apply again when the style changes back.
    EXPECT_FALSE(bars->isEnabled());
    EXPECT_EQ(bars->currentText(), "16 bars");
    EXPECT_EQ(view->settingsPanel()->descriptionLabel()->text(),
              "The new track starts on the next bar and the old one stops at once.");
    style->activated(0);
    EXPECT_TRUE(bars->isEnabled());
    EXPECT_EQ(controller().settings().bars, 16);

    // The same style again: no notification, yet the session is written.
    QSignalSpy changes(&controller(), &AutoDJController::settingsChanged);
    // Changes the session behind the controller's back to 2 bars. Choosing the style writes the
    // controller's whole settings, so the 16 returns although nothing changed for the controller's
    // listeners.
    AutoDJSettings other = model->session().autoDJConfiguration();
    other.bars = 2;
    model->session().setAutoDJConfiguration(other);
    style->activated(0);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(model->session().autoDJConfiguration().bars, 16);

    auto* tempo = child<QSpinBox>("autodj-max-tempo");
    EXPECT_EQ(tempo->text(), "8 %");
    // The spoken value spells out the unit that the box shows as a sign.
    EXPECT_EQ(test::accessibleValue(tempo), "8 percent");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(tempo)->role(), QAccessible::SpinBox);
    EXPECT_EQ(tempo->accessibleDescription(), "");
    // Thirty steps are more than the range holds: going down from 8 ends at 1, and going up from
    // there ends at 20.
    for (int i = 0; i < 30; ++i) tempo->stepDown();
    EXPECT_EQ(controller().settings().maxTempoChange, 1.0);
    for (int i = 0; i < 30; ++i) tempo->stepUp();
    EXPECT_EQ(controller().settings().maxTempoChange, 20.0);
    EXPECT_EQ(model->session().autoDJConfiguration().maxTempoChange, 20.0);

    // Syncing from the controller never writes back.
    QTest::mouseClick(child<Switch>("autodj-smart-order"), Qt::LeftButton);
    EXPECT_FALSE(model->session().autoDJConfiguration().smartOrder);
    AutoDJSettings shown = controller().settings();
    // Changes the controller and not the switch. The switch follows, but the session still has
    // sync on, which shows that setting a widget from the controller does not count as an edit by
    // the user.
    shown.sync = false;
    controller().setSettings(shown);
    EXPECT_FALSE(child<Switch>("autodj-sync")->isChecked());
    EXPECT_TRUE(model->session().autoDJConfiguration().sync);
}

TEST_F(AutoDJScreenTest, libraryChangesInTheQuietPeriodGiveOneReload) {
    addTrack("A");
    show();
    // Far longer than the test, so the timer cannot fire by itself and the reload happens when
    // firePendingReload() asks for it.
    view->setQuietPeriod(std::chrono::hours(1));
    // The generation counts reloads, so its difference tells how many were started.
    const std::int64_t reloads = controller().generation();
    // Three changes restart or extend one wait. They do not start a reload at once.
    for (int i = 0; i < 3; ++i) model->raiseLibraryRevision();
    EXPECT_EQ(controller().generation(), reloads);
    EXPECT_TRUE(view->reloadTimer()->isActive());
    // Selecting tracks while the source is not the selection reloads nothing.
    model->setSelectedTrackIDs({1});
    view->firePendingReload();
    EXPECT_EQ(controller().generation(), reloads + 1);
    EXPECT_FALSE(view->reloadTimer()->isActive());
    // Repeated now that nothing is pending: while the timer was already running, a selection
    // change that wrongly started it would not have shown.
    model->setSelectedTrackIDs({2});
    EXPECT_FALSE(view->reloadTimer()->isActive());
}

TEST_F(AutoDJScreenTest, rowsRearrangeTheQueue) {
    std::vector<std::int64_t> t;
    for (int i = 0; i < 4; ++i) t.push_back(addTrack("Track " + std::to_string(i), 120 + i, "8A"));
    AutoDJSettings settings;
    settings.smartOrder = false;
    // Written to the session before the screen opens, as a new controller takes its settings from
    // there.
    model->session().setAutoDJConfiguration(settings);
    show();
    ASSERT_EQ(ids(controller().manual()), t);
    auto* model_ = view->queuePanel()->queueModel();
    EXPECT_EQ(model_->data(model_->index(0, 0), AutoDJQueueModel::identifierRole).toString(), "autodj-row-0");
    EXPECT_EQ(view->queuePanel()->note()->symbol(), "hand.draw");

    // A drag of rows 0 and 1 dropped before row 3.
    std::unique_ptr<QMimeData> data(model_->mimeData({model_->index(0, 0), model_->index(1, 0)}));
    // Rows 0 and 1 go before the row that was at 3 when the drag began, so t0 t1 t2 t3 becomes t2
    // t0 t1 t3.
    model_->dropMimeData(data.get(), Qt::MoveAction, 3, 0, {});
    EXPECT_EQ(ids(controller().manual()), (std::vector<std::int64_t>{t[2], t[0], t[1], t[3]}));
    // The drop goes through the controller, and the item model must end with the same order.
    EXPECT_EQ(model_->ids(), ids(controller().manual()));

    // Row 1 is t0 after the drop, and it changes places with t2.
    clickRowButton(1, 0);  // Move up
    EXPECT_EQ(ids(controller().manual()), (std::vector<std::int64_t>{t[0], t[2], t[1], t[3]}));
    clickRowButton(0, 0);  // Move up on the first row: disabled
    EXPECT_EQ(ids(controller().manual()).front(), t[0]);
    clickRowButton(3, 2);  // Remove
    EXPECT_EQ(controller().manual().size(), 3u);
    EXPECT_FALSE(view->queuePanel()->restoreButton()->isHidden());
    // Clears the removals and reads the source again. The track returns at the end of the queue,
    // and the button hides as nothing is left to restore.
    QTest::mouseClick(view->queuePanel()->restoreButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(ids(controller().manual()).back(), t[3]);
    EXPECT_TRUE(view->queuePanel()->restoreButton()->isHidden());
}

// The painted rows from the keyboard alone and through assistive technology: the names, values
// and enabled states a screen reader gets, and its press action.
TEST_F(AutoDJScreenTest, rowsAreDrivenByKeysAndReadByAssistiveTechnology) {
    // The third track has neither tempo nor key, to cover what is read out for unknown values.
    const std::vector<std::int64_t> t{addTrack("First", 120, "8A"), addTrack("Second", 132, "9A"),
                                      addTrack("Third", std::nullopt, std::nullopt)};
    AutoDJSettings settings;
    settings.smartOrder = false;
    model->session().setAutoDJConfiguration(settings);
    show();
    ASSERT_EQ(ids(controller().manual()), t);
    auto* list = child<QListView>("autodj-queue");

    QAccessibleInterface* queue = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(queue, nullptr);
    ASSERT_EQ(queue->childCount(), 3);
    // Collects a row's child elements as name, description and enabled state. The description is
    // cut at the first ". ", which leaves the label and drops the explanation after it.
    const auto read = [&](int row) {
        std::vector<std::tuple<QString, QString, bool>> out;  // name, what describes it, enabled
        QAccessibleInterface* element = queue->child(row);
        for (int i = 0; element && i < element->childCount(); ++i) {
            QAccessibleInterface* c = element->child(i);
            out.emplace_back(c->text(QAccessible::Name), c->text(QAccessible::Description).section(". ", 0, 0),
                             !c->state().disabled);
        }
        return out;
    };
    using Elements = std::vector<std::tuple<QString, QString, bool>>;
    EXPECT_EQ(queue->child(0)->text(QAccessible::Name), "1. First, Artist");
    // From 120 to 132 BPM is a difference of 12, and 12 of 132 is 9.1 %, above the default limit
    // of 8 %. 8A and 9A are neighbouring keys. The first row cannot move up, so that button is
    // there but disabled.
    EXPECT_EQ(read(0), (Elements{{"120.0", "Tempo", true},
                                 {"A minor", "Key", true},
                                 {"tempo change 9.1 %, neighbour, above the limit", "Into the next track", true},
                                 {"Move up", "", false},
                                 {"Move down", "", true},
                                 {"Remove from the queue", "", true}}));
    // The step says where it leads once, then why it is marked.
    EXPECT_EQ(queue->child(0)->child(2)->text(QAccessible::Description).toStdString(),
              "Into the next track. The tempo change is above the limit set on the right.");
    // A missing tempo reads as a dash and a missing key as "unknown". The last row leads nowhere,
    // so its step says so, and it cannot move down.
    EXPECT_EQ(read(2), (Elements{{"\u2013", "Tempo", true},
                                 {"unknown", "Key", true},
                                 {"last track", "", true},
                                 {"Move up", "", true},
                                 {"Move down", "", false},
                                 {"Remove from the queue", "", true}}));
    // The press action is the button's.
    QAccessibleInterface* moveDown = queue->child(0)->child(4);
    ASSERT_NE(moveDown->actionInterface(), nullptr);
    // The press goes through the accessibility interface alone, without a mouse event, and t0
    // changes places with t1.
    moveDown->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_EQ(ids(controller().manual()), (std::vector<std::int64_t>{t[1], t[0], t[2]}));
    EXPECT_EQ(queue->child(0)->text(QAccessible::Name), "1. Second, Artist");

    // Keys on the focused row: the current row follows its track.
    list->setFocus();
    // The order is now t1 t0 t2, so the current row is t2.
    list->setCurrentIndex(list->model()->index(2, 0));
    QTest::keyClick(list, Qt::Key_Up, Qt::AltModifier);
    settle();
    EXPECT_EQ(ids(controller().manual()), (std::vector<std::int64_t>{t[1], t[2], t[0]}));
    // The current row went from 2 to 1 together with t2. If it stayed at 2, the next key would
    // move t0 instead.
    EXPECT_EQ(list->currentIndex().row(), 1);
    EXPECT_TRUE(queue->child(1)->state().focused);
    // Brings t2 to the front, so the second press finds it there and must change nothing.
    QTest::keyClick(list, Qt::Key_Up, Qt::AltModifier);
    QTest::keyClick(list, Qt::Key_Up, Qt::AltModifier);  // already first: "Move up" is disabled
    settle();
    EXPECT_EQ(ids(controller().manual()), (std::vector<std::int64_t>{t[2], t[1], t[0]}));
    QTest::keyClick(list, Qt::Key_Down, Qt::AltModifier);
    settle();
    EXPECT_EQ(ids(controller().manual()), (std::vector<std::int64_t>{t[1], t[2], t[0]}));
    // With smart order on, "Play first" instead of the moves.
    settings.smartOrder = true;
    // Goes through the controller this time, as the screen is open and would not notice a change
    // made in the session alone.
    controller().setSettings(settings);
    settle();
    ASSERT_TRUE(controller().smart());
    // Index 3 is the first button after tempo, key and step. "Play first" is disabled on row 0,
    // which already plays first.
    EXPECT_EQ(std::get<0>(read(0)[3]), "Play first");
    EXPECT_FALSE(std::get<2>(read(0)[3]));
    EXPECT_EQ(std::get<0>(read(1)[3]), "Play first");
    EXPECT_TRUE(std::get<2>(read(1)[3]));
    settings.smartOrder = false;
    controller().setSettings(settings);
    settle();

    // Back in manual order the queue is still t1 t2 t0, as smart order did not touch the
    // arrangement. Row 1 is t2, so Delete leaves t1 t0.
    list->setCurrentIndex(list->model()->index(1, 0));
    QTest::keyClick(list, Qt::Key_Delete);
    settle();
    EXPECT_EQ(ids(controller().manual()), (std::vector<std::int64_t>{t[1], t[0]}));
    EXPECT_EQ(queue->childCount(), 2);
}

TEST_F(AutoDJScreenTest, removingARowKeepsTheScrollAndANewVisitKeepsTheRemoval) {
    addManyTracks(60);
    show();
    ASSERT_EQ(controller().manual().size(), 60u);
    QListView* list = child<QListView>("autodj-queue");
    // Halfway down, so that a list jumping to either end would show up as a changed value.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
    const int scroll = list->verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);
    // The row near the top edge may be partly cut off. The row two below it is clicked, as its
    // buttons are in view.
    const QModelIndex top = list->indexAt(QPoint(10, 10));
    clickRowButton(top.row() + 2, 1);  // smart order on: Play first, Remove
    EXPECT_EQ(controller().manual().size(), 59u);
    EXPECT_EQ(list->verticalScrollBar()->value(), scroll);

    // A new visit: a new controller, which reads the source again and keeps the track removed.
    const std::vector<std::int64_t> left = ids(controller().manual());
    // The old view has to go first: show() builds the new one before the assignment would destroy
    // the old, and the two controllers would exist side by side.
    view.reset();
    show();
    EXPECT_EQ(ids(controller().manual()), left);
    // The controller that recorded the removal is gone, so the removal must be kept somewhere that
    // outlives the screen.
    EXPECT_EQ(controller().removed().size(), 1u);
}

// The queue's element holds the rows on screen, wherever the list is scrolled: each child is the
// row shown at its place, found again at its index, and the rows above and below are no children.
TEST_F(AutoDJScreenTest, queueElementHoldsTheRowsOnScreen) {
    addManyTracks(60);
    show();
    ASSERT_EQ(controller().manual().size(), 60u);
    QListView* list = child<QListView>("autodj-queue");
    QAccessibleInterface* queue = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(queue, nullptr);
    // Top, middle and bottom, as the first child is row 0 only when the list is not scrolled.
    for (const int scroll :
         {0, list->verticalScrollBar()->maximum() / 2, list->verticalScrollBar()->maximum()}) {
        SCOPED_TRACE(scroll);
        list->verticalScrollBar()->setValue(scroll);
        std::vector<int> shown;
        // Works out the expected children from the geometry: a row counts as soon as a part of it
        // lies in the viewport.
        for (int row = 0; row < list->model()->rowCount(); ++row)
            if (list->viewport()->rect().intersects(list->visualRect(list->model()->index(row, 0))))
                shown.push_back(row);
        ASSERT_FALSE(shown.empty());
        // Rows have to be left outside the viewport, or the test could not tell visible rows from
        // the whole queue.
        ASSERT_LT(shown.size(), 60u);
        ASSERT_EQ(queue->childCount(), static_cast<int>(shown.size()));
        for (int i = 0; i < queue->childCount(); ++i) {
            QAccessibleInterface* row = queue->child(i);
            ASSERT_NE(row, nullptr);
            // Names count from 1 over the whole queue: if the first visible row is 24, child 0
            // begins with "25. ". The dot keeps "2" from matching "25".
            EXPECT_TRUE(row->text(QAccessible::Name)
                            .startsWith(QString::number(shown[static_cast<std::size_t>(i)] + 1) + ". "))
                << row->text(QAccessible::Name).toStdString();
            // The child must be found again at the index it came from, although that index differs
            // from its row number once the list is scrolled.
            EXPECT_EQ(queue->indexOfChild(row), i);
            EXPECT_EQ(row->parent(), queue);
        }
        // One past the last visible row gives null, even where the queue goes on below.
        EXPECT_EQ(queue->child(queue->childCount()), nullptr);
    }
}

TEST_F(AutoDJScreenTest, sourceMenuListsTheLibrarysLists) {
    show();
    view->queuePanel()->rebuildMenu();
    QStringList texts;
    for (QAction* a : view->queuePanel()->sourceMenu()->actions()) texts << a->text();
    // Without playlists or crates, the menu has no headings for them.
    EXPECT_EQ(texts, (QStringList{"Current Library Selection (0)", "All Tracks"}));

    const Playlist p = store().createPlaylist("Sunset");
    store().createCrate("Deep");
    // Tells the screen that the library changed, and the pending reload is fired at once instead
    // of waiting out the quiet period.
    model->raiseLibraryRevision();
    view->firePendingReload();
    settle();
    view->queuePanel()->rebuildMenu();
    texts.clear();
    for (QAction* a : view->queuePanel()->sourceMenu()->actions()) texts << a->text();
    EXPECT_EQ(texts, (QStringList{"Current Library Selection (0)", "All Tracks", "Playlists", "Sunset", "Crates", "Deep"}));
    // The headings are actions too, so the playlist is at index 3, after the two fixed entries and
    // "Playlists".
    view->queuePanel()->sourceMenu()->actions()[3]->trigger();
    EXPECT_EQ(controller().source(), AutoDJSource::playlist(p.id));
    view->firePendingReload();
    settle();
    EXPECT_EQ(view->queuePanel()->sourceButton()->text(), "Sunset");
}

// Tracks and a playlist named with a direction override, closed inside the name or left open:
// the queue's rows, the source menu and button, the next track and the line of queued titles each
// read the name in its logical order, so a title left open reverses neither its row nor the
// titles after it.
TEST_F(AutoDJScreenTest, namesWithDirectionControlsReadInTheirLogicalOrder) {
    std::vector<std::int64_t> queued;
    // The name is used as title and as artist, so both parts of a row carry the controls.
    for (const std::string& name : test::directionNames) queued.push_back(addTrack(name, 124, "8A", 200, name));
    // A plain title queued after the others, where a direction left open by one of them would
    // reach it.
    queued.push_back(addTrack("Aurora"));
    const Playlist playlist = store().createPlaylist(test::directionNames.back());
    store().addTracksToPlaylist(queued, playlist.id, std::nullopt);
    model->setSelectedTrackIDs({queued.begin(), queued.end()});
    show();
    std::vector<test::Shown> seen;
    QListView* list = child<QListView>("autodj-queue");
    // Gathers the text the model supplies. "evil" marks the rows that carry one of the test names,
    // which leaves out Aurora.
    for (int row = 0; row < list->model()->rowCount(); ++row)
        if (const QString title = list->model()->index(row, 0).data().toString(); title.contains("evil"))
            seen.push_back(test::given("the queue's rows", title));
    // Adds the text as it was painted, since the delegate composes a row itself and could lose
    // what the model got right.
    for (test::Shown& run : test::painted("the queue as painted", *list->viewport())) seen.push_back(run);
    std::vector<Track> titles(test::directionNames.size() + 1);
    for (std::size_t i = 0; i < test::directionNames.size(); ++i) titles[i].title = test::directionNames[i];
    titles.back().title = "Aurora";
    // Joins the titles into one line, where a title left open would reverse the ones after it.
    seen.push_back(test::given("the queued titles", AutoDJText::queuedTitles(titles)));
    view->queuePanel()->rebuildMenu();
    for (QAction* item : view->queuePanel()->sourceMenu()->actions())
        if (item->text().contains("evil")) seen.push_back(test::given("the source menu", item->text()));
    controller().setSource(AutoDJSource::playlist(playlist.id));
    view->firePendingReload();
    settle();
    seen.push_back(test::given("the source button", view->queuePanel()->sourceButton()->text()));
    // Sets the status directly, so a next title is shown without running Auto DJ on files that do
    // not exist.
    model->session().updateAutoDJStatus([&](AutoDJStatus& status) {
        status.enabled = true;
        status.nextTitle = test::directionNames.back();
    });
    // The status travels from the session through the model to the label, so each poll refreshes
    // the model and settles before it reads.
    ASSERT_TRUE(test::waitUntil([&] {
        refresh();
        model->refreshSlow();
        settle();
        return child<TokenLabel>("autodj-next")->text().contains("evil");
    }));
    seen.push_back(test::given("the next track", child<TokenLabel>("autodj-next")->text()));
    EXPECT_TRUE(test::readInOrder(seen));
}

TEST_F(AutoDJScreenTest, aRunningAutoDJWithPreviewStatusAndBothScripts) {
    // Tempos and keys that vary, including a far one at 100 BPM, so that the preview has close and
    // distant steps to show.
    const std::vector<std::pair<double, const char*>> tracks{
        {124, "8A"}, {126, "9A"}, {100, "3B"}, {125, "8A"}, {131, "10A"}, {122, "7A"}, {128, "8B"}};
    const char* titles[] = {"Midnight Drive", "Neon Harbour", "Slow Bloom", "Glass Tides", "Overpass",
                            "Velvet Static", "Afterglow"};
    for (std::size_t i = 0; i < tracks.size(); ++i)
        addTrack(titles[i], tracks[i].first, tracks[i].second, 190 + 17.0 * static_cast<double>(i), "Kova Ensemble");
    ASSERT_TRUE(loadTone(0, 30, "opener"));
    show();
    model->session().engine().play(0, 0, false);
    // A run in progress, as the session reports it after its first transition (the library's
    // tracks here have no audio files, so a real run would stop at the first load).
    const std::vector<std::int64_t> queued = ids(controller().playOrder());
    model->session().updateAutoDJStatus([&](AutoDJStatus& s) {
        s.enabled = true;
        s.state = "Playing";
        s.currentDeck = 0;
        s.nextTitle = "Neon Harbour";
        // The current and the next track no longer wait in the queue, so the first two of the
        // seven are left out and five remain.
        s.queue.assign(queued.begin() + 2, queued.end());
        s.lastScript = AutoDJPlanner::transitionScript("B", "A", AutoDJSettings{});
        s.transitions = 1;
    });
    // Waits for the titles of the remaining tracks as well, since they are read from the library
    // after the status arrives.
    ASSERT_TRUE(test::waitUntil([&] {
        refresh();
        model->refreshSlow();
        settle();
        return !controller().remaining().empty() && model->decks()[0].playing;
    }));
    EXPECT_TRUE(model->autoDJ().enabled);
    EXPECT_EQ(child<TokenLabel>("autodj-next")->text(), "Neon Harbour");
    EXPECT_EQ(child<TokenLabel>("autodj-transitions")->text(), "1");
    EXPECT_EQ(child<TokenLabel>("autodj-remaining")->text(),
              QString::number(static_cast<qulonglong>(model->autoDJ().queue.size())));
    EXPECT_FALSE(view->statusPanel()->titlesLabel()->isHidden());
    ASSERT_FALSE(view->scriptPanel()->lastHeader()->isHidden());
    // The last script is folded away until its header is clicked.
    QTest::mouseClick(view->scriptPanel()->lastHeader(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(child<AutoDJScriptText>("autodj-last-script")->isHidden());
    EXPECT_EQ(view->queuePanel()->note()->symbol(), "wand.and.stars");

    // Open in Editor names the pair and carries the text shown.
    const QString shown = child<AutoDJScriptText>("autodj-script")->source();
    QTest::mouseClick(child<QAbstractButton>("autodj-open-editor"), Qt::LeftButton);
    ASSERT_TRUE(model->activeDocument());
    // The name is checked against the pair worked out from the same status and decks, not against
    // a fixed direction.
    const std::pair<int, int> pair = AutoDJText::deckPair(model->autoDJ(), model->decks());
    EXPECT_EQ(model->activeDocument()->name, std::string("Auto DJ ") + (pair.first == 0 ? "A to B" : "B to A"));
    EXPECT_EQ(QString::fromStdString(model->activeDocument()->source), shown);
    test::ScreenFixture::grabSizes(*view, "running");
    // The right-hand column scrolled down to both scripts.
    auto* side = child<QScrollArea>("autodj-side");
    // The maximum is right only after the last script has been unfolded and laid out, which is why
    // the column is scrolled here and not earlier.
    side->verticalScrollBar()->setValue(side->verticalScrollBar()->maximum());
    QApplication::processEvents();
    test::ScreenFixture::grabBoth(*view, "running-scripts");
}

TEST_F(AutoDJScreenTest, theScriptFollowsTheStyleAndKeepsItsColours) {
    show();
    AutoDJScriptText* script = child<AutoDJScriptText>("autodj-script");
    const QString before = script->source();
    EXPECT_TRUE(before.startsWith("// Generated by Auto DJ: "));
    EXPECT_EQ(script->editor()->lineWrapMode(), QTextEdit::NoWrap);
    // The first character belongs to the comment line that opens the script, so it must have the
    // colour for comments and, as checked next, no italics.
    EXPECT_EQ(script->colourAt(0), KOVA::Palette::textTertiary.current());
    EXPECT_FALSE(script->editor()->currentCharFormat().fontItalic());
    // The first item is not the style the screen opened with, so the script has to change.
    child<QComboBox>("autodj-style")->activated(0);
    EXPECT_NE(script->source(), before);
    // The screen shows the planner's text unchanged. With nothing playing, the pair is A to B.
    EXPECT_EQ(script->source().toStdString(),
              AutoDJPlanner::transitionScript("A", "B", controller().settings()));
}

}  // namespace
}  // namespace kova
