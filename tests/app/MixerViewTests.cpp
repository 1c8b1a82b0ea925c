/*
 * Shows a MixerView inside a test window and checks it in both directions: values written to the
 * model must appear on knobs, faders and labels, and clicks, keys and accessibility calls on those
 * controls must arrive as engine values. A fixture test first calls build, which sets the mixer
 * pointer, then finds controls by object names that end in a deck letter. Some controls follow a
 * write at once, while others wait for the next event pass or refresh, so where a test pumps
 * events or refreshes is part of what it checks. The MixerRules test needs no window, since it
 * calls static formatting and threshold functions.
 */
#include <QAccessible>
#include "ScreenTestSupport.h"

#include "design/Buttons.h"
#include "design/Fader.h"
#include "design/Knob.h"
#include "design/LevelMeter.h"
#include "features/common/TokenLabel.h"
#include "features/mixer/ChannelStrip.h"
#include "features/mixer/CrossfaderRow.h"
#include "features/mixer/MasterStrip.h"
#include "features/mixer/MixerView.h"
#include "support/HangLimit.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <cmath>

namespace kova {
namespace {

// The view pointer is null until build has run and does not own the view, which is created with
// the parent that showInWindow hands over.
struct MixerFixture : test::CanvasWindowFixture {
    MixerView* mixer = nullptr;

    // The window's width is worked out before showInWindow is entered, so decks.size() is read
    // while the vector is still full; the lambda moves the vector away only when it runs inside
    // that call. Two decks give 252 px, four give 320 px.
    void build(std::vector<int> decks) {
        mixer = showInWindow(
            QSize(decks.size() > 2 ? 320 : 252, 640),
            [&](QWidget* parent) { return new MixerView(*model, std::move(decks), parent); }, 10);
    }
    // Gives null when no knob has that name, which the band tests use to show that a knob is
    // absent. Look a knob up again after the strips are rebuilt, because an earlier pointer
    // belongs to the old strip.
    Knob* knob(const QString& name) const { return window->findChild<Knob*>(name); }
    // Pending events are run before returning, so a caller can read the control straight after the
    // write.
    void setGain(const ParamAddress& address, double dB) {
        model->set(address, Value::gain(dB));
        QApplication::processEvents();
    }
};

TEST_F(MixerFixture, gainLawsPlaceZeroDecibelsWhereTheKindOfGainWantsIt) {
    build({0, 1});
    struct Case {
        const char* knob;
        std::string key;
        double dB;
        double position;
    };
    // These gains put 0 dB at the middle of the dial although their ranges are lopsided. One
    // straight line from -24 to 12 dB would place 0 dB at 24/36, about 0.667, so the expected 0.5
    // means that each half of the travel has its own scale.
    const Case cases[] = {{"mixer-gain-A", "gain", -24, 0},  {"mixer-gain-A", "gain", 0, 0.5},
                          {"mixer-gain-A", "gain", 12, 1},   {"mixer-eq.high-A", "eq.high", -26, 0},
                          {"mixer-eq.high-A", "eq.high", 6, 1}, {"mixer-eq.low-B", "eq.low", 0, 0.5}};
    for (const Case& c : cases) {
        // The deck comes from the knob's last letter, B giving 1 and anything else 0, so a case
        // for deck C or D would need more than a new row in the table.
        const int deck = QString(c.knob).endsWith("B") ? 1 : 0;
        setGain(ParamAddress::deckParam(deck, c.key), c.dB);
        ASSERT_NE(knob(c.knob), nullptr) << c.knob;
        EXPECT_NEAR(knob(c.knob)->value(), c.position, 1e-9) << c.knob << " " << c.dB;
    }
    // The −60 dB gains follow the fader law: 0 dB of Level sits near 0.708, +6 dB at the top.
    setGain(ParamAddress::mixer("master.volume"), 0);
    // The expected position is 10^((dB - 6) / 40): 0 dB gives 10^-0.15, about 0.708, and 6 dB
    // gives 10^0, the top. The line after it pins the same point as a plain number.
    EXPECT_NEAR(knob("mixer-master-level")->value(), std::pow(10.0, -6.0 / 40.0), 1e-9);
    EXPECT_NEAR(knob("mixer-master-level")->value(), 0.708, 0.001);
    setGain(ParamAddress::mixer("master.volume"), 6);
    EXPECT_NEAR(knob("mixer-master-level")->value(), 1.0, 1e-9);
}

TEST_F(MixerFixture, channelFaderTopBottomTextsAndResetGesture) {
    build({0, 1});
    auto* fader = window->findChild<Fader*>("fader-A");
    ASSERT_NE(fader, nullptr);
    ui::ChannelStrip* strip = mixer->strips()[0];
    const ParamAddress volume = ParamAddress::deckParam(0, "volume");
    setGain(volume, 0);
    EXPECT_DOUBLE_EQ(fader->value(), 1.0);
    EXPECT_EQ(strip->faderText()->text(), "0 dB");
    // -60 dB is the bottom of the range: the model holds a finite number, yet the fader stands at
    // 0 and both texts read -inf.
    setGain(volume, -60);
    EXPECT_DOUBLE_EQ(fader->value(), 0.0);
    EXPECT_EQ(fader->display(), "-inf dB");
    EXPECT_EQ(strip->faderText()->text(), "-inf dB");
    // No events are pumped after the double click, so the gesture itself has to write 0 dB to the
    // engine and bring the fader back to the top.
    QTest::mouseDClick(fader, Qt::LeftButton, {}, fader->rect().center());
    EXPECT_EQ(model->session().engine().value(volume), Value::gain(0));
    EXPECT_DOUBLE_EQ(fader->value(), 1.0);
}

// Every channel fader, Level and Phones at -inf dB rises off it by one key, to the next value its
// law shows, and tells it: the law holds the lowest few percent of travel on -inf, where a step of
// the keys used to land again.
TEST_F(MixerFixture, everyGainAtMinusInfinityRisesByOneKey) {
    build({0, 1, 2, 3});
    struct Case {
        const char* control;
        ParamAddress address;
        int key;
        const char* shown;
    };
    // Both texts fit a travel of 0.04: 40 * log10(0.04) is -55.9 dB for a channel fader, whose top
    // is 0 dB, and Level and Phones read 6 dB more, -49.9. Phones is stepped with Right and Left,
    // the others with Up and Down.
    const Case cases[] = {
        {"fader-A", ParamAddress::deckParam(0, "volume"), Qt::Key_Up, "-55.9 dB"},
        {"fader-D", ParamAddress::deckParam(3, "volume"), Qt::Key_Up, "-55.9 dB"},
        {"mixer-master-level", ParamAddress::mixer("master.volume"), Qt::Key_Up, "-49.9 dB"},
        {"mixer-phones", ParamAddress::mixer("cue.volume"), Qt::Key_Right, "-49.9 dB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        auto* control = window->findChild<ContinuousControl*>(c.control);
        ASSERT_NE(control, nullptr);
        setGain(c.address, -60);
        ASSERT_EQ(control->display(), "-inf dB");
        control->setFocus();
        QTest::keyClick(control, Qt::Key(c.key));
        EXPECT_EQ(control->display(), c.shown);
        // The opposite key must lead back to -inf, so a single step crosses the silent stretch in
        // either direction.
        QTest::keyClick(control, c.key == Qt::Key_Up ? Qt::Key_Down : Qt::Key_Left);
        EXPECT_EQ(control->display(), "-inf dB");
    }
}

TEST_F(MixerFixture, crossfaderReadsShareOfSideBAndResetsToExactlyHalf) {
    build({0, 1});
    auto* fader = window->findChild<Fader*>("crossfader");
    ASSERT_NE(fader, nullptr);
    EXPECT_EQ(fader->display(), "50 % B");
    // The display is read with no event pass in between, so it has to follow the model's write
    // directly.
    model->setPosition(ParamAddress::mixer("crossfader"), 0.3);
    EXPECT_EQ(fader->display(), "30 % B");
    QTest::mouseDClick(fader, Qt::LeftButton, {}, fader->rect().center());
    // The stored value has to equal 0.5, not merely lie close to it as a position worked out from
    // the clicked pixel might.
    EXPECT_EQ(model->session().engine().value(ParamAddress::mixer("crossfader")), Value::number(0.5));
    EXPECT_EQ(CrossfaderRow::displayText(0), "0 % B");
}

TEST_F(MixerFixture, threeAndFourBandsAndTheLoMidKnobsOwnDefinition) {
    build({0, 1});
    EXPECT_EQ(knob("mixer-eq.mid-A")->label(), "Mid");
    EXPECT_EQ(knob("mixer-eq.lowMid-A"), nullptr);

    // The same object name, mixer-eq.mid-A, stands for Mid with three bands and Hi-Mid with four;
    // only the label changes. The knobs are fetched anew after the switch because the strips are
    // rebuilt.
    model->settings().setFourBandEQ(true);
    QApplication::processEvents();
    EXPECT_EQ(knob("mixer-eq.mid-A")->label(), "Hi-Mid");
    Knob* lowMid = knob("mixer-eq.lowMid-A");
    ASSERT_NE(lowMid, nullptr);
    EXPECT_EQ(lowMid->label(), "Lo-Mid");
    EXPECT_DOUBLE_EQ(lowMid->value(), 0.5);
    EXPECT_EQ(lowMid->display(), "0 dB");
    EXPECT_TRUE(lowMid->bipolar());

    const ParamAddress address = ParamAddress::deckParam(0, "eq.lowMid");
    const std::int64_t pulse = model->pulse();
    // Calling the handler directly tests the mapping without any mouse geometry: position 0 must
    // write -26 dB and position 1 must write 6 dB. The pulse has to rise and the knob has to move
    // within the call.
    lowMid->onChange(0.0);
    EXPECT_EQ(model->session().engine().value(address), Value::gain(-26));
    EXPECT_GT(model->pulse(), pulse);
    EXPECT_DOUBLE_EQ(lowMid->value(), 0.0);
    lowMid->onChange(1.0);
    EXPECT_EQ(model->session().engine().value(address), Value::gain(6));
    // The click is aimed at the centre of the dial and not of the whole widget, which also carries
    // a label.
    QTest::mouseDClick(lowMid, Qt::LeftButton, {}, lowMid->dialRect().center().toPoint());
    EXPECT_EQ(model->session().engine().value(address), Value::gain(0));
    EXPECT_EQ(lowMid->display(), "0 dB");
}

// The strips made anew for three or four bands while one of their knobs has the focus: the same
// knob of the new strip takes it; the Lo-Mid knob, gone with the fourth band, hands it to the
// knob after it.
TEST_F(MixerFixture, stripsMadeAnewForTheBandsKeepTheFocusedKnob) {
    build({0, 1});
    QApplication::setActiveWindow(window.get());
    // Qt reports a focus widget only while one of the application's windows is active, so the
    // focus checks below would fail without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), test::hangLimitMs()));
    struct Step {
        const char* focus;
        bool fourBands;
        const char* expected;
    };
    // The order of the steps matters: the first switches to four bands and so creates the Lo-Mid
    // knob that the second one focuses. Going back to three bands removes it, and focus must move
    // on to mixer-eq.low-A.
    for (const Step& step : {Step{"mixer-eq.mid-B", true, "mixer-eq.mid-B"}, Step{"mixer-eq.lowMid-A", false, "mixer-eq.low-A"}}) {
        SCOPED_TRACE(step.focus);
        // A QPointer turns null once the old knob is deleted. A plain pointer could dangle and, by
        // chance, equal the address of a new knob, which would make the last comparison of the
        // loop misleading.
        QPointer<Knob> before = knob(step.focus);
        ASSERT_FALSE(before.isNull());
        before->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), before.data());
        model->settings().setFourBandEQ(step.fourBands);
        QApplication::processEvents();
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), step.expected);
        EXPECT_NE(QApplication::focusWidget(), before.data()) << "the strip was not made anew";
    }
}

// The Lo-Mid knob has no schema row, so it carries the band's definition to assistive technology
// itself: decibels within the band's range, and a value set there written as its drag writes it.
TEST_F(MixerFixture, loMidKnobReadsAndTakesDecibelsOverTheValueInterface) {
    build({0, 1});
    model->settings().setFourBandEQ(true);
    QApplication::processEvents();
    Knob* lowMid = knob("mixer-eq.lowMid-A");
    ASSERT_NE(lowMid, nullptr);
    // Qt keeps ownership of the interface it returns, so the test must not delete it.
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(lowMid);
    ASSERT_NE(element, nullptr);
    QAccessibleValueInterface* value = element->valueInterface();
    ASSERT_NE(value, nullptr) << "no value interface on the Lo-Mid knob";
    EXPECT_DOUBLE_EQ(value->minimumValue().toDouble(), -26);
    EXPECT_DOUBLE_EQ(value->maximumValue().toDouble(), 6);
    EXPECT_DOUBLE_EQ(value->minimumStepSize().toDouble(), 0.1);
    EXPECT_NEAR(value->currentValue().toDouble(), 0, 1e-9);
    const ParamAddress address = ParamAddress::deckParam(0, "eq.lowMid");
    value->setCurrentValue(-13.5);
    EXPECT_EQ(model->session().engine().value(address), Value::gain(-13.5));
    // The engine has the new value as soon as setCurrentValue returns; the knob's reading and its
    // text are compared only after a refresh.
    refresh();
    EXPECT_NEAR(value->currentValue().toDouble(), -13.5, 1e-9);
    EXPECT_EQ(lowMid->display(), "-13.5 dB");
    value->setCurrentValue(40);  // beyond the band: its top
    EXPECT_EQ(model->session().engine().value(address), Value::gain(6));
}

TEST_F(MixerFixture, crossfaderSidesDefaultByDeckAndTheDashBypassesAtTheNextRefresh) {
    // The decks are passed in screen order, so strips are indexed by place and not by deck number:
    // strips()[1] is deck A here. Odd deck numbers default to side 1, even ones to side 0.
    build({2, 0, 1, 3});
    const int expected[] = {0, 0, 1, 1};  // C, A, B, D
    for (std::size_t s = 0; s < 4; ++s) {
        // Each of the three cells is compared, not just the expected one, so a strip with two
        // selected cells fails as well.
        ui::ChannelStrip* strip = mixer->strips()[s];
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(strip->sideCells()[i]->selected(), ui::ChannelStrip::sideValues[i] == expected[s]) << s << i;
    }
    EXPECT_EQ(mixer->strips()[1]->sideCells()[1]->text(), QString(QChar(0x2013)));
    // The number in a side cell's name is the value it stores, not its place: the dash is the
    // middle cell, at index 1, but stores 2.
    auto* dash = window->findChild<SideCell*>("mixer-side-2-A");
    ASSERT_NE(dash, nullptr);
    const std::int64_t pulse = model->pulse();
    QTest::mouseClick(dash, Qt::LeftButton);
    EXPECT_EQ(model->pulse(), pulse);  // no pulse: the selection waits for the refresh
    EXPECT_FALSE(dash->selected());
    EXPECT_EQ(model->session().engine().value(ParamAddress::deckParam(0, "assign")), Value::number(2));
    refresh();
    EXPECT_TRUE(dash->selected());
    // The chosen side and the chosen curve are checked for assistive technology.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(dash)->state().checked);
    // Side 0 was deck A's default, so this shows that choosing the dash also unchecks the former
    // side.
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(window->findChild<SideCell*>("mixer-side-0-A"))->state().checked);
    auto* smooth = window->findChild<QAbstractButton*>("mixer-curve-smooth");
    ASSERT_NE(smooth, nullptr);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(smooth)->state().checked);
    EXPECT_FALSE(
        QAccessible::queryAccessibleInterface(window->findChild<QAbstractButton*>("mixer-curve-cut"))->state().checked);
    // A missing value and one of the wrong type both fall back to the deck's default side: 1 for
    // deck 3 and 0 for deck 2.
    EXPECT_EQ(ui::ChannelStrip::currentSide(std::nullopt, 3), 1);
    EXPECT_EQ(ui::ChannelStrip::currentSide(Value::string("x"), 2), 0);
}

TEST_F(MixerFixture, cueAndLimiterChipsToggleTheEngine) {
    build({0, 1});
    auto* cue = window->findChild<ToggleChip*>("pfl-B");
    auto* limiter = window->findChild<ToggleChip*>("limiter");
    ASSERT_NE(cue, nullptr);
    ASSERT_NE(limiter, nullptr);
    EXPECT_EQ(cue->text(), "CUE");
    EXPECT_EQ(cue->accessibleName(), "Headphone cue, deck B");
    EXPECT_FALSE(cue->isOn());
    // The limiter starts on and the cue starts off, so the single clicks below move them in
    // opposite directions.
    EXPECT_TRUE(limiter->isOn());
    QTest::mouseClick(cue, Qt::LeftButton);
    EXPECT_TRUE(cue->isOn());
    EXPECT_EQ(model->session().engine().value(ParamAddress::deckParam(1, "cue")), Value::boolean(true));
    QTest::mouseClick(limiter, Qt::LeftButton);
    EXPECT_FALSE(limiter->isOn());
    // The label must read off straight after the click, without a refresh.
    EXPECT_EQ(mixer->masterStrip()->reductionLabel()->text(), "GR off");
}

TEST(MixerRules, peaksGainReductionAndSilence) {
    // Exactly full scale, 1.0, does not count as clipping; only a peak above it does. For the
    // master, one channel over is enough.
    EXPECT_FALSE(ui::ChannelStrip::clipping(1.0f));
    EXPECT_TRUE(ui::ChannelStrip::clipping(1.0001f));
    EXPECT_FALSE(MasterStrip::clipping(1.0f, 1.0f));
    EXPECT_TRUE(MasterStrip::clipping(1.0f, 1.0001f));

    EXPECT_EQ(MasterStrip::reductionText(true, -0.5f), "GR -0.5 dB");
    // The warning colour starts beyond half a decibel of reduction: -0.5 is still drawn in the
    // quiet colour and -0.6 is not.
    EXPECT_EQ(MasterStrip::reductionColor(true, -0.5f).dark, KOVA::Palette::textTertiary.dark);
    EXPECT_EQ(MasterStrip::reductionText(true, -0.6f), "GR -0.6 dB");
    EXPECT_EQ(MasterStrip::reductionAccessibleValue(true, -0.6f), "-0.6 decibels");
    EXPECT_EQ(MasterStrip::reductionColor(true, -0.6f).dark, KOVA::Palette::warning.dark);
    // With the limiter off the measured number is ignored, so even -12 dB reads as off and stays
    // quiet.
    EXPECT_EQ(MasterStrip::reductionText(false, -12.0f), "GR off");
    EXPECT_EQ(MasterStrip::reductionAccessibleValue(false, -12.0f), "off");
    EXPECT_EQ(MasterStrip::reductionColor(false, -12.0f).dark, KOVA::Palette::textTertiary.dark);
    EXPECT_EQ(MasterStrip::reductionText(true, 0.0f), "GR 0.0 dB");
    // Negative zero has to lose its sign, or an idle limiter could read GR -0.0 dB.
    EXPECT_EQ(MasterStrip::reductionText(true, -0.0f), "GR 0.0 dB");

    // Zero has no finite decibel value, so silence is shown as the floor, -60.0 dB. The next check
    // shows that the louder channel counts: 1.0 gives 0.0 dB, where 0.5 alone would give about
    // -6.0.
    EXPECT_EQ(MasterStrip::peakText(0, 0), "-60.0 dB");
    EXPECT_EQ(MasterStrip::peakText(0.5f, 1.0f), "0.0 dB");

    // An unknown curve name fills no pad, while a missing value counts as the first curve. The
    // title is looser: an unknown name still yields Cut.
    const auto none = CrossfaderRow::filledPads(Value::string("wobble"));
    EXPECT_EQ(none, (std::array<bool, 3>{false, false, false}));
    EXPECT_EQ(CrossfaderRow::filledPads(std::nullopt), (std::array<bool, 3>{true, false, false}));
    EXPECT_EQ(CrossfaderRow::filledPads(Value::string("cut")), (std::array<bool, 3>{false, false, true}));
    EXPECT_EQ(CrossfaderRow::curveTitle("anything"), "Cut");
}

TEST_F(MixerFixture, twoAndFourDecksSizeKnobsChipsAndCellsAndAreGrabbed) {
    build({0, 1});
    EXPECT_EQ(mixer->strips().size(), 2u);
    EXPECT_DOUBLE_EQ(knob("mixer-gain-A")->dialSize(), 32);
    EXPECT_DOUBLE_EQ(knob("mixer-master-level")->dialSize(), 32);
    EXPECT_EQ(window->findChild<SideCell*>("mixer-side-0-A")->width(), 17);
    EXPECT_EQ(window->findChild<ToggleChip*>("pfl-A")->text(), "CUE");
    grabBoth(*window, "mixer-two-decks");

    // The second build points the mixer at a new view with four decks, where dials shrink from 32
    // to 28, side cells from 17 to 14, and the cue chips lose their text.
    build({2, 0, 1, 3});
    std::vector<int> order;
    for (ui::ChannelStrip* strip : mixer->strips()) order.push_back(strip->deck());
    EXPECT_EQ(order, (std::vector<int>{2, 0, 1, 3}));
    EXPECT_DOUBLE_EQ(knob("mixer-gain-C")->dialSize(), 28);
    EXPECT_DOUBLE_EQ(knob("mixer-master-level")->dialSize(), 28);
    EXPECT_EQ(window->findChild<SideCell*>("mixer-side-0-D")->width(), 14);
    EXPECT_TRUE(window->findChild<ToggleChip*>("pfl-D")->text().isEmpty());
    // The fourth band is switched on before the picture is taken, so the grab shows the fullest
    // layout: four decks with four bands each.
    model->settings().setFourBandEQ(true);
    QApplication::processEvents();
    grabBoth(*window, "mixer-four-decks");
}

}  // namespace
}  // namespace kova
