/*
 * Checks the performance screen at three depths: the plain text functions, the view in a test
 * window, and the whole application window. The text tests feed hand-made status values and need
 * no widgets. The fixture tests change the model or engine, call refresh() where the change has to
 * be picked up, and then read the widgets; clicks and keys go the other way and are checked in the
 * model or engine. The window tests start the application through AppEntry, reach the screen by
 * clicking its section button, and measure the layout at several sizes and in both appearances.
 */
#include "AccessibleSupport.h"
#include "ScreenTestSupport.h"

#include "AppEntry.h"
#include "shell/MainWindow.h"

#include "design/Buttons.h"
#include "design/Fader.h"
#include "features/common/TokenLabel.h"
#include "features/decks/DeckLetter.h"
#include "features/performance/PerformanceDeck.h"
#include "features/performance/PerformanceSide.h"
#include "features/performance/PerformanceText.h"
#include "features/performance/PerformanceView.h"
#include "features/waveforms/ScrollingWaveform.h"
#include "design/BuildSteps.h"
#include "support/DirectionNames.h"
#include "support/HangLimit.h"
#include "support/ScreensBuilt.h"
#include "session/AutomationHost.h"
#include "shell/StatusViews.h"
#include "app/support/SettleTasks.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

namespace kova {
namespace {

namespace T = PerformanceText;

// Builds a status from the four inputs the remaining time depends on. Everything else keeps its
// default, which the keyText check below relies on: a track without a key has no key text.
DeckStatus deckWith(double duration, double position, double rate, bool playing) {
    DeckStatus status(0);
    LoadedTrack track;
    track.title = "Tone";
    track.duration = duration;
    status.track = track;
    status.position = position;
    status.rate = rate;
    status.playing = playing;
    return status;
}

TEST(PerformanceText, remainingTimeFollowsRateAndWarnsOnlyWhilePlayingUnderThirtySeconds) {
    struct Case {
        DeckStatus status;
        const char* text;
        bool warns;
    };
    // Remaining time is the track left divided by the rate: (100 - 40) / 0.5 = 120 s, shown as
    // "-2:00". Seconds are cut, not rounded, so 29.9 s reads "-0:29". A position past the end
    // counts as zero left, and a deck with no track shows the same "-0:00" without the warning.
    const Case cases[] = {
        {deckWith(100, 40, 0.5, true), "-2:00", false},
        {deckWith(100, 99, 0.01, true), "-0:20", true},  // the rate counts as 0.05
        {deckWith(100, 70, 1.0, true), "-0:30", false},  // exactly 30 s: normal colour
        {deckWith(100, 70.1, 1.0, true), "-0:29", true},
        {deckWith(100, 70.1, 1.0, false), "-0:29", false},  // paused never warns
        {deckWith(100, 130, 1.0, true), "-0:00", true},      // past the end
        {DeckStatus(2), "-0:00", false},
        {deckWith(100, 40, std::nan(""), true), "-\u2013:\u2013\u2013", false},  // no rate, no time
    };
    for (const Case& c : cases) {
        EXPECT_EQ(T::remainingText(c.status), c.text) << c.text;
        EXPECT_EQ(T::remainingWarns(c.status), c.warns) << c.text;
    }
    // One second is left, and the rate of 0.01 is raised to 0.05: 1 / 0.05 = 20 s.
    EXPECT_DOUBLE_EQ(T::remainingSeconds(deckWith(100, 99, 0.01, true)), 20.0);
    EXPECT_EQ(T::tempoText(DeckStatus(0)), QString(QChar(0x2013)));
    EXPECT_FALSE(T::keyText(deckWith(100, 0, 1, false)).has_value());
    // The text gives deck B's share of the crossfader, so the position 0 at the far end reads as 0
    // %.
    EXPECT_EQ(T::crossfaderText(0.5), "50 % B");
    EXPECT_EQ(T::crossfaderText(0), "0 % B");
}

TEST(PerformanceText, sidePanelTexts) {
    // Silence has no finite level in decibels, so the text stops at a floor of -60.0 dB.
    EXPECT_EQ(T::masterPeak(0, 0), "-60.0 dB");
    // A peak of exactly 1.0 still counts as clean. In the next line the right-hand value alone is
    // over, which is enough for the clipping warning.
    EXPECT_EQ(T::output(1.0f, 1.0f), (StatusValue{"clean", false}));
    EXPECT_EQ(T::output(0.2f, 1.01f), (StatusValue{"CLIPPING", true}));
    EXPECT_EQ(T::limiter(Value::boolean(true), 0.0f), (StatusValue{"on, GR 0.0 dB", false}));
    // -3.25 is exact in binary, so it is a true tie between -3.2 and -3.3; the expected text takes
    // the even last digit.
    EXPECT_EQ(T::limiter(Value::boolean(true), -3.25f), (StatusValue{"on, GR -3.2 dB", false}));
    // Once the limiter is off, or its state is absent, the gain reduction is left out of the text.
    EXPECT_EQ(T::limiter(Value::boolean(false), -3.0f).text, "off");
    EXPECT_EQ(T::limiter(std::nullopt, 0).text, "off");

    // A run with no length has no bar total and no progress; its elapsed beats start at 0, which
    // is bar 1.
    AutomationRunInfo open;
    EXPECT_EQ(T::runDetail(open), "bar 1, until stopped");
    EXPECT_FALSE(T::runProgress(open).has_value());
    // Four beats make a bar: 4 elapsed beats are one full bar, so the run is in bar 2, and 16
    // beats are 4 bars. Progress is 4 / 16 = 0.25.
    AutomationRunInfo sixteen;
    sixteen.elapsedBeats = 4;
    sixteen.lengthBeats = 16;
    EXPECT_EQ(T::runDetail(sixteen), "bar 2 of 4");
    EXPECT_DOUBLE_EQ(*T::runProgress(sixteen), 0.25);
    // A length of 6 beats is 1.5 bars and is rounded up to 2. The elapsed 9 beats put the run in
    // bar 3, past that total, and the bar number is not capped; the progress is, since 9 / 6 would
    // overfill the bar.
    AutomationRunInfo six;
    six.lengthBeats = 6;
    six.elapsedBeats = 9;
    EXPECT_EQ(T::runDetail(six), "bar 3 of 2");
    EXPECT_DOUBLE_EQ(*T::runProgress(six), 1.0);

    EXPECT_EQ(T::midi(0).text, "no controller");
    EXPECT_EQ(T::midi(2).text, "2 connected");
    // The arguments are whether audio runs, the device name if there is one, and silent mode. Not
    // running is a warning unless silent mode explains it, and a running device without a name
    // falls back to "running".
    EXPECT_EQ(T::audio(false, std::nullopt, true), (StatusValue{"silent mode", false}));
    EXPECT_EQ(T::audio(false, std::string("hw"), false), (StatusValue{"stopped", true}));
    EXPECT_EQ(T::audio(true, std::nullopt, false), (StatusValue{"running", false}));
    EXPECT_EQ(T::audio(true, std::string("USB Audio"), false).text, "USB Audio");
    // One overload is enough to raise the warning, but the third argument holds it back while the
    // text stays the same.
    EXPECT_EQ(T::dspLoad(0.253, 0), (StatusValue{"25 %, 0 overloads", false}));
    EXPECT_EQ(T::dspLoad(0.253, 1), (StatusValue{"25 %, 1 overloads", true}));
    EXPECT_EQ(T::dspLoad(0.253, 1, true), (StatusValue{"25 %, 1 overloads", false}));
    // A tempo of 0 is shown as a dash and not as "0.0", and a clock without a source deck is
    // "free". The source is a zero-based deck index, so 1 is deck B.
    EXPECT_EQ(T::clock(ClockState{0, 0, 0, std::nullopt}).text, QString::fromUtf8("\u2013 BPM, free"));
    EXPECT_EQ(T::clock(ClockState{0, 128, 0, 1}).text, "128.0 BPM, deck B");
    RecordingStatus recording;
    EXPECT_EQ(T::recording(recording).text, "not recording");
    recording.isRecording = true;
    // 75.4 s reads as one minute and 15 seconds, without the fraction.
    recording.duration = 75.4;
    EXPECT_EQ(T::recording(recording).text, "REC 1:15");
}

// The view is created with a parent from the test window, so Qt's parent ownership deletes it with
// that window. The pointer here is a plain reference and is stale once the window is replaced.
struct PerformanceFixture : test::CanvasWindowFixture {
    PerformanceView* view = nullptr;

    void build() {
        view = showInWindow(QSize(1180, 800),
                            [&](QWidget* parent) { return new PerformanceView(*model, parent); });
    }
    // Lists the decks whose cards are not hidden, in card order. Visibility is asked relative to
    // the card's parent, so the answer does not depend on the window itself being on screen. Each
    // card is dereferenced, so call it after the cards have been built.
    std::vector<int> shownDecks() const {
        std::vector<int> shown;
        for (PerformanceDeck* card : view->cards())
            if (card->isVisibleTo(card->parentWidget())) shown.push_back(card->deck());
        return shown;
    }
};

TEST_F(PerformanceFixture, aDeckOutsideTheCountShowsWhileItHoldsATrack) {
    build();
    EXPECT_EQ(shownDecks(), (std::vector<int>{0, 1}));
    // Deck index 2 lies outside the default count of two, so its card can appear solely because of
    // the track. After the unload the card has to go again.
    ASSERT_TRUE(loadTone(2, 3.0));
    refresh();
    EXPECT_EQ(shownDecks(), (std::vector<int>{0, 1, 2}));
    model->session().engine().unload(2);
    refresh();
    EXPECT_EQ(shownDecks(), (std::vector<int>{0, 1}));
    // No refresh() follows: a change of the deck count has to reach the view by itself.
    model->setDeckCountShown(4);
    EXPECT_EQ(shownDecks(), (std::vector<int>{0, 1, 2, 3}));
    PerformanceDeck* empty = view->cards()[3];
    EXPECT_EQ(empty->titleLabel()->text(), "Empty");
    // The placeholder title uses the faint text colour; a loaded deck's title is checked against
    // the primary colour in the hot cue test below.
    EXPECT_EQ(empty->titleLabel()->color().dark, KOVA::Palette::textTertiary.dark);
    EXPECT_EQ(empty->tempoLabel()->text(), QString(QChar(0x2013)));
    EXPECT_EQ(empty->remainingLabel()->text(), "-0:00");
    EXPECT_FALSE(empty->controlsRow()->isEnabled());
    // At the minimum window the four cards share the column's height and nothing scrolls: every
    // card's controls row and the crossfader under them are wholly in view.
    ASSERT_TRUE(test::settleLayouts(*window));
    for (PerformanceDeck* card : view->cards())
        for (const std::string& fault : test::outOfView(*card->controlsRow(), *window))
            ADD_FAILURE() << card->objectName().toStdString() << ": " << fault;
    for (const std::string& fault : test::outOfView(*view->crossfader(), *window)) ADD_FAILURE() << fault;
    grabSizes(*window, "performance-four-decks");
}

// A visit makes the frame and the crossfader in the click's pass, and the cards and the side
// column in later steps, each in its place; made before its window shows, the screen is whole
// at once.
TEST_F(PerformanceFixture, aVisitMakesTheCrossfaderAtOnceAndTheCardsAndSideLaterAndAFirstShowAtOnce) {
    // shownFirst tells whether the window is already on screen when the view is made. It decides
    // both the order of the calls below and what has to exist right after the constructor.
    const struct {
        const char* what;
        bool shownFirst;
        int countBeforeSteps;  // deck count shown chosen before the steps ran; 0 leaves it
        std::vector<int> shown;
    } cases[] = {
        {"visit", true, 0, {0, 1}},
        {"visit, four decks chosen before the steps ran", true, 4, {0, 1, 2, 3}},
        {"first show", false, 0, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one model, and the second leaves the count at four, so each pass sets it
        // back to two.
        model->setDeckCountShown(2);
        // Assigning the new window destroys the one from the previous case together with its view.
        window = std::make_unique<test::CanvasWindow>(QSize(1180, 800));
        auto* layout = new QVBoxLayout(window.get());
        if (c.shownFirst) {
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), test::hangLimitMs()));
        }
        view = new PerformanceView(*model, window.get());
        layout->addWidget(view);
        // The crossfader is needed at once in either case, before any later step has run.
        ASSERT_NE(view->crossfader(), nullptr);
        // Both sides are booleans: a card is missing exactly when the window was shown first. The
        // side column and the pending build steps follow the same rule.
        for (std::size_t deck = 0; deck < 4; ++deck) EXPECT_EQ(view->cards()[deck] == nullptr, c.shownFirst) << deck;
        EXPECT_EQ(view->side() == nullptr, c.shownFirst);
        EXPECT_EQ(BuildSteps::pendingUnder(window.get()), c.shownFirst);
        // At this point the cards do not exist yet, so the view has to take the new count without
        // them and apply it as they are built.
        if (c.countBeforeSteps != 0) model->setDeckCountShown(c.countBeforeSteps);
        // For a window shown earlier this changes nothing; in the last case it is the first show.
        window->show();
        ASSERT_TRUE(test::waitForScreensBuilt(window.get()));
        for (std::size_t deck = 0; deck < 4; ++deck) {
            // Stops the test on a missing card, since the lines below and shownDecks() dereference
            // it.
            ASSERT_NE(view->cards()[deck], nullptr) << deck;
            EXPECT_EQ(view->cards()[deck]->deck(), static_cast<int>(deck));
            // In deck order down the column.
            EXPECT_EQ(view->cards()[deck]->parentWidget()->layout()->itemAt(static_cast<int>(deck))->widget(), view->cards()[deck]);
        }
        EXPECT_EQ(shownDecks(), c.shown);
        ASSERT_NE(view->side(), nullptr);
        // The finished column has to replace the place held for it. A leftover placeholder or a
        // second column would show up in these counts, or as a different widget at index 1.
        EXPECT_EQ(view->findChildren<PerformanceSide*>().size(), 1u);
        EXPECT_EQ(view->layout()->itemAt(1)->widget(), view->side());
        EXPECT_EQ(view->layout()->count(), 2);
        // At the top right, where the place held for it was.
        EXPECT_EQ(view->side()->geometry().topRight(), view->rect().marginsRemoved(view->layout()->contentsMargins()).topRight());
    }
}

// The channel faders here rise off -inf dB by one key too.
TEST_F(PerformanceFixture, aChannelFaderAtMinusInfinityRisesByOneKey) {
    build();
    ASSERT_TRUE(loadTone(1, 3.0));
    auto* fader = window->findChild<Fader*>("perform-fader-B");
    ASSERT_NE(fader, nullptr);
    // -60 dB is the bottom of the fader's range, position 0. The assertion after refresh()
    // confirms this starting point, without which the key press would prove nothing.
    model->set(ParamAddress::deckParam(1, "volume"), Value::gain(-60));
    refresh();
    ASSERT_EQ(fader->value(), 0.0);
    fader->setFocus();
    QTest::keyClick(fader, Qt::Key_Right);
    // Read from the model and not from the fader, so the key press has to have travelled through
    // the fader to the parameter.
    EXPECT_EQ(model->display(ParamAddress::deckParam(1, "volume")), "-55.9 dB");
}

TEST_F(PerformanceFixture, crossfaderTextAndResetToExactlyHalf) {
    build();
    EXPECT_EQ(view->crossfader()->display(), "50 % B");
    // Moves the crossfader away from the middle first, so the reset has something to change.
    model->setPosition(ParamAddress::mixer("crossfader"), 0);
    EXPECT_EQ(view->crossfader()->display(), "0 % B");
    QTest::mouseDClick(view->crossfader(), Qt::LeftButton, {}, view->crossfader()->rect().center());
    // Compared exactly: the reset has to store 0.5 itself, not a position worked out from the
    // mouse, which could be slightly off.
    EXPECT_EQ(model->session().engine().value(ParamAddress::mixer("crossfader")), Value::number(0.5));
}

TEST_F(PerformanceFixture, anEmptyPadStoresTheCueAndPersistsItThenJumps) {
    ASSERT_TRUE(loadTone(0, 4.0));
    build();
    PerformanceDeck* card = view->cards()[0];
    EXPECT_TRUE(card->controlsRow()->isEnabled());
    EXPECT_EQ(card->titleLabel()->color().dark, KOVA::Palette::textPrimary.dark);
    // Pads are numbered from 1, while the model's hotcues are indexed from 0, so pad 3 is
    // hotcues[2] at the end of this test.
    PerformanceButton* pad = card->hotcuePad(3);
    EXPECT_FALSE(pad->isSet());
    EXPECT_EQ(pad->accessibleName(), "Hot cue 3, deck A");
    // Puts the deck at 1.5 s, the place the empty pad is to store; the refresh brings the new
    // position to the model before the click.
    model->session().engine().seek(0, 1.5);
    refresh();
    QTest::mouseClick(pad, Qt::LeftButton);
    refresh();
    EXPECT_TRUE(pad->isSet());
    EXPECT_EQ(test::accessibleValue(pad), "set");
    EXPECT_EQ(pad->accessibleDescription(), "");
    // The loaded track must have a library entry, or there would be no ID to read and no place to
    // persist the cue.
    const auto id = *model->decks()[0].track->libraryID;
    // The library's first track is taken as the loaded one, and the ID check that follows confirms
    // it.
    const Track stored = model->session().library().tracks(TrackQuery{}).front();
    ASSERT_EQ(stored.id, id);
    bool persisted = false;
    // The cue is stored under the pad's number as its label, which is how it is found again here.
    for (const CuePoint& cue : stored.cues) persisted = persisted || cue.label == "3";
    EXPECT_TRUE(persisted);
    // Moves away from the cue at 1.5 s. Without this the position would match already and the jump
    // could not be told from a click that does nothing.
    model->session().engine().seek(0, 3.0);
    QTest::mouseClick(pad, Qt::LeftButton);  // a set pad jumps
    refresh();
    EXPECT_NEAR(model->decks()[0].position, *model->decks()[0].hotcues[2], 0.05);
    grabBoth(*window, "performance-two-decks");
}

TEST_F(PerformanceFixture, sidePanelStateFromTheModel) {
    build();
    PerformanceSide* side = view->side();
    // These are the idle values of a model with nothing loaded, playing or recording.
    EXPECT_EQ(side->peakLabel()->text(), "-60.0 dB");
    EXPECT_EQ(side->outputLine()->value(), (StatusValue{"clean", false}));
    EXPECT_EQ(side->limiterLine()->value().text, "on, GR 0.0 dB");
    // The limiter is on by default, so one toggle turns it off, and the line follows without a
    // refresh().
    model->toggle(ParamAddress::mixer("master.limiter"));
    EXPECT_EQ(side->limiterLine()->value().text, "off");
    EXPECT_TRUE(side->nothingRunning()->isVisibleTo(side));
    EXPECT_TRUE(side->runRows().empty());
    EXPECT_EQ(side->line("MIDI")->value().text, "no controller");
    EXPECT_EQ(side->line("Audio")->value(), (StatusValue{"silent mode", false}));
    EXPECT_EQ(side->line("Audio")->toolTip(), "No audio device is in use: KOVA DJ was started in silent mode.");
    EXPECT_EQ(side->line("Recording")->value().text, "not recording");
    EXPECT_EQ(side->recordButton()->text(), "Start Recording");
    EXPECT_EQ(side->recordButton()->objectName(), "perform-record");
    // The pads are indexed from 0 but named from 1, so index 15 is trigger 16.
    EXPECT_EQ(side->triggerPads()[15]->accessibleName(), "Fire trigger 16");

    model->startRecording();
    refresh();
    // Starting can fail at run time. The model's state decides the branch, and the other branch
    // fails the test with the model's own notice as the reason.
    if (model->recording().isRecording) {
        EXPECT_EQ(side->recordButton()->text(), "Stop Recording");
        // The button carries the name "perform-record" while a click would start a recording and
        // has none while it would stop one, so a lookup by that name finds it in the first state
        // alone.
        EXPECT_TRUE(side->recordButton()->objectName().isEmpty());
        EXPECT_TRUE(side->line("Recording")->value().text.startsWith("REC "));
        // Tests the button and also ends the recording, so that none is left running when the
        // fixture is taken down.
        QTest::mouseClick(side->recordButton(), Qt::LeftButton);
        EXPECT_FALSE(model->recording().isRecording);
        EXPECT_EQ(side->recordButton()->objectName(), "perform-record");
    } else {
        ADD_FAILURE() << "recording did not start: " << model->notice().value_or("");
    }
}

TEST_F(PerformanceFixture, emergencyStopEndsBothRunsAndBypassesEffectsWhileTheDeckPlays) {
    ASSERT_TRUE(loadTone(0, 4.0));
    // play() returns an optional error, so an empty result means the deck started.
    ASSERT_EQ(model->session().engine().play(0, 0, false), std::nullopt);
    // An empty deck argument means the master rack. The effect goes into its first slot, the same
    // slot that is checked after the stop.
    model->session().engine().insertEffect(EffectKind::echo, std::nullopt);
    model->session().engine().setEffectEnabled(std::nullopt, 0, true);
    build();
    // run() returns its problems as a list; an empty one means the automation was accepted.
    ASSERT_TRUE(model->run("automation \"One\" {\n    wait 64beats\n}\n", "editor").empty());
    ASSERT_TRUE(model->run("automation \"Two\" {\n    wait 64beats\n}\n", "editor").empty());
    // The new runs are taken up by the slow refresh as well as the ordinary one, so both run
    // before the rows are read.
    model->refreshSlow();
    refresh();
    PerformanceSide* side = view->side();
    ASSERT_EQ(side->runRows().size(), 2u);
    EXPECT_EQ(side->runRows()[0].name->text(), "One");
    // 64 beats at four to the bar give 16 bars, and a known length is also why the row has a
    // progress bar.
    EXPECT_EQ(side->runRows()[0].detail->text(), "bar 1 of 16");  // a wait of 64 beats is its length
    EXPECT_NE(side->runRows()[0].progress, nullptr);
    EXPECT_FALSE(side->nothingRunning()->isVisibleTo(side));
    grabBoth(*window, "performance-running");

    // The note keeps the content's inset at the sides too, a sentence a line, all in view.
    auto* stop = window->findChild<PerformanceStopButton*>("perform-emergency-stop");
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->noteLines(), (QStringList{"Stops automations, bypasses effects.", "Music keeps playing."}));
    // Measured in the font size expected for the note, so a line may take up to the button's width
    // less the inset on both sides.
    const QFontMetricsF note(KOVA::systemFont(10));
    for (const QString& line : stop->noteLines())
        EXPECT_LE(note.horizontalAdvance(line), stop->width() - 2 * PerformanceStopButton::noteInset) << line.toStdString();
    EXPECT_GE(stop->height(), stop->sizeHint().height());

    QTest::mouseClick(window->findChild<QAbstractButton*>("perform-emergency-stop"), Qt::LeftButton);
    // Checked before another refresh(): the click alone has to empty the list and bring back the
    // line for no runs.
    EXPECT_TRUE(side->runRows().empty());
    EXPECT_TRUE(model->runs().empty());
    EXPECT_TRUE(side->nothingRunning()->isVisibleTo(side));
    EXPECT_EQ(model->notice(), std::optional<std::string>("Emergency stop: automations stopped, effects bypassed"));
    // The effect is switched off but stays in its slot; had the stop removed it, index 0 would not
    // exist.
    EXPECT_FALSE(model->session().engine().rackStatus(std::nullopt)[0].enabled);
    // Brings the engine's state up to date in the model, so the playing flag below is the one
    // after the stop.
    refresh();
    EXPECT_TRUE(model->decks()[0].playing);
}

// Automations named with a direction override, closed inside the name or left open: each run's
// row, and its progress as a screen reader reads it, show the name in its logical order, set
// apart from the words around it; so does the audio line with a device named so.
TEST_F(PerformanceFixture, runAndDeviceNamesWithDirectionControlsReadInTheirLogicalOrder) {
    build();
    // The names go into the script text as they are, inside the quotes, so the direction
    // characters also pass through the parser.
    for (const std::string& name : test::directionNames)
        ASSERT_TRUE(model->run("automation \"" + name + "\" {\n    wait 64beats\n}\n", "editor").empty());
    model->refreshSlow();
    refresh();
    PerformanceSide* side = view->side();
    // Has to hold before the loop, which uses one index for both the names and the rows.
    ASSERT_EQ(side->runRows().size(), test::directionNames.size());
    // The texts from every source are gathered first and judged in one call at the end, each with
    // a label that says which run it came from.
    std::vector<test::Shown> seen;
    for (std::size_t i = 0; i < test::directionNames.size(); ++i) {
        const PerformanceSide::RunRow& row = side->runRows()[i];
        const std::string which = " of run " + std::to_string(i + 1);
        seen.push_back(test::given("the run's name" + which, row.name->text()));
        // One row can paint several pieces of text, and each is added on its own.
        for (test::Shown& run : test::painted("the run's row as painted" + which, *row.row)) seen.push_back(run);
        ASSERT_NE(row.progress, nullptr);
        seen.push_back(test::given("the run's progress as read" + which, row.progress->accessibleName()));
        seen.push_back(test::given("the audio line" + which, T::audio(true, test::directionNames[i], false).text));
    }
    EXPECT_TRUE(test::readInOrder(seen));
    grabBoth(*window, "performance-direction-names");
    // The runs wait 64 beats and would still be active at the end of the test, so they are stopped
    // here.
    model->session().host().emergencyStop();
}

// The whole window, arrived at from another section as a DJ arrives.
struct PerformanceWindowTest : ::testing::Test {
    // Members are destroyed in reverse order, so the folder outlives the entry that keeps its data
    // in it.
    test::TempDir dir;
    std::unique_ptr<AppEntry> entry;

    // Starts the application on a data folder of its own, with stub file panels and test services
    // in place of the real ones. The window is not shown here, so a test can prepare the model and
    // the size first and then call entry->show().
    void SetUp() override {
        AppEntry::Options options;
        options.launch = test::testOptions(dir / "data");
        options.filePanels = std::make_shared<test::StubFilePanels>();
        options.makeModel = [](const LaunchOptions& launch) {
            return std::make_unique<AppModel>(launch, test::testServices());
        };
        entry = std::make_unique<AppEntry>(std::move(options));
    }
    // Stops the runs while the model still exists, closes the window, and destroys the entry last,
    // since both are reached through it.
    void TearDown() override {
        entry->model()->session().host().emergencyStop();
        entry->mainWindow().close();
        entry.reset();
    }
    MainWindow& window() const { return entry->mainWindow(); }
};

// Thirty automations running: at the smallest window, the default one and a full-HD one, in
// either appearance, every run's row keeps its size, the list scrolling within its panel. Moving
// through the Stops with Tab brings each into view with its run's name, whole and the topmost
// control where it is drawn, so a click there presses it; the first Stop, focused directly at the
// next size with the list scrolled to its end, comes back into view. The triggers, the status
// lines and the recording button below stay in view all along. A click on the last Stop stops
// that run alone.
TEST_F(PerformanceWindowTest, thirtyRunsKeepEveryNameAndStopWholeAndPressableAndThePanelsBelowInView) {
    AppModel& model = *entry->model();
    // The runs start before the window is shown and the section opened, so the side column has to
    // pick them up when it is built.
    constexpr int runs = 30;
    for (int n = 1; n <= runs; ++n)
        ASSERT_TRUE(model.run("automation \"Run " + std::to_string(n) + "\" {\n    wait 64beats\n}\n", "editor").empty());
    model.refreshSlow();
    window().resize(1180, 800);
    entry->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window(), test::hangLimitMs()));
    // Keyboard focus needs an active window; the Tab walk below would fail at its first hasFocus()
    // check without one.
    QApplication::setActiveWindow(&window());
    QTest::mouseClick(window().findChild<QWidget*>("section-performance"), Qt::LeftButton);
    ASSERT_TRUE(test::waitForScreensBuilt(&window()));
    auto* side = window().findChild<PerformanceSide*>();
    ASSERT_NE(side, nullptr);
    ASSERT_EQ(side->runRows().size(), static_cast<std::size_t>(runs));

    // outOfView returns a list of faults, so an empty list means the widget is wholly in view.
    const auto inView = [&](QWidget& widget) { return test::outOfView(widget, window()).empty(); };
    // Asks the window which child lies at the widget's centre. Any other answer means something
    // covers the widget there and would take the click.
    const auto topmost = [&](QWidget& widget) {
        return window().childAt(widget.mapTo(&window(), widget.rect().center())) == &widget;
    };
    for (const QSize size : {QSize(1180, 800), QSize(1440, 900), QSize(1920, 1080)}) {
        const std::string tag = std::to_string(size.width()) + "x" + std::to_string(size.height());
        SCOPED_TRACE(tag);
        window().resize(size);
        QApplication::processEvents();
        // Gathers what sits below the list, to be checked again after each Tab: scrolling the runs
        // must not push any of it out of view.
        std::vector<QWidget*> below(side->triggerPads().begin(), side->triggerPads().end());
        for (const char* label : {"Recording", "MIDI", "Audio", "DSP load", "Clock"}) below.push_back(side->line(label));
        below.push_back(side->recordButton());
        side->runRows().front().stop->setFocus(Qt::OtherFocusReason);
        for (int i = 0; i < runs; ++i) {
            SCOPED_TRACE(i);
            const PerformanceSide::RunRow& row = side->runRows()[static_cast<std::size_t>(i)];
            // Ties the focus order to the row order: after i presses of Tab the focus has to be on
            // row i's Stop. The test ends otherwise, since every later row would be off too.
            ASSERT_TRUE(row.stop->hasFocus());
            // Lets the scrolling caused by the focus change take place before anything is
            // measured.
            QApplication::processEvents();
            EXPECT_EQ(row.name->text(), QString("Run %1").arg(i + 1));
            EXPECT_GE(row.row->height(), row.row->sizeHint().height());
            EXPECT_EQ(row.stop->size(), row.stop->sizeHint());
            // front() on an empty list would be invalid, but the message after << is evaluated
            // just when the check fails, and then the list has an entry.
            EXPECT_TRUE(inView(*row.name)) << test::outOfView(*row.name, window()).front();
            EXPECT_TRUE(inView(*row.stop)) << test::outOfView(*row.stop, window()).front();
            EXPECT_TRUE(topmost(*row.stop));
            for (QWidget* w : below) EXPECT_TRUE(inView(*w)) << w->objectName().toStdString();
            // No Tab follows the last row, as it would carry the focus out of the list.
            if (i + 1 < runs) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        for (QWidget* w : below) {
            // The status lines in this list are not buttons and take no press, so the cast skips
            // them.
            if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                EXPECT_TRUE(topmost(*button)) << button->accessibleName().toStdString();
            }
        }
        for (Appearance a : {Appearance::light, Appearance::dark}) {
            KOVA::setCurrentAppearance(a);
            QApplication::processEvents();
            EXPECT_FALSE(test::grabPng(window(), "thirty-runs-" + tag + (a == Appearance::light ? "-light" : "-dark")).empty());
        }
        // The appearance is a global setting, so it goes back to dark before the next size or
        // test.
        KOVA::setCurrentAppearance(Appearance::dark);
    }

    // A copy and not a reference: the click removes the run and changes the list this row is in.
    // The ID is read beforehand for the same reason.
    const PerformanceSide::RunRow last = side->runRows().back();
    const std::int64_t lastID = last.id;
    QTest::mouseClick(last.stop, Qt::LeftButton);
    ASSERT_EQ(side->runRows().size(), static_cast<std::size_t>(runs - 1));
    for (const AutomationRunInfo& run : model.runs()) EXPECT_NE(run.id, lastID);
    // With run 30 gone, run 29 has moved to the end, so the other rows have kept their order.
    EXPECT_EQ(side->runRows().back().name->text(), QString("Run %1").arg(runs - 1));
}

// Four loaded decks, arrived at from the studio as a DJ arrives: at a full-HD screen, the default
// window and the smallest one, in either appearance, the cards share the column's height evenly
// and every deck's CUE, Play, SYNC, hot cue pads and channel fader are wholly in view and on top
// where they are drawn (a click there presses them), the crossfader under the cards too. Where a
// card's share is too short for every row at its least, its overview gives way first, then its
// scrolling waveform's height, never the title row or the controls. The grabs fail on a clipped
// or overlapping control.
TEST_F(PerformanceWindowTest, fourLoadedDecksShowEveryTransportAndPadInTheWindowAtEverySize) {
    AppModel& model = *entry->model();
    for (int deck = 0; deck < 4; ++deck) ASSERT_TRUE(test::loadToneOnDeck(model, dir.path(), deck, 20.0)) << deck;
    model.setDeckCountShown(4);
    // Sets the size before the first show, so the screen is built at one size and then has to
    // adapt to the others.
    window().resize(1440, 900);
    entry->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window(), test::hangLimitMs()));
    QApplication::setActiveWindow(&window());
    // Makes sure the click below really changes the section, so the screen is built by a visit and
    // not already there.
    ASSERT_NE(model.section(), AppSection::performance);
    QTest::mouseClick(window().findChild<QWidget*>("section-performance"), Qt::LeftButton);
    ASSERT_TRUE(test::waitForScreensBuilt(&window()));
    auto* view = window().findChild<PerformanceView*>();
    ASSERT_NE(view, nullptr);

    const auto topmost = [&](QWidget& widget) {
        return window().childAt(widget.mapTo(&window(), widget.rect().center())) == &widget;
    };
    // Runs from the largest size to the smallest, so each step takes height away from cards that
    // are already laid out.
    for (const QSize size : {QSize(1920, 1080), QSize(1440, 900), QSize(1180, 800)}) {
        const std::string tag = std::to_string(size.width()) + "x" + std::to_string(size.height());
        SCOPED_TRACE(tag);
        window().resize(size);
        ASSERT_TRUE(test::settleLayouts(window()));
        // A window can refuse to shrink below the minimum its contents ask for. This stops the
        // test from measuring a size other than the one named in the tag.
        ASSERT_EQ(window().size(), size);
        for (PerformanceDeck* card : view->cards()) {
            ASSERT_NE(card, nullptr);
            SCOPED_TRACE(card->objectName().toStdString());
            ASSERT_TRUE(card->isVisible());
            EXPECT_TRUE(card->controlsRow()->isEnabled());
            // The CUE button is looked up by its object name, which ends in the deck's letter. A
            // name that does not match gives null, which the loop below catches before using it.
            std::vector<QWidget*> controls{card->findChild<QWidget*>("perform-cue-" + deckLetterText(card->deck())),
                                           card->playButton(), card->syncChip(), card->fader()};
            // Pads count from 1 to 8 here, not from 0.
            for (int pad = 1; pad <= 8; ++pad) controls.push_back(card->hotcuePad(pad));
            for (QWidget* control : controls) {
                ASSERT_NE(control, nullptr);
                for (const std::string& fault : test::outOfView(*control, window()))
                    ADD_FAILURE() << control->objectName().toStdString() << ": " << fault;
                EXPECT_TRUE(topmost(*control)) << control->objectName().toStdString();
            }
            // These labels need to be in view but take no clicks, so they are not checked for
            // being topmost. The casts give the braced list a single element type.
            for (QWidget* row : {static_cast<QWidget*>(card->titleLabel()), static_cast<QWidget*>(card->tempoLabel()),
                                 static_cast<QWidget*>(card->remainingLabel())})
                for (const std::string& fault : test::outOfView(*row, window())) ADD_FAILURE() << fault;
            // The scrolling waveform shows inside its card (its rounded mask is its own), at its
            // usual least while the overview shows too.
            ScrollingWaveform* waveform = card->scrollingWaveform();
            EXPECT_TRUE(waveform->isVisible());
            EXPECT_TRUE(card->rect().contains(waveform->geometry()));
            const int least = card->overviewWaveform()->isVisible() ? PerformanceDeck::leastWaveformHeight
                                                                    : PerformanceDeck::floorWaveformHeight;
            // The lower floor applies once the overview is hidden, which is how the order of
            // giving way is checked: as long as the overview is visible, the waveform must still
            // have its usual least height.
            EXPECT_GE(waveform->height(), least);
            // One pixel of difference is allowed, because a height that four does not divide
            // leaves pixels over.
            EXPECT_NEAR(card->height(), view->cards()[0]->height(), 1) << "an equal share of the height";
        }
        for (const std::string& fault : test::outOfView(*view->crossfader(), window())) ADD_FAILURE() << fault;
        for (Appearance a : {Appearance::light, Appearance::dark}) {
            KOVA::setCurrentAppearance(a);
            QApplication::processEvents();
            EXPECT_FALSE(
                test::grabPng(window(), "four-loaded-" + tag + (a == Appearance::light ? "-light" : "-dark")).empty());
        }
        KOVA::setCurrentAppearance(Appearance::dark);
    }
}

}  // namespace
}  // namespace kova
