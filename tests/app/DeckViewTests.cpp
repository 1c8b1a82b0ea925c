/*
 * Drives the real deck widgets against a real model and engine on a temporary library. A test acts
 * through a click, a drop, an accessibility action or the engine itself, then mirrors the engine
 * into the model, and only after that reads the widgets, because they show the mirrored status and
 * not the engine. Edits that must last are also read back from the library. Tests about painting,
 * and those that grab pictures, show the window and wait until it is exposed; the others mostly
 * work on widgets that are never shown. Offline rendering steps the engine where a test depends on
 * the clock's choice of master.
 */
#include <QAccessible>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPaintEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "DeckTestSupport.h"
#include "design/Buttons.h"
#include "design/DesignTokens.h"
#include "design/Fader.h"
#include "design/Panel.h"
#include "design/ProgressBar.h"
#include "engine/DJEngine.h"
#include "features/common/TokenLabel.h"
#include "features/decks/DeckHeader.h"
#include "features/decks/DeckRules.h"
#include "features/decks/DeckText.h"
#include "features/decks/DeckView.h"
#include "features/decks/GridRow.h"
#include "features/decks/HotCuePads.h"
#include "features/decks/LoopRow.h"
#include "features/decks/TransportRow.h"
#include "features/performance/PerformanceDeck.h"
#include "features/waveforms/OverviewWaveform.h"
#include "features/waveforms/ScrollingWaveform.h"
#include "library/LibraryStore.h"
#include "script/values/ParamAddress.h"
#include "support/DirectionNames.h"
#include "support/GrabPng.h"
#include "support/HangLimit.h"

namespace kova {
namespace {

// Views are made as locals in the test bodies, so they are gone before TearDown shuts the model
// down that they refer to.
struct DeckPanel : test::DeckModelFixture {
    void TearDown() override {
        // The appearance is shared by the whole program, not held by a view. A test that stops
        // early on a failed ASSERT could leave it light for the next test, so it is put back here
        // and not at the end of the tests that change it.
        KOVA::setCurrentAppearance(Appearance::dark);
        test::DeckModelFixture::TearDown();
    }
    // Lets the model mirror what the engine did.
    void mirror() {
        // The deck statuses in the model are a copy and stay as they were until these refreshes
        // run. Processing events afterwards delivers what was queued for the widgets, so both the
        // model and the view can be read once this returns.
        model->refreshFast();
        model->refreshSlow();
        QCoreApplication::processEvents();
    }
    // The hot cues stored with the library track (the cue point, index -1, left out).
    std::vector<double> storedCues(int deck) {
        // Reads the library and not the deck status, which proves that a pad press was written
        // through. The deck must hold a track that came from the library, since the id and the
        // track found by it are used unchecked.
        std::vector<double> seconds;
        const std::optional<Track> track = model->session().library().track(*model->decks()[deck].track->libraryID);
        for (const CuePoint& cue : track->cues)
            if (cue.index >= 0) seconds.push_back(cue.seconds);
        return seconds;
    }
};

// The views are built on deck index 1, hence the name "deck-B". A row that a layout lacks is not
// created at all, so its accessor returns null; that is what the table's true and false stand for.
TEST_F(DeckPanel, rowsFollowTheLayoutTable) {
    // wave and over are heights in pixels. large means that the hot cue pads carry the brake
    // button, extras that the grid row does. The regular performance layout has it on the pads;
    // the compact one has it in the grid row.
    struct Case { DeckMode mode; bool compact; int wave, over; bool platter, loop, pads, large, grid, extras; };
    for (const Case c : {Case{DeckMode::standard, false, 96, 30, false, true, true, false, true, true},
                         Case{DeckMode::standard, true, 60, 20, false, true, true, false, false, true},
                         Case{DeckMode::vinyl, false, 96, 30, true, true, true, false, true, true},
                         Case{DeckMode::vinyl, true, 60, 20, false, true, true, false, false, true},
                         Case{DeckMode::performance, false, 96, 30, false, true, true, true, true, false},
                         Case{DeckMode::performance, true, 60, 20, false, true, true, false, true, true},
                         Case{DeckMode::minimal, false, 150, 30, false, false, false, false, false, true},
                         Case{DeckMode::minimal, true, 90, 20, false, false, false, false, false, true}}) {
        SCOPED_TRACE(std::string(DeckModes::rawValue(c.mode)) + (c.compact ? " compact" : ""));
        DeckView view(*model, 1, c.mode, c.compact);
        EXPECT_EQ(view.objectName(), "deck-B");
        // The height may be set as a fixed size or as a minimum, so either one matching the table
        // will do.
        EXPECT_EQ(view.waveform()->height() == c.wave || view.waveform()->minimumHeight() == c.wave, true);
        EXPECT_EQ(view.overview()->minimumHeight(), c.over);
        EXPECT_EQ(view.platter() != nullptr, c.platter);
        EXPECT_EQ(view.loopRow() != nullptr, c.loop);
        EXPECT_EQ(view.hotCues() != nullptr, c.pads);
        if (view.hotCues()) {
            EXPECT_EQ(view.hotCues()->brakeButton() != nullptr, c.large);
        }
        EXPECT_EQ(view.gridRow() != nullptr, c.grid);
        // extras is checked only where a grid row exists; for the layouts without one its value in
        // the table has no effect.
        if (view.gridRow()) {
            EXPECT_EQ(view.gridRow()->brakeButton() != nullptr, c.extras);
        }
        EXPECT_EQ(view.transport()->keyUp() != nullptr, !c.compact);
    }
}

// Text is tried first through dropText(), then through drag events sent straight to the view,
// which go through the same acceptance without a pointer or a drag in progress.
TEST_F(DeckPanel, dropsLoadTheFirstWholeTrackLine) {
    DeckView view(*model, 0, DeckMode::standard, false);
    for (const char* refused : {"kova-track:", "kova-track:4x", "42", ""}) EXPECT_FALSE(view.dropText(refused)) << refused;
    mirror();
    EXPECT_FALSE(model->decks()[0].track);

    // A real drop event of two library rows: the first loads; the border follows the drag.
    QMimeData data;
    // Two valid lines, so the test can tell the first from the last: tracks[2] has to be the one
    // that loads.
    data.setText(QString("kova-track:%1\nkova-track:%2").arg(tracks[2].id).arg(tracks[3].id));
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &enter);
    EXPECT_TRUE(view.dropTargeted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &drop);
    EXPECT_FALSE(view.dropTargeted());
    EXPECT_TRUE(drop.isAccepted());
    // Accepting the drop only starts the load. The track shows up in the status later, so the test
    // keeps mirroring until it does.
    ASSERT_TRUE(test::waitUntil([&] {
        mirror();
        return model->decks()[0].track.has_value();
    }));
    EXPECT_EQ(model->decks()[0].track->libraryID, tracks[2].id);

    QMimeData other;
    other.setText("kova-track:");
    QDropEvent refused(QPointF(20, 20), Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
    // An unaccepted event is how Qt learns that the target took nothing, so a refused text must
    // leave it that way.
    QCoreApplication::sendEvent(&view, &refused);
    EXPECT_FALSE(refused.isAccepted());
}

// The loading bar counts in thousandths; assistive technology reads percent done. It is a
// reading, not a control: no value to set, so no Increase or Decrease either.
TEST_F(DeckPanel, loadingProgressReadsInPercentAndOffersNothingToSet) {
    DeckHeader header(*model, 0, false);
    // 375 thousandths are 37.5 percent, and the reading is cut to 37 instead of being rounded up.
    header.progress()->setValue(375);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(header.progress());
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->role(), QAccessible::ProgressBar);
    EXPECT_EQ(element->text(QAccessible::Value), "37%");
    EXPECT_EQ(element->valueInterface(), nullptr);
    EXPECT_EQ(element->actionInterface()->actionNames(), QStringList());
}

// Starts with an empty deck, then follows one header through a load, a key shift and a start near
// the end of the track, without building the header again.
TEST_F(DeckPanel, headerShowsEmptyOrTheTrackWithKeyTempoAndTime) {
    DeckHeader header(*model, 0, false);
    EXPECT_EQ(header.title()->text(), "Empty");
    EXPECT_EQ(header.subtitle()->text(), "Load a track from the library");
    EXPECT_EQ(header.tempo()->text(), "—");
    EXPECT_EQ(header.pitch()->text(), "no tempo");
    EXPECT_TRUE(header.keyReadout()->isHidden());
    // The header itself is never shown, so isVisible() would be false whatever the bar does.
    // isVisibleTo() asks whether the bar would appear if the header did.
    EXPECT_FALSE(header.progress()->isVisibleTo(&header));

    loadDemo(0);
    mirror();
    const DeckStatus& status = model->decks()[0];
    EXPECT_EQ(header.title()->text().toStdString(), status.track->title);
    ASSERT_TRUE(status.track->key);
    // A copy of the analysed key, taken before the shift, so that the expected texts are worked
    // out from the unshifted key.
    const KeyEstimate analysed = *status.track->key;
    EXPECT_EQ(header.keyCode()->text().toStdString(), analysed.camelot());

    model->set(ParamAddress::deckParam(0, "keyShift"), Value::number(1));
    mirror();
    EXPECT_EQ(header.keyCode()->text().toStdString(), DeckRules::shownKey(analysed, 1).camelot());
    EXPECT_EQ(header.keyName()->text().toStdString(), DeckRules::shownKey(analysed, 1).shortName());
    EXPECT_EQ(header.keyReadout()->property("accessibleValue").toString().toStdString(), analysed.name());

    EXPECT_EQ(header.pitch()->text(), "+0.00 %");
    const double duration = status.track->duration;
    // Ten seconds are left, well under the thirty of the warning, yet the colour stays the
    // ordinary one because the deck is paused. Only starting it, below, turns the time to the
    // warning colour.
    seek(0, duration - 10);
    EXPECT_EQ(header.remaining()->color(), KOVA::Palette::textTertiary.current());
    // play() returns something that is true only when the deck refuses to start, so false is the
    // good result here and in the tests below.
    ASSERT_FALSE(engine().play(0));
    mirror();
    EXPECT_EQ(header.remaining()->color(), KOVA::Palette::warning.current());
    // Only the start of the spoken time is compared; the wording after it is left open.
    EXPECT_EQ(header.timeReadout()->property("accessibleValue").toString().left(5), "0:10 ");
    engine().pause(0);
}

// Tracks whose title and artist hold a direction override, closed inside the name or left
// open: the deck header's two lines and the performance card's title read each in its logical
// order.
TEST_F(DeckPanel, aTitleAndArtistWithDirectionControlsReadInTheirLogicalOrder) {
    std::vector<test::Shown> seen;
    // Each name gets a deck and a demo track of its own, with the same index for all three, so
    // there can be no more names than decks.
    for (std::size_t i = 0; i < test::directionNames.size(); ++i) {
        const int deck = static_cast<int>(i);
        Track track = tracks.at(i);
        track.title = track.artist = test::directionNames[i];
        // The changed names have to be in the library before the load, because the deck is loaded
        // by track id and takes its title and artist from there.
        model->session().library().upsertTrack(track);
        loadDemo(deck, i);
        mirror();
        DeckHeader header(*model, deck, false);
        header.resize(420, 60);
        header.refresh();
        const std::string which = " of deck " + std::to_string(deck + 1);
        seen.push_back(test::given("the header's title" + which, header.title()->text()));
        seen.push_back(test::given("the header's artist" + which, header.subtitle()->text()));
        // Collects the text as drawn besides the text the labels hold, since a label can hold the
        // right string and still have it come out in another order on screen.
        for (test::Shown& run : test::painted("the header as painted" + which, header)) seen.push_back(run);
        PerformanceDeck card(*model, deck);
        card.refresh();
        seen.push_back(test::given("the performance card's title" + which, card.titleLabel()->text()));
    }
    EXPECT_TRUE(test::readInOrder(seen));
}

// Records the region of every paint event its watched widgets get.
struct PaintRecorder : QObject {
    std::map<QObject*, QRegion> painted;
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Regions are added up over several events, because Qt may split one update into more than
        // one paint. A widget that was not painted has no entry in the map.
        if (event->type() == QEvent::Paint) painted[watched] += static_cast<QPaintEvent*>(event)->region();
        // Returning true would swallow the event, and the widget would not be painted at all.
        return false;
    }
};

// Hidden widgets get no paint events, so the view is shown and exposed first. The recorder is
// installed after that and after a first mirror, which keeps the initial painting out of the
// record.
TEST_F(DeckPanel, aMovingPlayheadRepaintsOnlyWhatChangedAndTheMasterOutlineRepaintsThePanel) {
    loadDemo(0);
    DeckView view(*model, 0, DeckMode::standard, false);
    view.resize(560, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, test::hangLimitMs()));
    mirror();
    PaintRecorder recorder;
    view.installEventFilter(&recorder);
    // The pads are watched one by one, because a child's painting arrives as its own event and
    // would not show up in the region recorded for the view.
    const QList<QAbstractButton*> pads = view.hotCues()->findChildren<QAbstractButton*>() +
                                         view.loopRow()->findChildren<QAbstractButton*>();
    ASSERT_FALSE(pads.isEmpty());
    for (QAbstractButton* pad : pads) pad->installEventFilter(&recorder);

    seek(0, 7.3);
    mirror();
    QCoreApplication::processEvents();
    // The time and the overview changed; the pads and the rest of the card did not.
    for (QAbstractButton* pad : pads) EXPECT_FALSE(recorder.painted.count(pad)) << pad->accessibleName().toStdString();
    EXPECT_FALSE(recorder.painted[&view].intersects(view.hotCues()->geometry()));
    // The top two pixel rows belong to the card's outline, which must stay untouched while only
    // the playhead moves.
    EXPECT_FALSE(recorder.painted[&view].intersects(QRect(0, 0, view.width(), 2)));

    // A playing deck becomes the master: its outline changes and the whole card repaints.
    ASSERT_FALSE(model->decks()[0].isMaster);
    // Starts a new record, so that what was painted during the seek cannot count as the outline
    // being redrawn.
    recorder.painted.clear();
    ASSERT_FALSE(engine().play(0));
    // Steps the engine by hand, so that the start and the choice of master have happened before
    // the mirror reads them.
    engine().renderOffline(256, 2);
    mirror();
    ASSERT_TRUE(model->decks()[0].isMaster);
    QCoreApplication::processEvents();
    // The outline all around the card was drawn again.
    const QRegion outline = QRegion(view.rect()) - cardInterior(view.rect(), 14);
    // Subtracting the painted region from the outline leaves nothing only if the whole outline was
    // covered; a partly redrawn edge would leave a remainder.
    EXPECT_TRUE((outline - recorder.painted[&view]).isEmpty());
    engine().pause(0);
}

TEST_F(DeckPanel, transportWithoutTrackAndItsControls) {
    DeckView view(*model, 0, DeckMode::standard, false);
    TransportRow* row = view.transport();
    // The object names are how a control is found from outside its row: a word for the control,
    // then the deck's letter. Renaming one breaks such lookups, so each is tied here to the
    // accessor for the same widget.
    EXPECT_EQ(view.findChild<QAbstractButton*>("cue-A"), row->cueButton());
    EXPECT_EQ(view.findChild<QAbstractButton*>("play-A"), row->playButton());
    EXPECT_EQ(view.findChild<ToggleChip*>("sync-A"), row->syncChip());
    EXPECT_EQ(view.findChild<ToggleChip*>("keylock-A"), row->keylockChip());
    EXPECT_EQ(view.findChild<Fader*>("tempo-A"), row->tempoFader());
    EXPECT_NE(view.findChild<QWidget*>("waveform-A"), nullptr);
    EXPECT_NE(view.findChild<QWidget*>("overview-A"), nullptr);
    EXPECT_NE(view.findChild<QWidget*>("hotcue-A-3"), nullptr);
    // Cue and play need a track and are off without one. Sync and key shift set values of the deck
    // and stay usable while it is empty.
    EXPECT_FALSE(row->cueButton()->isEnabled());
    EXPECT_FALSE(row->playButton()->isEnabled());
    EXPECT_TRUE(row->syncChip()->isEnabled());
    EXPECT_TRUE(row->keyUp()->isEnabled());

    loadDemo(0);
    mirror();
    EXPECT_TRUE(row->playButton()->isEnabled());
    EXPECT_EQ(row->playButton()->accessibleName(), "Play deck A");

    // "Set Cue Point Here" stores the playhead (quantize off: exactly there).
    model->toggle(ParamAddress::deckParam(0, "quantize"));
    seek(0, 3.3);
    QAccessibleInterface* cue = QAccessible::queryAccessibleInterface(row->cueButton());
    ASSERT_TRUE(cue && cue->actionInterface());
    // The action is asked for by its exact name, so changing that text breaks this call as well as
    // the menu wording that assistive technology reads.
    cue->actionInterface()->doAction("Set Cue Point Here");
    mirror();
    EXPECT_NEAR(model->decks()[0].cuePoint, 3.3, 1e-3);

    // Key shift stops at ±12.
    model->set(ParamAddress::deckParam(0, "keyShift"), Value::number(12));
    mirror();
    // The shift is already at 12, so this click must change nothing.
    row->keyUp()->click();
    mirror();
    EXPECT_EQ(model->decks()[0].keyShift, 12);
    EXPECT_EQ(row->keyShiftText()->text(), "+12 st");

    // MSTR makes a deck the master; on the master it hands the choice back to the clock's
    // election, which is sticky: a deck that plays again does not take over.
    loadDemo(1, 1);
    DeckView other(*model, 1, DeckMode::standard, false);
    ASSERT_FALSE(engine().play(0));
    ASSERT_FALSE(engine().play(1));
    const auto service = [&] {
        engine().renderOffline(256, 2);
        mirror();
    };
    // Deck A was started first and is elected master, with deck B playing beside it.
    service();
    EXPECT_TRUE(model->decks()[0].isMaster);
    other.transport()->masterChip()->click();
    service();
    EXPECT_TRUE(model->decks()[1].isMaster);
    EXPECT_TRUE(other.transport()->masterChip()->isOn());
    EXPECT_FALSE(row->masterChip()->isOn());
    // With the choice handed back and deck B paused, deck A is the one left playing and becomes
    // master again. Starting deck B once more must not take that away.
    other.transport()->masterChip()->click();  // hand back
    engine().pause(1);
    service();
    EXPECT_TRUE(model->decks()[0].isMaster);
    ASSERT_FALSE(engine().play(1));
    service();
    EXPECT_TRUE(model->decks()[0].isMaster);
    engine().pause(0);
    engine().pause(1);

    // A rate beyond 8 % (a script's): the fader pinned, its text true.
    model->set(ParamAddress::deckParam(0, "rate"), Value::number(1.2));
    service();
    ASSERT_NEAR(model->decks()[0].rate, 1.2, 1e-9);
    // The fader's value stops at the end of its travel while its text is made from the rate
    // itself: 1.2 is +20 %, although the fader only reaches +8 %.
    EXPECT_DOUBLE_EQ(row->tempoFader()->value(), 1.0);
    EXPECT_EQ(row->tempoFader()->display(), "+20.00 %");
    // Moving the fader turns sync off.
    model->set(ParamAddress::deckParam(0, "sync"), Value::boolean(true));
    service();
    EXPECT_TRUE(row->syncChip()->isOn());
    // Calls the handler that a moved fader calls. The position 0.75 means 0.92 + 0.75 * 0.16 =
    // 1.04, and sync has to go off or the deck would not keep a rate chosen by hand.
    row->tempoFader()->onChange(0.75);
    service();
    EXPECT_FALSE(model->decks()[0].sync);
    EXPECT_FALSE(row->syncChip()->isOn());
    EXPECT_NEAR(model->decks()[0].rate, 1.04, 1e-9);
}

// Begins with the refusals, which need a loaded deck but no loop: each click has to leave its own
// notice in the model. Then a loop is set by hand, to show that the pad follows the loop's length
// and not the pad that was pressed.
TEST_F(DeckPanel, loopPadsLightForTheRunningLoopAndNoticesComeFromTheEngine) {
    DeckView view(*model, 0, DeckMode::standard, false);
    LoopRow* row = view.loopRow();
    EXPECT_FALSE(row->isEnabled());
    loadDemo(0);
    mirror();
    EXPECT_TRUE(row->isEnabled());

    row->outButton()->click();
    EXPECT_EQ(model->notice(), "Deck A: set a loop start first.");
    row->exitButton()->click();  // RELOOP before any loop
    EXPECT_EQ(model->notice(), "Deck A has no previous loop.");

    model->toggle(ParamAddress::deckParam(0, "quantize"));  // off: IN and OUT where the playhead is
    // The grid's beat in seconds; IN at 2.0 and OUT four beats later give a loop of four beats
    // without touching its pad.
    const double beat = 60.0 / model->decks()[0].trackBPM;
    seek(0, 2.0);
    row->inButton()->click();
    seek(0, 2.0 + 4 * beat);
    row->outButton()->click();
    mirror();
    ASSERT_TRUE(model->decks()[0].loop && model->decks()[0].loop->active);
    // The label is checked before the light, so that the pad being judged is certainly the one for
    // four beats.
    PadButton* four = row->loopPads()[4];
    EXPECT_EQ(four->text(), "4");
    EXPECT_TRUE(four->filled());
    EXPECT_EQ(row->exitButton()->text(), "EXIT");
    // Pressing a lit pad leaves the loop. The region stays in the status with active false, which
    // is why the button now offers RELOOP instead of EXIT.
    four->click();
    mirror();
    EXPECT_FALSE(model->decks()[0].loop->active);
    EXPECT_FALSE(four->filled());
    EXPECT_EQ(row->exitButton()->text(), "RELOOP");

    DeckView compact(*model, 1, DeckMode::standard, true);
    EXPECT_EQ(compact.loopRow()->loopPads().size(), 4u);
    EXPECT_EQ(compact.loopRow()->jumpPads().size(), 2u);
}

// One pad goes through its whole life: empty, stored, jumped to, cleared with Alt, then stored and
// cleared again by the named action. After the stores and clears that matter, the library is read
// as well as the deck.
TEST_F(DeckPanel, hotCuePadsStoreJumpAndAltClearAndRewriteTheTrackCues) {
    DeckView view(*model, 0, DeckMode::performance, false);
    HotCuePads* pads = view.hotCues();
    loadDemo(0);
    // Quantize starts on. Left on, it could move the stored cue to a beat, and the caption and the
    // jump target would no longer be exactly 5 s.
    model->toggle(ParamAddress::deckParam(0, "quantize"));
    seek(0, 5.0);
    HotCuePad* pad = pads->pad(2);
    EXPECT_EQ(pad->caption(), "–");
    QTest::mouseClick(pad, Qt::LeftButton);
    mirror();
    ASSERT_TRUE(model->decks()[0].hotcues[2]);
    EXPECT_EQ(pad->caption(), "0:05");
    EXPECT_EQ(pad->property("accessibleValue").toString(), "0:05");
    EXPECT_EQ(storedCues(0).size(), 1u);

    seek(0, 9.0);
    // The pad is set now, so the same click that stored the cue jumps to it. The position is read
    // from the engine directly, which needs no mirror.
    QTest::mouseClick(pad, Qt::LeftButton);  // jump back to the cue
    EXPECT_NEAR(engine().deckStatus(0).position, 5.0, 0.05);
    mirror();
    QTest::mouseClick(pad, Qt::LeftButton, Qt::AltModifier);
    mirror();
    EXPECT_FALSE(model->decks()[0].hotcues[2]);
    EXPECT_TRUE(storedCues(0).empty());
    EXPECT_EQ(pad->property("accessibleValue").toString(), "empty");

    // The named action "Clear" does what the menu item does.
    QTest::mouseClick(pad, Qt::LeftButton);
    mirror();
    ASSERT_TRUE(model->decks()[0].hotcues[2]);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(pad);
    ASSERT_TRUE(element && element->actionInterface());
    EXPECT_EQ(element->text(QAccessible::Value), pad->caption());
    element->actionInterface()->doAction("Clear");
    mirror();
    EXPECT_FALSE(model->decks()[0].hotcues[2]);
    EXPECT_TRUE(storedCues(0).empty());

    // A pad on its own, in the regular size: its caption cuts 65.4 s to 1:05, and without a cue it
    // is empty, where the large pad shows a dash.
    HotCuePad regular(0, false);
    regular.setCue(65.4);
    EXPECT_EQ(regular.caption(), "1:05");
    regular.setCue(std::nullopt);
    EXPECT_EQ(regular.caption(), "");
}

// Two ways to edit the grid through the row. Doubling is checked in the deck and in the library;
// tapping is checked with a clock that the test moves, so that its tempo does not depend on how
// fast the clicks run.
TEST_F(DeckPanel, gridRowEditsThroughTheSessionAndTapsOnItsClock) {
    DeckView view(*model, 0, DeckMode::standard, false);
    GridRow* row = view.gridRow();
    EXPECT_FALSE(row->isEnabled());
    loadDemo(0);
    mirror();
    // Has to be a copy: the click below replaces the grid in the status, and the doubled tempo is
    // measured against the old one.
    const BeatGrid before = *model->decks()[0].track->grid;
    row->doubleButton()->click();
    mirror();
    EXPECT_DOUBLE_EQ(model->decks()[0].track->grid->bpm, before.bpm * 2);
    EXPECT_DOUBLE_EQ(*model->session().library().track(tracks[0].id)->bpm, before.bpm * 2);

    GridRow::Clock::time_point now{};
    // The lambda holds a reference to now, so moving now moves the row's clock. It has to be set
    // before the first tap, or taps timed by two clocks would mix.
    row->setClock([&now] { return now; });
    seek(0, 4.2);
    // Four taps are the fewest that give a tempo. They fall at 0, 500, 1000 and 1500 ms, which is
    // 120 BPM at the deck's normal rate; the beat is put at the playhead, so 4.2 s leaves 0.2 s as
    // the first beat.
    for (int i = 0; i < 4; ++i) {
        row->tapButton()->click();
        now += std::chrono::milliseconds(500);
    }
    mirror();
    EXPECT_NEAR(model->decks()[0].track->grid->bpm, 120, 1e-6);
    EXPECT_NEAR(model->decks()[0].track->grid->firstBeatSeconds, std::fmod(4.2, 0.5), 1e-3);
}

// At an end of the tempo range the pad that would leave it is dimmed and off, and its help says
// why; a click on it stores nothing. Ten presses of ×2 used to store 129,023.84 BPM.
TEST_F(DeckPanel, gridRowHalvesAndDoublesNoFurtherThanTheTempoRange) {
    DeckView view(*model, 0, DeckMode::standard, false);
    GridRow* row = view.gridRow();
    loadDemo(0);
    const std::int64_t id = tracks[0].id;
    // Reads the mirrored grid, so mirror() has to run first; storedBPM reads the library. Both are
    // compared after each edit, because a refused edit must reach neither.
    const auto gridBPM = [&] { return model->decks()[0].track->grid->bpm; };
    const auto storedBPM = [&] { return *model->session().library().track(id)->bpm; };
    const auto help = [](QWidget* pad) {
        return QAccessible::queryAccessibleInterface(pad)->text(QAccessible::Description).toStdString();
    };
    // The view is shown at a real size because mouse clicks are sent to its pads and pictures are
    // taken of it.
    view.resize(view.sizeHint().expandedTo(QSize(600, 300)));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, test::hangLimitMs()));

    // 500 is the lowest tempo that cannot be doubled, since 1000 is already outside the range.
    model->session().setGrid(0, BeatGrid{500, 0.25, 1});
    mirror();
    EXPECT_FALSE(row->doubleButton()->isEnabled());
    EXPECT_EQ(row->doubleButton()->toolTip(), "Doubling would take the tempo to 1000 BPM or above.");
    EXPECT_EQ(help(row->doubleButton()), "Doubling would take the tempo to 1000 BPM or above.");
    // A disabled button does not react to the mouse, so ten presses leave 500 in both places.
    for (int press = 0; press < 10; ++press) QTest::mouseClick(row->doubleButton(), Qt::LeftButton);
    mirror();
    EXPECT_EQ(gridBPM(), 500);
    EXPECT_EQ(storedBPM(), 500);
    EXPECT_EQ(row->tempoText()->text(), "500.00 BPM · confidence " +
                                            QString::number(static_cast<int>(model->decks()[0].track->bpmConfidence * 100)) +
                                            " %");
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        KOVA::setCurrentAppearance(appearance);
        // Widgets answer a change of appearance through posted events, which have to be delivered
        // before the picture is taken.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_FALSE(test::grabPng(view, std::string("grid-at-the-top-of-the-tempo-range-") +
                                             (appearance == Appearance::light ? "light" : "dark"))
                         .empty());
    }

    ASSERT_TRUE(row->halveButton()->isEnabled());
    QTest::mouseClick(row->halveButton(), Qt::LeftButton);
    mirror();
    EXPECT_EQ(gridBPM(), 250);
    // From 250 the doubled tempo is 500 and allowed again, so the pad comes back and its
    // explanation is cleared.
    EXPECT_TRUE(row->doubleButton()->isEnabled());
    EXPECT_TRUE(row->doubleButton()->toolTip().isEmpty());

    // Half of 1.5 is 0.75, below 1 BPM. Doubling still works and gives 3, from which halving is
    // allowed again.
    model->session().setGrid(0, BeatGrid{1.5, 0.25, 1});
    mirror();
    EXPECT_FALSE(row->halveButton()->isEnabled());
    EXPECT_EQ(help(row->halveButton()), "Halving would take the tempo below 1 BPM.");
    QTest::mouseClick(row->halveButton(), Qt::LeftButton);
    mirror();
    EXPECT_EQ(gridBPM(), 1.5);
    EXPECT_EQ(storedBPM(), 1.5);
    QTest::mouseClick(row->doubleButton(), Qt::LeftButton);
    mirror();
    EXPECT_EQ(gridBPM(), 3);
    EXPECT_EQ(storedBPM(), 3);
    EXPECT_TRUE(row->halveButton()->isEnabled());

    // Out of the range by another way in, the grid stays as it was, in the engine and the library.
    model->session().setGrid(0, BeatGrid{1e-310, 0.25, 1});
    // Neither value can carry a grid: 60 / 1e-310 overflows to infinity as a beat length, and 60
    // divided by infinity is 0. The grid of 3 BPM must survive both calls.
    model->session().setGrid(0, BeatGrid{std::numeric_limits<double>::infinity(), 0.25, 1});
    mirror();
    EXPECT_EQ(gridBPM(), 3);
    EXPECT_EQ(storedBPM(), 3);
}

TEST_F(DeckPanel, platterTurnsTheShortWayAndAdjustsByAQuarterSecond) {
    DeckView view(*model, 0, DeckMode::vinyl, false);
    Platter* platter = view.platter();
    ASSERT_NE(platter, nullptr);
    // A side of 118 puts the centre at (59, 59), from which the drag points below get their
    // angles.
    platter->resize(118, 118);
    platter->dragChanged(QPointF(100, 59));  // no track: ignored
    EXPECT_FALSE(platter->lastAngle());
    loadDemo(0);
    seek(0, 5.0);
    // The first point of a drag only sets the angle to measure from; the playhead moves from the
    // second point on.
    platter->dragChanged(QPointF(100, 59));   // angle 0
    platter->dragChanged(QPointF(59, 100));   // a quarter turn clockwise on screen
    // Screen y grows downwards, so going from the right to the bottom is clockwise and forward. A
    // quarter of the 1.8 s turn is 0.45 s, from 5.0 to 5.45.
    EXPECT_NEAR(engine().deckStatus(0).position, 5.45, 1e-3);
    platter->dragEnded();
    seek(0, 0.1);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(platter);
    ASSERT_TRUE(element && element->actionInterface());
    EXPECT_EQ(element->text(QAccessible::Name), "Platter, deck A");
    EXPECT_TRUE(element->actionInterface()->actionNames().contains(QAccessibleActionInterface::decreaseAction()))
        << element->actionInterface()->actionNames().join(",").toStdString();
    // One step back is 0.25 s, more than the 0.1 s there is, so the playhead stops at the start.
    element->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(engine().deckStatus(0).position, 0.0);
}

// The platter reads the playhead in seconds within the loaded track, in the quarter second its
// actions step by, and a time set there moves the playhead.
TEST_F(DeckPanel, platterReadsAndTakesThePlayheadInSeconds) {
    DeckView view(*model, 0, DeckMode::vinyl, false);
    Platter* platter = view.platter();
    ASSERT_NE(platter, nullptr);
    loadDemo(0);
    seek(0, 5.0);
    mirror();
    // The platter's value comes from the mirrored status, so the engine is mirrored first and the
    // platter refreshed after it.
    platter->refresh();
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(platter);
    ASSERT_NE(element, nullptr);
    QAccessibleValueInterface* value = element->valueInterface();
    ASSERT_NE(value, nullptr) << "no value interface on the platter";
    EXPECT_DOUBLE_EQ(value->minimumValue().toDouble(), 0);
    EXPECT_DOUBLE_EQ(value->maximumValue().toDouble(), model->decks()[0].track->duration);
    EXPECT_DOUBLE_EQ(value->minimumStepSize().toDouble(), 0.25);
    EXPECT_NEAR(value->currentValue().toDouble(), 5.0, 1e-3);
    // Setting the value seeks the engine itself, so the new position can be read there without
    // another mirror.
    value->setCurrentValue(12.5);
    EXPECT_NEAR(engine().deckStatus(0).position, 12.5, 1e-3);
}

// The studio's arrangement: two regular panels side by side, or four compact ones with decks A
// and C in the left column and B and D in the right.
std::unique_ptr<QWidget> arrangement(AppModel& model, DeckMode mode, int decks) {
    // The caller owns the host, and the host owns the layouts and panels given to it as children,
    // so releasing it frees them all. The model is only referred to and must outlive the host.
    auto host = std::make_unique<QWidget>();
    host->setAutoFillBackground(true);
    QPalette palette = host->palette();
    // The canvas colour is looked up once, here. The appearance therefore has to be set before the
    // arrangement is built, as the test below does.
    palette.setColor(QPalette::Window, KOVA::Palette::canvas.current());
    host->setPalette(palette);
    auto* columns = new QHBoxLayout(host.get());
    columns->setContentsMargins(12, 12, 12, 12);
    columns->setSpacing(12);
    const bool compact = decks == 4;
    for (int c = 0; c < 2; ++c) {
        auto* column = new QVBoxLayout();
        column->setSpacing(12);
        // Stepping by two from the column's number fills the columns: with four decks 0 and 2 go
        // left, 1 and 3 right; with two decks each column gets one.
        for (int deck = c; deck < decks; deck += 2) column->addWidget(new DeckView(model, deck, mode, compact, host.get()));
        // Takes up the spare height at the bottom, so that the panels keep their own height and
        // stay at the top.
        column->addStretch(1);
        columns->addLayout(column, 1);
    }
    const int width = 1280;
    // Where the rows wrap, the height depends on the width, so it is asked for at 1280; otherwise
    // the size hint's height will do.
    host->resize(width, host->layout()->hasHeightForWidth() ? host->layout()->heightForWidth(width)
                                                            : host->sizeHint().height());
    return host;
}

// The empty panels are grabbed first, before any deck is loaded. After that one scene with cues, a
// loop, a master and different playheads serves all the layouts.
TEST_F(DeckPanel, everyLayoutGrabbedWithTwoAndFourDecksInBothAppearances) {
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        KOVA::setCurrentAppearance(appearance);
        auto empty = arrangement(*model, DeckMode::standard, 2);
        empty->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(empty.get(), test::hangLimitMs()));
        QTest::qWait(30);
        EXPECT_FALSE(test::grabPng(*empty, std::string("empty-standard-2-decks-") +
                                               (appearance == Appearance::light ? "light" : "dark"))
                         .empty());
    }
    for (int deck = 0; deck < 4; ++deck) loadDemo(deck, static_cast<std::size_t>(deck));
    // With quantize off, the cues and the loop are set from exactly where the playhead was put.
    model->toggle(ParamAddress::deckParam(0, "quantize"));
    seek(0, 6.3);
    engine().setHotcue(0, 0);
    engine().setHotcue(0, 3);
    seek(0, 7.0);
    engine().loop(0, 2);
    engine().setMasterDeck(0);
    ASSERT_FALSE(engine().play(0));
    seek(1, 12.5);
    seek(2, 3.0);
    engine().setHotcue(2, 1);
    // The mirror is taken before the pause, so it is deck A's playing state that is copied into
    // the model.
    mirror();
    engine().pause(0);
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        KOVA::setCurrentAppearance(appearance);
        const std::string tone = appearance == Appearance::light ? "light" : "dark";
        for (const DeckMode mode : DeckModes::allCases)
            for (const int decks : {2, 4}) {
                // Built anew for each combination and after the appearance is set, because the
                // mode, the compact form and the canvas colour are fixed when the panels are made.
                auto host = arrangement(*model, mode, decks);
                host->show();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get(), test::hangLimitMs()));
                QTest::qWait(30);
                // Mode, number of decks and tone together make the name unique, so no picture
                // replaces another, as in "vinyl-4-decks-dark" if the mode's raw value is "vinyl".
                const std::string name = std::string(DeckModes::rawValue(mode)) + "-" + std::to_string(decks) + "-decks-" + tone;
                EXPECT_FALSE(test::grabPng(*host, name).empty()) << name;
            }
    }
}

}  // namespace
}  // namespace kova
