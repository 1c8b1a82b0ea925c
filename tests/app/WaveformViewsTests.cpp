/*
 * Drives the scrolling waveform and the track overview as a user would, with clicks, drags,
 * pinches and accessibility steps, and checks what reaches the settings, the engine and the
 * screen. Input to a view changes the stored zoom or the deck's position in the engine, while the
 * views show what the model holds. After a change made directly on the engine, the tests call
 * refreshFast before they look at the model or a view. The fixture supplies the model, the engine
 * and the helpers that load a demo track and seek.
 */
#include <QAccessible>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPointingDevice>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <limits>

#include "DeckTestSupport.h"
#include "engine/DJEngine.h"
#include "features/waveforms/OverviewWaveform.h"
#include "features/waveforms/ScrollingWaveform.h"
#include "features/waveforms/WaveformRenderer.h"
#include "support/GrabPng.h"
#include "support/HangLimit.h"

namespace kova {
namespace {

using WaveformViews = test::DeckModelFixture;

// Searches all descendants and returns the first match, or null if there is none, so callers must
// check before clicking.
QToolButton* buttonNamed(QWidget& view, const QString& name) {
    for (auto* button : view.findChildren<QToolButton*>())
        if (button->accessibleName() == name) return button;
    return nullptr;
}

TEST_F(WaveformViews, zoomButtonsStepByOneAndAHalfWithinOneToThirtyTwoSeconds) {
    ScrollingWaveform view(*model, 0);
    view.resize(400, 96);
    QToolButton* out = buttonNamed(view, "Zoom out");
    QToolButton* in = buttonNamed(view, "Zoom in");
    ASSERT_TRUE(out && in);
    // Each step multiplies by 1.5 from the starting 6. The fifth would give 45.56 and stops at 32;
    // the repeated 32 shows that a further click at the limit changes nothing.
    for (const double want : {9.0, 13.5, 20.25, 30.375, 32.0, 32.0}) {
        out->click();
        EXPECT_DOUBLE_EQ(model->settings().waveformZoom(), want);
    }
    model->settings().setWaveformZoom(6);
    // Each step divides by 1.5: 6, 4, 2.67, 1.78, 1.19, and then 0.79, which is raised to 1. The
    // thirds are not exact in binary, hence the tolerance.
    for (const double want : {4.0, 8.0 / 3.0, 16.0 / 9.0, 32.0 / 27.0, 1.0, 1.0}) {
        in->click();
        EXPECT_NEAR(model->settings().waveformZoom(), want, 1e-12);
    }
    // A zoom that is not a number cannot be stored, so the setting keeps the one it holds and the
    // buttons step from that.
    model->settings().setWaveformZoom(12);
    model->settings().setWaveformZoom(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(model->settings().waveformZoom(), 12.0);
    out->click();
    EXPECT_DOUBLE_EQ(model->settings().waveformZoom(), 18.0);
    // Below the allowed range: a step in from here must land on the limit of 1 and not stay at 0.
    model->settings().setWaveformZoom(0);
    in->click();
    EXPECT_DOUBLE_EQ(model->settings().waveformZoom(), 1.0);
}

TEST_F(WaveformViews, pinchDividesTheZoomAtItsStartAndClamps) {
    ScrollingWaveform view(*model, 0);
    view.resize(400, 96);
    // The value is the magnification since the pinch began, not since the last call, so the new
    // zoom is the zoom at the start divided by it: 6 / 2 = 3. The origin has to stay at 6 until
    // the pinch ends.
    view.pinchChanged(2.0);
    EXPECT_DOUBLE_EQ(model->settings().waveformZoom(), 3.0);
    EXPECT_EQ(view.zoomOrigin(), 6.0);
    view.pinchEnded();
    EXPECT_FALSE(view.zoomOrigin());

    model->settings().setWaveformZoom(6);
    // 6 / 0.1 would be 60 seconds, so the upper limit of 32 applies.
    view.pinchChanged(0.1);
    EXPECT_DOUBLE_EQ(model->settings().waveformZoom(), 32.0);
    view.pinchEnded();

    // The same through the platform's native gesture events (steps multiply: 1.25 × 1.6 = 2).
    model->settings().setWaveformZoom(6);
    // Unlike pinchChanged, each native event carries only its own step, as an amount added to 1:
    // 0.25 means a factor of 1.25.
    const auto send = [&](Qt::NativeGestureType type, double value) {
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, QPointF(50, 50), QPointF(50, 50),
                                  QPointF(50, 50), value, QPointF());
        QCoreApplication::sendEvent(&view, &event);
    };
    send(Qt::BeginNativeGesture, 0);
    send(Qt::ZoomNativeGesture, 0.25);
    send(Qt::ZoomNativeGesture, 0.6);
    EXPECT_NEAR(model->settings().waveformZoom(), 3.0, 1e-9);
    send(Qt::EndNativeGesture, 0);
    EXPECT_FALSE(view.zoomOrigin());
}

TEST_F(WaveformViews, scrubbingFollowsThePointerAndStopsAtTheStart) {
    ScrollingWaveform view(*model, 0);
    view.resize(400, 96);
    view.scrubChanged(100);  // no track: nothing happens
    EXPECT_FALSE(view.dragOrigin());

    loadDemo(0);
    seek(0, 10.0);
    // Sends the mouse events straight to the view, with both local and global positions, so the
    // distances are exact and do not depend on the real pointer.
    const auto drag = [&](QEvent::Type type, double x, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(x, 40), view.mapToGlobal(QPointF(x, 40)), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &event);
    };
    // Fixes the start of the drag at x 200 and 10.0 s. Later moves are measured from here, not
    // from the move before.
    drag(QEvent::MouseButtonPress, 200, Qt::LeftButton);
    drag(QEvent::MouseMove, 201, Qt::LeftButton);  // under the two-point minimum
    EXPECT_NEAR(engine().deckStatus(0).position, 10.0, 1e-6);
    drag(QEvent::MouseMove, 100, Qt::LeftButton);  // left by a quarter: 1.5 s later at 6 s zoom
    EXPECT_NEAR(engine().deckStatus(0).position, 11.5, 1e-3);
    drag(QEvent::MouseMove, 400, Qt::LeftButton);  // right by 200 points: 3 s earlier than the start of the drag
    EXPECT_NEAR(engine().deckStatus(0).position, 7.0, 1e-3);
    // A release lists the buttons still held, which no longer include the left one.
    drag(QEvent::MouseButtonRelease, 400, Qt::NoButton);
    EXPECT_FALSE(view.dragOrigin());

    seek(0, 1.0);
    // 400 points to the right is a full 6 seconds back from 1.0, which would be -5, so the
    // position stops at 0.
    view.scrubChanged(400);
    EXPECT_EQ(engine().deckStatus(0).position, 0.0);
    view.scrubEnded();
}

TEST_F(WaveformViews, overviewSeeksByFractionOfTheWidthClampedToTheTrack) {
    OverviewWaveform view(*model, 0);
    view.resize(300, 30);
    loadDemo(0);
    const double duration = model->decks()[0].track->duration;
    for (const auto& [x, want] : std::vector<std::pair<double, double>>{
             {-20, 0}, {0, 0}, {150, duration / 2}, {300, duration}, {1000, duration}}) {
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(static_cast<int>(x), 10));
        // A click outside the widget's bounds is no dependable way to deliver such a position, so
        // seekAt is also called directly to test the clamping.
        if (x < 0 || x > 300) view.seekAt(x);
        EXPECT_NEAR(engine().deckStatus(0).position, want, 1e-3) << x;
    }
    // The position before this was the end of the track, so reading 0 proves that the seek took
    // place.
    view.seekAt(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(engine().deckStatus(0).position, 0.0);
    // Adjusting by a fiftieth, clamped.
    seek(0, 0.1);
    // A fiftieth of the 20 second demo track is about 0.4 s, more than the 0.1 s available, so the
    // step ends at 0.
    view.accessibilityDecrement();
    EXPECT_EQ(engine().deckStatus(0).position, 0.0);
    // Brings the engine's new position into the model, so that the next step counts from 0.
    model->refreshFast();
    view.accessibilityIncrement();
    EXPECT_NEAR(engine().deckStatus(0).position, duration / 50, 1e-3);
}

TEST_F(WaveformViews, overviewCacheRebuildsOnlyForANewTrackSizeOrColumnCount) {
    loadDemo(0);
    // A copy, so the summary can be altered below without touching the deck.
    const LoadedTrack track = *model->decks()[0].track;
    ASSERT_TRUE(track.waveform);
    OverviewCache cache;
    EXPECT_FALSE(cache.paths(track, QSizeF(300, 30)).low.isEmpty());
    cache.paths(track, QSizeF(300, 30));
    EXPECT_EQ(cache.builds(), 1);
    // Half a point more width is enough for a rebuild: sizes are not rounded before they are
    // compared.
    cache.paths(track, QSizeF(300.5, 30));
    EXPECT_EQ(cache.builds(), 2);
    LoadedTrack fewer = track;
    WaveformSummary shorter = *track.waveform;
    // All four bands lose a column together, since they have to stay equally long.
    shorter.low.pop_back();
    shorter.mid.pop_back();
    shorter.high.pop_back();
    shorter.peak.pop_back();
    fewer.waveform = std::make_shared<const WaveformSummary>(std::move(shorter));
    cache.paths(fewer, QSizeF(300.5, 30));
    EXPECT_EQ(cache.builds(), 3);
    // Below two points of width, or without a summary: no bands.
    EXPECT_TRUE(cache.paths(track, QSizeF(1.9, 30)).mid.isEmpty());
    LoadedTrack bare = track;
    bare.waveform.reset();
    EXPECT_TRUE(cache.paths(bare, QSizeF(300, 30)).high.isEmpty());

    // A summary shorter than the width is stretched: its last column starts at w - w/n.
    const QPainterPath band = OverviewCache::outline({255, 0, 255, 0}, 1.0, 100, 20);
    EXPECT_EQ(band.elementAt(4).x, 75.0);
    EXPECT_EQ(band.elementAt(1).y, 0.0);
}

TEST_F(WaveformViews, overviewRendersItsBandsOnceAcrossPlayheadMovesAndAgainOnResizeOrPalette) {
    OverviewWaveform view(*model, 0);
    view.resize(300, 30);
    loadDemo(0);
    const double duration = model->decks()[0].track->duration;
    (void)view.grab();
    // Three playhead places with the track and size unchanged: the bands are rendered for the
    // first grab and then reused.
    for (const double at : {0.25, 0.5, 0.75}) {
        seek(0, duration * at);
        const QImage moved = view.grab().toImage();
        // The playhead is drawn over the kept bands at its new place.
        EXPECT_EQ(moved.pixelColor(static_cast<int>(300 * at), 15), QColor(Qt::white)) << at;
    }
    EXPECT_EQ(view.bandRenders(), 1);
    EXPECT_EQ(view.cache().builds(), 1);
    view.resize(320, 30);
    (void)view.grab();
    EXPECT_EQ(view.bandRenders(), 2);
    // Picks whichever palette is not in use, so that the setting really changes.
    model->settings().setPaletteRaw(model->settings().paletteRaw() == "mono" ? "spectrum" : "mono");
    (void)view.grab();
    EXPECT_EQ(view.bandRenders(), 3);
    EXPECT_EQ(view.cache().builds(), 2);  // the outlines do not depend on the colours
}

// The region of every paint event the watched widget gets.
struct PaintRegion : QObject {
    // Adds up across events until the test clears it, because one change may be painted in several
    // parts.
    QRegion painted;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
        // Lets the event go on to the widget, which therefore still paints.
        return false;
    }
};

TEST_F(WaveformViews, aPlayheadMoveRepaintsOnlyTheColumnsItCrossedAndAMarkTheWholeOverview) {
    loadDemo(0);
    OverviewWaveform view(*model, 0);
    view.resize(300, 30);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, test::hangLimitMs()));
    const double duration = model->decks()[0].track->duration;
    seek(0, duration * 0.5);
    // Paints what the first seek asked for before recording starts; otherwise the strip would
    // include the jump to the middle.
    QCoreApplication::processEvents();
    PaintRegion recorder;
    view.installEventFilter(&recorder);
    seek(0, duration * 0.52);  // from x 150 to x 156
    QCoreApplication::processEvents();
    const QRect strip = recorder.painted.boundingRect();
    // The strip has to reach at least a pixel beyond both playhead places, so the old line is
    // fully erased and the new one fully drawn, yet stay far narrower than the 300 point view.
    EXPECT_LE(strip.left(), 149);
    EXPECT_GE(strip.right(), 157);
    EXPECT_LT(strip.width(), 20);
    EXPECT_EQ(strip.height(), 30);

    recorder.painted = QRegion();
    // The cue moves to a new place while the playhead stays, so the strip logic does not apply and
    // the whole view is due.
    model->toggle(ParamAddress::deckParam(0, "quantize"));
    engine().setCue(0);
    model->refreshFast();
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.painted, QRegion(view.rect()));
}

TEST_F(WaveformViews, overviewDrawsMarksWithoutBandsAndTheCueAtZero) {
    OverviewWaveform view(*model, 0);
    view.resize(200, 30);
    loadDemo(0, 1);
    seek(0, 0.0);
    model->toggle(ParamAddress::deckParam(0, "quantize"));  // off: the cue lands exactly at 0
    engine().setCue(0);
    model->refreshFast();
    // The pixel check below means nothing unless the cue is exactly at 0, so the test stops here
    // otherwise.
    ASSERT_EQ(model->decks()[0].cuePoint, 0.0);
    const QImage image = view.grab().toImage();
    // The cue line at the left edge is orange over the top rows (the playhead's white is drawn
    // over the first pixel, so look at the line's half-point spill-over too).
    const QColor edge = image.pixelColor(0, 15);
    EXPECT_GT(edge.red(), 200);
    EXPECT_EQ(view.property("accessibleValue").toString(), "0 %");
}

TEST_F(WaveformViews, accessibilityTextsAndMessages) {
    ScrollingWaveform scrolling(*model, 0);
    OverviewWaveform overview(*model, 0);
    scrolling.resize(400, 96);
    overview.resize(400, 30);
    EXPECT_EQ(scrolling.objectName(), "waveform-A");
    EXPECT_EQ(overview.objectName(), "overview-A");
    EXPECT_EQ(scrolling.accessibleName(), "Waveform, deck A");
    EXPECT_EQ(overview.accessibleName(), "Track overview, deck A");
    EXPECT_EQ(scrolling.property("accessibleValue").toString(), "empty");
    EXPECT_EQ(overview.property("accessibleValue").toString(), "0 %");
    EXPECT_EQ(scrolling.message(), "Drop a track here, or load one from the library");
    // Asks through Qt's accessibility interface, as a screen reader does, to show that the value
    // set as a property is also what is reported there.
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&overview);
    // Both pointers are used below, so the test must not go on without them.
    ASSERT_TRUE(element && element->actionInterface());
    EXPECT_TRUE(element->actionInterface()->actionNames().contains(QAccessibleActionInterface::increaseAction()));
    EXPECT_EQ(element->text(QAccessible::Value), "0 %");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&scrolling)->text(QAccessible::Value), "empty");

    loadDemo(0);
    const double duration = model->decks()[0].track->duration;
    // The extra hundredth of a second keeps the position just above 42 percent, so a small
    // rounding error cannot show 41.
    seek(0, duration * 0.42 + 0.01);
    EXPECT_EQ(overview.property("accessibleValue").toString(), "42 %");
    seek(0, 5.4);
    EXPECT_EQ(scrolling.property("accessibleValue").toString(), "0:05 of 0:20");
    EXPECT_EQ(scrolling.message(), "");
}

TEST_F(WaveformViews, grabbedWithATrack) {
    loadDemo(0);
    seek(0, 8.0);
    engine().setHotcue(0, 1);
    model->refreshFast();
    // Owns both views below and deletes them with itself, so they need no cleanup.
    QWidget host;
    host.resize(600, 140);
    auto* scrolling = new ScrollingWaveform(*model, 0, &host);
    auto* overview = new OverviewWaveform(*model, 0, &host);
    scrolling->setGeometry(10, 10, 580, 96);
    overview->setGeometry(10, 110, 580, 24);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, test::hangLimitMs()));
    // A stopped deck's redraw timer ticks every 67 ms, so this wait leaves room for at least one
    // tick.
    QTest::qWait(100);
    EXPECT_FALSE(test::grabPng(host, "deck-a").empty());
    // The scrolling waveform really drew (not black): the centre column holds the white playhead.
    const QImage frame = scrolling->renderer()->grabFramebuffer();
    EXPECT_GT(qRed(frame.pixel(frame.width() / 2, 5)), 150);
    // Drawn offscreen: the window itself stays a plain raster surface that Qt flushes without
    // compositing it through OpenGL.
    EXPECT_EQ(host.windowHandle()->surfaceType(), QSurface::RasterSurface);
}

}  // namespace
}  // namespace kova
