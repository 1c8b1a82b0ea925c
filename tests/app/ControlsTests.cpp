/*
 * Drives the knob, fader and level meter with synthetic mouse, wheel, key and accessibility input
 * and checks what they report, show and speak. A control passes a position from 0 to 1 to its
 * onChange callback, and the test's owner normally writes it back with setValue, which does not
 * report again. Some owners store the raw position, others convert it through a parameter's scale
 * first, so the position shown can differ from the one reported. The remaining tests check meter
 * geometry, spoken text and rendering in both appearances. The appearance is shared by the whole
 * process, so the tests that switch it set it to dark when they finish.
 */
#include "design/Fader.h"
#include "design/Knob.h"
#include "design/LevelMeter.h"
#include "script/values/ScriptSchema.h"
#include "session/ControlTargets.h"

#include "support/GrabPng.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace kova {
namespace {

// Builds the button state Qt sends in a real left-button drag: a move names no button as its cause
// but still lists the left one as held, while a release names the left button and lists none as
// held. Delivery is synchronous, so a caller can check the reported positions on the next line.
void mouse(QWidget& w, QEvent::Type type, QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, w.mapToGlobal(at), button, buttons, modifiers);
    QApplication::sendEvent(&w, &event);
}

// Records every position a control reports and every reset.
struct Recorder {
    std::vector<double> changes;
    int resets = 0;
    void attach(ContinuousControl& control) {
        // The callbacks keep the addresses of this recorder and the control, so neither may be
        // moved after attach, and no input may be sent once either is gone.
        control.onChange = [this, &control](double v) {
            changes.push_back(v);
            control.setValue(v);  // the owner stores it, as a screen does through the model
        };
        // A reset is only counted. The position stays where it was, because choosing the default
        // value is left to the owner.
        control.onReset = [this] { ++resets; };
    }
};

struct KnobFixture : ::testing::Test {
    Knob knob;
    Recorder rec;
    void SetUp() override {
        knob.setLabel("Gain");
        knob.setDialSize(44);
        // No layout sizes the knob here, so it takes its own size hint once the label and dial
        // size are set. centre() reads dialRect, so every simulated press depends on this size.
        knob.resize(knob.sizeHint());
        rec.attach(knob);
    }
    QPointF centre() const { return knob.dialRect().center(); }
    // The press carries no modifiers, so Shift counts from the first move on. The movement comes
    // in two halves, both measured from the press point, and the last reported position is the one
    // for the full distance.
    void dragUp(double points, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        mouse(knob, QEvent::MouseButtonPress, centre());
        mouse(knob, QEvent::MouseMove, centre() - QPointF(0, points / 2), modifiers);
        mouse(knob, QEvent::MouseMove, centre() - QPointF(0, points), modifiers);
        mouse(knob, QEvent::MouseButtonRelease, centre() - QPointF(0, points), modifiers);
    }
};

TEST_F(KnobFixture, dragIsClampedAndShiftScalesTheWholeTranslation) {
    knob.setValue(0.9);
    dragUp(40);
    // A full turn takes 160 points of drag, so 40 points add 0.25, and 0.9 + 0.25 = 1.15 is cut to
    // 1.0.
    EXPECT_DOUBLE_EQ(rec.changes.back(), 1.0);

    knob.setValue(0.5);
    rec.changes.clear();
    dragUp(40, Qt::ShiftModifier);
    // Shift divides the movement by four: 40 / 160 / 4 = 0.0625 on top of 0.5.
    EXPECT_DOUBLE_EQ(rec.changes.back(), 0.5625);

    // Releasing Shift mid-drag rescales the whole movement since the drag began.
    knob.setValue(0.5);
    mouse(knob, QEvent::MouseButtonPress, centre());
    mouse(knob, QEvent::MouseMove, centre() - QPointF(0, 16), Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(rec.changes.back(), 0.525);
    mouse(knob, QEvent::MouseMove, centre() - QPointF(0, 16));
    // The pointer has not moved between these two events, only the modifier has changed. The 16
    // points count as 0.025 with Shift and 0.1 without, both added to the starting 0.5 and not to
    // the 0.525 already stored.
    EXPECT_DOUBLE_EQ(rec.changes.back(), 0.6);
    mouse(knob, QEvent::MouseButtonRelease, centre() - QPointF(0, 16));
}

TEST_F(KnobFixture, keysStepAndDeleteResets) {
    knob.setValue(0.5);
    knob.setFocus();
    QTest::keyClick(&knob, Qt::Key_Up);
    EXPECT_DOUBLE_EQ(rec.changes.back(), 0.52);
    QTest::keyClick(&knob, Qt::Key_Left);
    QTest::keyClick(&knob, Qt::Key_Left);
    // The sum follows the knob's own path of one step up and two down, ending near 0.48. Each key
    // starts from the position the recorder wrote back.
    EXPECT_DOUBLE_EQ(rec.changes.back(), 0.5 + 0.02 - 0.02 - 0.02);
    QTest::keyClick(&knob, Qt::Key_Backspace);
    QTest::keyClick(&knob, Qt::Key_Delete);
    EXPECT_EQ(rec.resets, 2);
    knob.setValue(0.98);
    knob.accessibilityIncrement();
    // The assistive step is 0.05, larger than the 0.02 of a key. From 0.98 it would reach 1.03 and
    // stops at 1.0, and the decrement below then starts from that clamped position.
    EXPECT_DOUBLE_EQ(rec.changes.back(), 1.0);
    knob.accessibilityDecrement();
    EXPECT_DOUBLE_EQ(rec.changes.back(), 0.95);
    QTest::mouseDClick(&knob, Qt::LeftButton, Qt::NoModifier, centre().toPoint());
    EXPECT_EQ(rec.resets, 3);
}

TEST_F(KnobFixture, accessibilityIsOneAdjustableElementWithTheDisplayAsValue) {
    knob.setValue(0.5);
    knob.setDisplay("-6.0 dB");
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&knob);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->text(QAccessible::Name), QStringLiteral("Gain"));
    // The spoken value is the display text the owner set, not the raw position 0.5.
    EXPECT_EQ(element->text(QAccessible::Value), QStringLiteral("-6.0 dB"));
    // The knob has no child elements, so a screen reader meets it as a single stop.
    EXPECT_EQ(element->childCount(), 0);
    ASSERT_NE(element->actionInterface(), nullptr);
    element->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_DOUBLE_EQ(rec.changes.back(), 0.55);
    element->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_DOUBLE_EQ(rec.changes.back(), 0.5);

    LevelMeter meter;
    meter.setLabel("Master level");
    meter.setLevel(1.0f);
    QAccessibleInterface* level = QAccessible::queryAccessibleInterface(&meter);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->text(QAccessible::Value), QStringLiteral("0 decibels"));
    meter.setClipped(true);
    // The same interface object now gives a new text, so the value is worked out at each query.
    // Clipping takes the place of the level, although the level is still 1.0.
    EXPECT_EQ(level->text(QAccessible::Value), QStringLiteral("clipping"));
}

TEST(Knob, valueArcFractions) {
    struct Case {
        double value;
        bool bipolar;
        double s, e;
    };
    for (const Case& c : {Case{0.5, true, 0.375, 0.376}, Case{0.2, true, 0.15, 0.375}, Case{0.8, true, 0.375, 0.6},
                          Case{0.0, false, 0.0, 0.001}, Case{1.0, false, 0.0, 0.75}}) {
        const auto [s, e] = Knob::valueArc(c.value, c.bipolar);
        EXPECT_NEAR(s, c.s, 1e-12) << c.value;
        EXPECT_NEAR(e, c.e, 1e-12) << c.value;
    }
}

QWheelEvent wheel(QPoint pixel, QPoint angle, QPointF at) {
    return QWheelEvent(at, at, pixel, angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
}

TEST(ContinuousControls, wheelStepsAndHandsOnHorizontalTiedAndEmptyScrolls) {
    Knob knob;
    Recorder rec;
    rec.attach(knob);
    knob.resize(knob.sizeHint());
    knob.setValue(0.5);
    auto line = wheel({}, {0, 120}, knob.dialRect().center());
    QApplication::sendEvent(&knob, &line);
    EXPECT_TRUE(line.isAccepted());
    // One wheel notch is an angle of 120, which counts as 8 points, and 300 points of scrolling
    // cover the whole travel.
    EXPECT_NEAR(rec.changes.back(), 0.5 + 8.0 / 300.0, 1e-12);
    auto precise = wheel({0, -30}, {0, -90}, knob.dialRect().center());
    QApplication::sendEvent(&knob, &precise);
    // When a pixel delta is present it is used and the angle is ignored: -30 / 300 = -0.1, whereas
    // the angle of -90 would have given only -0.02.
    EXPECT_NEAR(rec.changes.back(), 0.5 + 8.0 / 300.0 - 0.1, 1e-12);

    const std::size_t before = rec.changes.size();
    // In order: a sideways angle, a mostly sideways pixel delta, two ties where both axes are
    // equally large, and an event with no movement. Only a scroll that is clearly vertical moves
    // the knob.
    for (auto [pixel, angle] : std::vector<std::pair<QPoint, QPoint>>{
             {{}, {120, 0}}, {{10, 5}, {}}, {{}, {120, 120}}, {{5, -5}, {}}, {{}, {}}}) {
        auto event = wheel(pixel, angle, knob.dialRect().center());
        QApplication::sendEvent(&knob, &event);
        // An event left unaccepted can go on to a parent widget, so a scrolling area around the
        // knob still gets it.
        EXPECT_FALSE(event.isAccepted());
    }
    EXPECT_EQ(rec.changes.size(), before);
}

struct FaderFixture : ::testing::Test {
    Fader fader;
    Recorder rec;
    void SetUp() override {
        // The thumb is 22 points long, which leaves 200 points of travel. Its centre runs from y =
        // 211 at position 0 to y = 11 at position 1, so half a percent is one point.
        fader.resize(34, 222);
        rec.attach(fader);
        fader.setValue(0.5);
    }
};

TEST_F(FaderFixture, pressJumpsAwayFromTheThumbAndGrabsNearIt) {
    EXPECT_DOUBLE_EQ(fader.travel(), 200);
    EXPECT_DOUBLE_EQ(fader.thumbRect().center().y(), 111);
    // 100 points above the travel's centre: the thumb jumps to the top.
    mouse(fader, QEvent::MouseButtonPress, {17, 11});
    EXPECT_DOUBLE_EQ(rec.changes.back(), 1.0);
    mouse(fader, QEvent::MouseButtonRelease, {17, 11});

    fader.setValue(0.5);
    mouse(fader, QEvent::MouseButtonPress, {17, 116});
    // This press is 5 points below the thumb's centre at 111, so it lands on the thumb. It does
    // report, but with the unchanged 0.5; the last entry before it was the 1.0 of the jump.
    EXPECT_DOUBLE_EQ(rec.changes.back(), 0.5);
    mouse(fader, QEvent::MouseMove, {17, 96});
    // 20 points up is 20 / 200 = 0.1. The 5 point offset of the grab is kept; placing the thumb's
    // centre under the pointer would give 0.575 instead.
    EXPECT_DOUBLE_EQ(rec.changes.back(), 0.6);
    mouse(fader, QEvent::MouseMove, {17, 96}, Qt::ShiftModifier);
    // As on the knob, Shift quarters the whole movement since the press, so the same pointer
    // position now means 0.5 + 0.025.
    EXPECT_DOUBLE_EQ(rec.changes.back(), 0.525);
    mouse(fader, QEvent::MouseButtonRelease, {17, 96});
}

TEST_F(FaderFixture, onlyTheArrowsAlongTheTravelAreHandledAndDeleteIsNot) {
    fader.setFocus();
    for (int key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Delete, Qt::Key_Backspace}) QTest::keyClick(&fader, Qt::Key(key));
    // This also shows that the setValue call in SetUp, made after the recorder was attached,
    // reported nothing.
    EXPECT_TRUE(rec.changes.empty());
    EXPECT_EQ(rec.resets, 0);
    QTest::keyClick(&fader, Qt::Key_Up);
    EXPECT_DOUBLE_EQ(rec.changes.back(), 0.52);

    Fader horizontal;
    Recorder hrec;
    hrec.attach(horizontal);
    horizontal.setHorizontal(true);
    horizontal.resize(226, 30);
    horizontal.setValue(0.5);
    horizontal.setFocus();
    QTest::keyClick(&horizontal, Qt::Key_Up);
    QTest::keyClick(&horizontal, Qt::Key_Down);
    EXPECT_TRUE(hrec.changes.empty());
    QTest::keyClick(&horizontal, Qt::Key_Left);
    EXPECT_DOUBLE_EQ(hrec.changes.back(), 0.48);
    EXPECT_DOUBLE_EQ(horizontal.travel(), 200);
    // The horizontal thumb is 26 points long, so x = 13 is where its centre sits at position 0.
    // The thumb is then near x = 109, far enough away for the press to jump.
    mouse(horizontal, QEvent::MouseButtonPress, {13, 15});  // far left: jumps to 0
    EXPECT_DOUBLE_EQ(hrec.changes.back(), 0.0);
}

// An owner that stores each position through a parameter's scale and shows the position the
// stored value reads back at, as the mixer, the decks and the effect cards do through the model.
struct ScaledOwner {
    ParamDef def;
    std::vector<Value> stored;
    void attach(ContinuousControl& control) {
        // Lets the control ask, before it reports anything, where a position would end up after
        // being stored and read back. The definition is copied into the callback, so this one does
        // not depend on the owner staying alive.
        control.shownPosition = [def = def](double p) { return ParamScale::shownPosition(def, p); };
        control.onChange = [this, &control](double p) {
            stored.push_back(ParamScale::value(def, p));
            // The position is read back from the stored value rather than taken from the report,
            // so snapping and the flat stretch at the bottom of a gain reach the control as they
            // would in the program.
            control.setValue(ParamScale::normalized(def, stored.back()));
        };
    }
    void show(ContinuousControl& control, const Value& value) { control.setValue(ParamScale::normalized(def, value)); }
};

const ParamDef& definitionOf(const ParamAddress& address) {
    const ParamDef* def = ScriptSchema::definition(address);
    // A missing definition is recorded as a failure, and an empty one is returned so that the
    // caller still gets a valid reference. ASSERT_NE cannot be used here, since it needs a
    // function returning void.
    EXPECT_NE(def, nullptr);
    static const ParamDef none;
    return def != nullptr ? *def : none;
}

// A key moves a control from any value, to the next value its scale shows: a gain whose lowest
// stretch of travel all reads -inf dB rises off it with one Up (it used to land on -inf again and
// again), a beat length snapped to musical values goes on to the next one, and the assistive
// step does the same; a key at the end of the travel reports nothing.
TEST(ContinuousControls, keysLeaveARunOfPositionsThatShowOneValue) {
    struct Case {
        const char* name;
        ParamAddress address;
        bool knob;
        Value from;
        int key;  // or 0: the assistive increment
        Value expected;
    };
    // The expected gains are the curve 40 * log10(p) at p = 0.04, two key steps up from the
    // bottom: about -55.9 dB, or 6 dB more where the scale tops out higher. One step, p = 0.02,
    // would give about -68 dB, which is below the -60 that stands for -inf and so shows no change.
    const Case cases[] = {
        {"channel fader at -inf, Up", ParamAddress::deckParam(0, "volume"), false, Value::gain(-60), Qt::Key_Up,
         Value::gain(40 * std::log10(0.04))},
        {"channel fader just above -inf, Down", ParamAddress::deckParam(0, "volume"), false,
         Value::gain(40 * std::log10(0.04)), Qt::Key_Down, Value::gain(-60)},
        {"master level at -inf, Right", ParamAddress::mixer("master.volume"), true, Value::gain(-60), Qt::Key_Right,
         Value::gain(40 * std::log10(0.04) + 6)},
        {"phones at -inf, Up", ParamAddress::mixer("cue.volume"), true, Value::gain(-60), Qt::Key_Up,
         Value::gain(40 * std::log10(0.04) + 6)},
        {"compressor threshold at -60 dB, Up", ParamAddress::fx(EffectKind::compressor, std::nullopt, "threshold"), true,
         Value::gain(-60), Qt::Key_Up, Value::gain(40 * std::log10(0.04))},
        {"auto-pan rate at 1/4 beat, Up", ParamAddress::fx(EffectKind::autopan, std::nullopt, "rate"), true,
         Value::beats(0.25), Qt::Key_Up, Value::beats(0.375)},
        {"auto-pan rate at 1/4 beat, Left", ParamAddress::fx(EffectKind::autopan, std::nullopt, "rate"), true,
         Value::beats(0.25), Qt::Key_Left, Value::beats(0.1875)},
        {"auto-pan rate at 1/32 beat, assistive increment", ParamAddress::fx(EffectKind::autopan, std::nullopt, "rate"),
         true, Value::beats(1.0 / 32), 0, Value::beats(1.0 / 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Knob knob;
        Fader fader;
        // Knob and Fader are different types, so the cast gives both branches the common base type
        // and the reference binds to the widget itself.
        ContinuousControl& control = c.knob ? static_cast<ContinuousControl&>(knob) : fader;
        ScaledOwner owner{definitionOf(c.address), {}};
        owner.attach(control);
        owner.show(control, c.from);
        if (c.key == 0)
            control.accessibilityIncrement();
        else
            QTest::keyClick(&control, Qt::Key(c.key));
        // Skipped positions must not be reported on the way: one key press gives exactly one
        // stored value. Stopping here also keeps back() from being called on an empty vector.
        ASSERT_EQ(owner.stored.size(), 1u);
        EXPECT_NEAR(*owner.stored.back().scalar(), *c.expected.scalar(), 1e-9);
    }

    // The ends: nothing further to show, nothing reported.
    Fader fader;
    ScaledOwner owner{definitionOf(ParamAddress::deckParam(0, "volume")), {}};
    owner.attach(fader);
    owner.show(fader, Value::gain(-60));
    QTest::keyClick(&fader, Qt::Key_Down);
    fader.accessibilityDecrement();
    // 0 dB is the top of this scale, since 40 * log10(1) = 0. Moving the fader with show() adds
    // nothing to stored, so the final check sees only what the keys and assistive steps did.
    owner.show(fader, Value::gain(0));
    QTest::keyClick(&fader, Qt::Key_Up);
    fader.accessibilityIncrement();
    EXPECT_TRUE(owner.stored.empty());
}

// An owner that shows a stored position only on its next refresh (a deck's tempo follows the
// engine's mirror): each key goes on from the step before, so keys pressed between two refreshes
// all count; once the owner shows a position, the keys go on from that one.
TEST(ContinuousControls, keysGoOnFromAStepTheOwnerHasNotShownYet) {
    Fader tempo;
    tempo.setHorizontal(true);
    std::vector<double> reported;
    // Unlike the other owners, this one does not call setValue, so the fader itself has to
    // remember the step it last reported.
    tempo.onChange = [&](double p) { reported.push_back(p); };
    tempo.setValue(0.5);
    for (int i = 0; i < 3; ++i) QTest::keyClick(&tempo, Qt::Key_Right);
    QTest::keyClick(&tempo, Qt::Key_Left);
    ASSERT_EQ(reported.size(), 4u);
    // Three steps from 0.5 give 0.52, 0.54 and 0.56, and Left then goes back to 0.54. If each key
    // started from the shown 0.5, all three would report 0.52.
    EXPECT_NEAR(reported[2], 0.56, 1e-12);
    EXPECT_NEAR(reported[3], 0.54, 1e-12);
    tempo.setValue(0.3);  // an automation moved it meanwhile
    QTest::keyClick(&tempo, Qt::Key_Right);
    EXPECT_NEAR(reported.back(), 0.32, 1e-12);
}

TEST(Fader, shorterThanItsThumbHasATravelOfOnePoint) {
    Fader fader;
    fader.resize(34, 10);
    // The height of 10 less the 22 point thumb would be negative. The lower limit of 1 keeps the
    // travel usable as a divisor when points are turned into positions.
    EXPECT_DOUBLE_EQ(fader.travel(), 1);
}

TEST(LevelMeter, zonesAndAccessibleText) {
    const double w = 10, h = 90;
    // A level of 0.001 is exactly -60 dB, the lowest value spoken. Zero, whose logarithm is minus
    // infinity, and NaN are treated as the same silence.
    for (float silent : {0.0f, 0.001f, std::nanf("")}) {
        EXPECT_TRUE(LevelMeter::zones(silent, w, h, false).empty());
        EXPECT_EQ(LevelMeter::accessibleValue(silent, false), QStringLiteral("-60 decibels"));
    }
    // Level 1.0 is 0 dB and fills 8/9 of the meter. Zones are listed from the quiet end: the first
    // covers 70 of the 90 points, from y = 20 down to the bottom, and the second the 10 points
    // above it.
    const auto unity = LevelMeter::zones(1.0f, w, h, false);
    ASSERT_EQ(unity.size(), 2u);
    EXPECT_EQ(unity[0].rect, QRectF(0, h * (1 - 7.0 / 9.0), w, h * 7.0 / 9.0));
    EXPECT_EQ(unity[0].color.dark, KOVA::Palette::success.dark);
    EXPECT_NEAR(unity[1].rect.top(), h / 9.0, 1e-9);
    EXPECT_NEAR(unity[1].rect.height(), h / 9.0, 1e-9);
    EXPECT_EQ(LevelMeter::accessibleValue(1.0f, false), QStringLiteral("0 decibels"));

    const auto loud = LevelMeter::zones(2.0f, w, h, true);
    ASSERT_EQ(loud.size(), 3u);
    EXPECT_EQ(loud[2].color.dark, KOVA::Palette::danger.dark);
    // The last argument lays the meter out horizontally, so the loudest zone ends at the right
    // edge instead of the top. Level 2.0 is about 6.02 dB and fills the full length.
    EXPECT_NEAR(loud[2].rect.right(), w, 1e-9);
    EXPECT_EQ(LevelMeter::accessibleValue(2.0f, false), QStringLiteral("6 decibels"));
    EXPECT_EQ(LevelMeter::accessibleValue(0.5f, true), QStringLiteral("clipping"));
    // The 0 dB mark is a line one point thick at 8/9 of the length: 10 points below the top when
    // vertical, 80 points from the left when horizontal.
    EXPECT_EQ(LevelMeter::zeroMark(w, h, false), QRectF(0, 10, w, 1));
    EXPECT_EQ(LevelMeter::zeroMark(90, 8, true), QRectF(80, 0, 1, 8));
}

TEST(Controls, lookRightInBothAppearances) {
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        KOVA::setCurrentAppearance(appearance);
        QWidget board;
        board.setAutoFillBackground(true);
        QPalette palette = board.palette();
        palette.setColor(QPalette::Window, KOVA::Palette::surface.current());
        board.setPalette(palette);
        // The layout belongs to the board and makes it the parent of each added widget, so the
        // controls created with new are deleted with the board at the end of each pass.
        auto* row = new QHBoxLayout(&board);
        for (double v : {0.0, 0.25, 0.5, 0.9}) {
            auto* knob = new Knob;
            knob->setLabel("Filter");
            knob->setDisplay(QString::number(v * 100) + " %");
            knob->setShowsValue(true);
            knob->setBipolar(v == 0.25);
            // The four positions map to deck indices 0, 1, 2 and 3, as 0.9 * 4 = 3.6 is cut to 3,
            // so each knob gets a different tint.
            knob->setTint(KOVA::deck(static_cast<int>(v * 4)));
            knob->setValue(v);
            row->addWidget(knob);
        }
        auto* fader = new Fader;
        fader->setValue(0.7);
        fader->setCentreDetent(true);
        fader->setFixedSize(34, 160);
        row->addWidget(fader);
        auto* hfader = new Fader;
        hfader->setHorizontal(true);
        hfader->setValue(0.3);
        hfader->setFixedSize(160, 30);
        row->addWidget(hfader);
        for (float level : {0.0f, 0.3f, 1.0f, 2.0f}) {
            auto* meter = new LevelMeter;
            meter->setLevel(level);
            meter->setFixedSize(8, 160);
            row->addWidget(meter);
        }
        board.resize(board.sizeHint());
        // This only checks that an image was produced for each appearance. Whether the controls
        // look right is for a person to judge from the picture.
        EXPECT_FALSE(test::grabPng(board, appearance == Appearance::light ? "controls-light" : "controls-dark").empty());
    }
    KOVA::setCurrentAppearance(Appearance::dark);
}

// A scroll bar beside a dark screen: its track is dark too, not Fusion's grey band, and its handle
// still stands out from the track. The light appearance keeps Fusion's light groove.
TEST(Controls, theScrollBarTrackFollowsTheAppearance) {
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        KOVA::setCurrentAppearance(appearance);
        QScrollBar bar(Qt::Vertical);
        bar.setRange(0, 100);
        bar.setPageStep(20);
        // At value 0 the handle sits at the top and takes 20 / (100 + 20), a sixth of the groove.
        // Row 50 is therefore sampled for the handle and row 220 for the bare track.
        bar.setValue(0);
        bar.resize(bar.sizeHint().width(), 300);
        const QImage image = bar.grab().toImage();
        const int x = image.width() / 2;
        const int handle = QColor(image.pixel(x, 50)).lightness();
        const int track = QColor(image.pixel(x, 220)).lightness();
        const int canvas = KOVA::Palette::canvas.current().lightness();
        if (appearance == Appearance::dark)
            EXPECT_LE(track, canvas) << "the dark track is no lighter than the canvas";
        else
            EXPECT_GT(track, 180) << "the light track stays light";
        // Lightness runs from 0 to 255. The difference is taken without its sign, because the
        // handle may be lighter or darker than the track depending on the appearance.
        EXPECT_GE(std::abs(handle - track), 10) << "handle " << handle << " on track " << track;
    }
    KOVA::setCurrentAppearance(Appearance::dark);
}

}  // namespace
}  // namespace kova
