#include "features/automation/panels/SimulationTimeline.h"

#include "design/DesignTokens.h"
#include "support/GrabPng.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include <cmath>

namespace kova {
namespace {

SimulationRun runOf(double beats) {
    SimulationRun run;
    run.automation = "Chart";
    run.result.beats = beats;
    run.result.playSpans.resize(4);
    return run;
}

// Renders the chart at a width in the dark appearance.
QImage render(SimulationTimeline& timeline, int width) {
    KOVA::setCurrentAppearance(Appearance::dark);
    timeline.resize(width, timeline.chartHeight());
    return timeline.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

bool near(QColor a, QColor b, int tolerance = 40) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= tolerance;
}

// How many pixels of a rectangle differ between two images.
int changed(const QImage& image, const QImage& before, QRect area) {
    int count = 0;
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (!near(image.pixelColor(x, y), before.pixelColor(x, y), 30)) ++count;
    return count;
}

TEST(SimulationTimelineGeometry, spanLabelStepTicksAndPlotWidth) {
    EXPECT_EQ(SimulationTimeline::span(0), 4);
    EXPECT_EQ(SimulationTimeline::span(13), 16);
    EXPECT_EQ(SimulationTimeline::span(16), 16);
    EXPECT_EQ(SimulationTimeline::span(16.01), 20);

    const double plot = SimulationTimeline::plotWidth(900, 178);
    EXPECT_EQ(plot, 714);
    EXPECT_EQ(SimulationTimeline::labelStep(8 * 4, plot), 1);
    EXPECT_EQ(SimulationTimeline::labelStep(128 * 4, plot), 8);
    EXPECT_EQ(SimulationTimeline::labelStep(4, 2), 1) << "a tiny plot still numbers every bar of one";
    EXPECT_TRUE(SimulationTimeline::showsBeatTicks(32, plot));
    EXPECT_FALSE(SimulationTimeline::showsBeatTicks(512, plot));
    EXPECT_FALSE(SimulationTimeline::showsBeatTicks(4, 20)) << "exactly 5 points per beat shows none";
    EXPECT_EQ(SimulationTimeline::plotWidth(150, 178), 10) << "a narrow view keeps a 10-point plot";
    EXPECT_EQ(SimulationTimeline::plotWidth(196, 178), 10);
}

TEST(SimulationTimelineGeometry, curvesStepOrSlopeAndHoldTheirLastValue) {
    const QRectF box(100, 10, 200, 40);
    const auto x = [](double beat) { return 100 + beat * 10; };
    // Two writes one beat apart: hold, jump, then hold to the end of the run.
    const std::vector<QPointF> step = SimulationTimeline::curvePath({{0, 0}, {1, 1}}, 8, box, x);
    EXPECT_EQ(step, (std::vector<QPointF>{{100, 50}, {110, 50}, {110, 10}, {180, 10}}));
    // 0.2 beat apart or closer: one sloped line.
    const std::vector<QPointF> slope = SimulationTimeline::curvePath({{0, 0}, {0.2, 1}}, 0, box, x);
    EXPECT_EQ(slope, (std::vector<QPointF>{{100, 50}, {102, 10}, {102, 10}}));
    // One point, and a constant curve, run through the middle of the box.
    EXPECT_EQ(SimulationTimeline::curvePath({{2, -6}}, 4, box, x), (std::vector<QPointF>{{120, 30}, {140, 30}}));
    for (const QPointF& point : SimulationTimeline::curvePath({{0, 3}, {1, 3}, {5, 3}}, 4, box, x))
        EXPECT_EQ(point.y(), 30);
    EXPECT_TRUE(SimulationTimeline::curvePath({}, 4, box, x).empty());
}

TEST(SimulationTimelineGeometry, curvesDecksMarkersAndTheValueUnderThePointer) {
    SimulationRun run = runOf(30);
    const ParamAddress crossfader = ParamAddress::mixer("crossfader");
    const ParamAddress volume = ParamAddress::deckParam(0, "volume");
    const ParamAddress bpm = ParamAddress::master("bpm");
    run.result.curves[crossfader] = {{4, 0.5}, {1, 0.25}, {4, 0.75}};
    run.result.curves[bpm] = {{0, 120}};
    run.result.curves[volume] = {{2, -6}};
    run.settings.deckLoaded = {true, false, false, false};
    run.result.playSpans[1] = {{0, 8}};  // played without being loaded in the settings
    run.result.trace = {TraceEvent(0, TraceKind::start, "start", 1), TraceEvent(1, TraceKind::action, "play", 2),
                        TraceEvent(2, TraceKind::write, "w", 3), TraceEvent(3, TraceKind::print, "p", 4),
                        TraceEvent(4, TraceKind::error, "e", 5)};

    const std::vector<TimelineCurve> curves = SimulationTimeline::curves(run.result);
    ASSERT_EQ(curves.size(), 3u);
    EXPECT_EQ(curves[0].address, volume) << "deck.A.volume < master.bpm < mixer.crossfader";
    EXPECT_EQ(curves[1].address, bpm);
    EXPECT_EQ(curves[2].address, crossfader);
    EXPECT_EQ(curves[2].points, (std::vector<CurvePoint>{{1, 0.25}, {4, 0.5}, {4, 0.75}})) << "stable by beat";

    EXPECT_EQ(SimulationTimeline::decks(run), (std::vector<int>{0, 1}));
    std::vector<TraceKind> kinds;
    for (const TraceEvent& marker : SimulationTimeline::markers(run.result)) kinds.push_back(marker.kind);
    EXPECT_EQ(kinds, (std::vector<TraceKind>{TraceKind::action, TraceKind::print, TraceKind::error}));

    const std::vector<CurvePoint>& points = curves[2].points;
    EXPECT_EQ(SimulationTimeline::pointAt(points, 0.5), nullptr) << "before the first write";
    EXPECT_EQ(SimulationTimeline::pointAt(points, 1 - 1e-10)->value, 0.25) << "within the tolerance";
    EXPECT_EQ(SimulationTimeline::pointAt(points, 3.9)->value, 0.25);
    EXPECT_EQ(SimulationTimeline::pointAt(points, 4)->value, 0.75) << "the last of equal beats";

    EXPECT_EQ(SimulationTimeline::accessibleValue(run).toStdString(),
              "30 beats (7.5 bars), 3 parameter curves: deck.A.volume from -6 dB to -6 dB; master.bpm from 120 BPM "
              "to 120 BPM; mixer.crossfader from 0.25 to 0.75");
    EXPECT_EQ(SimulationTimeline::accessibleValue(runOf(4)).toStdString(), "4 beats (1 bar), 0 parameter curves: ");
}

struct TimelineRender : ::testing::Test {
    void TearDown() override { KOVA::setCurrentAppearance(Appearance::dark); }
};

TEST_F(TimelineRender, markersBeyondTheSpanSitAtTheRightEdgeAndTheHeightFollowsTheRows) {
    SimulationRun run = runOf(3);
    run.settings.deckLoaded = {true, false, false, false};
    run.result.trace = {TraceEvent(10, TraceKind::action, "late", 2)};
    SimulationTimeline timeline;
    timeline.setRun(run);
    EXPECT_EQ(timeline.chartHeight(), 22 + 18 + 22 + 6);
    const QImage image = render(timeline, 900);
    const double cy = 22 + 18 + 11;
    const QColor accent = KOVA::Palette::accent.resolve(Appearance::dark);
    EXPECT_TRUE(near(image.pixelColor(178 + 714 - 1, static_cast<int>(cy)), accent)) << "at x(span), the plot's end";
    EXPECT_FALSE(near(image.pixelColor(178 + 714 - 20, static_cast<int>(cy)), accent));
    // The end line at 3/4 of the plot, below the ruler.
    const QColor end = KOVA::Palette::textSecondary.resolve(Appearance::dark);
    EXPECT_TRUE(near(image.pixelColor(static_cast<int>(178 + 714 * 0.75) + 1, 60), end, 90));
}

// A curve far denser than the pixel columns is drawn as the band it covers: a held value is a
// line as thick as the stroke in every column, a jump is drawn over its whole height, and a
// quickly swinging stretch fills its swing.
TEST_F(TimelineRender, aDenseCurveCoversEveryColumnItsLineCrosses) {
    SimulationRun run = runOf(64);
    std::vector<CurvePoint> points;
    for (int i = 0; i < 6400; ++i) {
        const double beat = i / 100.0;
        const double value = beat < 16 ? 0.0 : beat < 32 ? 1.0 : beat < 48 ? 0.5 + 0.5 * std::sin(i * 1.3) : 0.25;
        points.push_back({beat, value});
    }
    run.result.curves[ParamAddress::deckParam(0, "volume")] = points;
    SimulationTimeline timeline;
    timeline.setRun(run);
    const QImage image = render(timeline, 900);
    const QColor deckA = KOVA::deck(0).resolve(Appearance::dark);
    // The value box: from plot left at row top + 5, 36 high, under the ruler and the deck lanes.
    const double boxTop = 22 + 18.0 * double(timeline.shownDecks().size()) + 5, boxBottom = boxTop + 36;
    const auto column = [&](double beat) { return static_cast<int>(timeline.x(beat)); };
    const auto drawnAt = [&](int x, double y) { return near(image.pixelColor(x, static_cast<int>(y)), deckA, 120); };
    for (double beat = 1; beat < 15; beat += 0.5) EXPECT_TRUE(drawnAt(column(beat), boxBottom - 0.5)) << beat;
    for (double beat = 17; beat < 31; beat += 0.5) EXPECT_TRUE(drawnAt(column(beat), boxTop + 0.5)) << beat;
    // A jump is drawn over its whole height, at least half strength in one of the two columns it
    // shades.
    const QColor well = KOVA::Palette::well.resolve(Appearance::dark);
    const auto distance = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    const auto shaded = [&](int x, double y) {
        return distance(image.pixelColor(x, static_cast<int>(y)), well) * 2 >= distance(deckA, well);
    };
    for (double y = boxTop + 2; y < boxBottom - 2; y += 3)
        EXPECT_TRUE(shaded(column(16), y) || shaded(column(16) + 1, y)) << "jump at " << y;
    for (double y = boxTop + 4; y < boxBottom - 4; y += 3) EXPECT_TRUE(drawnAt(column(40), y)) << "swing at " << y;
    EXPECT_FALSE(drawnAt(column(56), boxTop + 2));
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        KOVA::setCurrentAppearance(a);
        EXPECT_FALSE(test::grabPng(timeline, a == Appearance::light ? "dense-curve-light" : "dense-curve-dark").empty());
    }
}

TEST_F(TimelineRender, deckLanesShowLoadedAndPlayedDecks) {
    SimulationRun run = runOf(8);
    run.settings.deckLoaded = {false, false, true, false};
    run.result.playSpans[1] = {{0, 16}};  // runs past the span: cut at its end
    SimulationTimeline timeline;
    timeline.setRun(run);
    ASSERT_EQ(timeline.shownDecks(), (std::vector<int>{1, 2}));
    const QImage image = render(timeline, 900);
    const int laneB = 22 + 9, laneC = 22 + 18 + 9;
    EXPECT_TRUE(near(image.pixelColor(600, laneB), KOVA::deck(1).resolve(Appearance::dark)));
    EXPECT_TRUE(near(image.pixelColor(600, laneC), KOVA::Palette::well.resolve(Appearance::dark))) << "empty lane";
}

TEST_F(TimelineRender, theReadoutFlipsNearTheRightEdgeAndSkipsCurvesNotYetWritten) {
    SimulationRun run = runOf(16);
    run.settings.deckLoaded = {false, false, false, false};
    // A jump at beat 8 to the top of the box, held there: the row's middle stays clear after it.
    run.result.curves[ParamAddress::mixer("crossfader")] = {{8, 0}, {8.1, 1}};
    SimulationTimeline timeline;
    timeline.setRun(run);
    timeline.resize(900, timeline.chartHeight());
    const int rowMiddle = 22 + 23;
    const auto readout = [&](double x) {
        timeline.setHover(x);
        return render(timeline, 900);
    };

    const QImage plain = readout(-1);
    // Before the curve's first write: the beat text, but no value beside the line.
    QImage image = readout(300);
    EXPECT_GT(changed(image, plain, QRect(304, 10, 90, 12)), 20) << "beat text to the right";
    EXPECT_EQ(changed(image, plain, QRect(306, rowMiddle - 4, 30, 8)), 0) << "no value before the first point";

    // After it: the value to the right of the line; near the right edge, everything to the left.
    image = readout(600);
    EXPECT_GT(changed(image, plain, QRect(606, rowMiddle - 4, 30, 8)), 10);
    const int hx = 178 + 714 - 60;
    image = readout(hx);
    EXPECT_GT(changed(image, plain, QRect(hx - 90, 10, 86, 12)), 20) << "beat text flipped to the left";
    EXPECT_EQ(changed(image, plain, QRect(hx + 4, 0, 50, 30)), 0);
    EXPECT_GT(changed(image, plain, QRect(hx - 36, rowMiddle - 4, 30, 8)), 10) << "value flipped to the left";
    EXPECT_EQ(changed(image, plain, QRect(hx + 4, rowMiddle - 4, 50, 8)), 0);

    // Over the label column nothing of the readout is drawn; leaving clears the pointer.
    EXPECT_EQ(readout(100), plain);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&timeline, &leave);
    EXPECT_EQ(timeline.hover(), std::nullopt);
}

}  // namespace
}  // namespace kova
