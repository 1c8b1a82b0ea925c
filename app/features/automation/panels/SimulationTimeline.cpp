/*
 * Draws a simulation run as a chart over beats, with a ruler, deck lanes, parameter curves and a
 * marker row, plus a readout at the pointer. setRun derives the curves, decks, markers and span
 * once; paintEvent then renders the chart into a pixmap and reuses it until the run, size, pixel
 * ratio or appearance changes. Moving the pointer therefore costs only a copy of that pixmap and
 * the readout on top. chartHeight, paintChart and paintReadout each add up the row heights, so a
 * change to the order or height of rows has to be made in all three.
 */
#include "features/automation/panels/SimulationTimeline.h"

#include "design/ControlAccessibility.h"
#include "design/DesignTokens.h"
#include "design/QtText.h"
#include "design/ShapeTokens.h"
#include "features/automation/StudioFormat.h"
#include "script/values/ScriptLanguage.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kova {

namespace {

enum class TextAnchor { leading, trailing };

// Draws one line of text with its left (leading) or right (trailing) end at the point, centred
// vertically on it.
void drawText(QPainter& p, const QString& text, QPointF at, TextAnchor anchor) {
    // QPainter places text by its baseline, so the centre is turned into one: with a height of 12
    // and an ascent of 9, a centre at y 6 puts the baseline at 6 - 6 + 9 = 9.
    const QFontMetricsF metrics(p.font());
    const double w = metrics.horizontalAdvance(text);
    const double left = anchor == TextAnchor::leading ? at.x() : at.x() - w;
    p.drawText(QPointF(left, at.y() - metrics.height() / 2 + metrics.ascent()), text);
}

QColor timelineWithAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

// A polyline with thousands of points across a few hundred pixel columns draws the same as one
// point per column, joined, plus the column's vertical extent (its points and the join from the
// column before) as a bar: the stroke then has one corner per column however dense the curve is.
// Once thinned, the line is filled rather than stroked: the band between it shifted half the
// width up and half down, one polygon, costs a fraction of the stroker's round of every corner
// and looks the same at this width. Segments steeper than the diagonal get a bar of the width, so
// that a jump reads as wide as the stroke drew it.
struct ThinLine {
    // One point per pixel column once thinned, or the input unchanged when it is short.
    std::vector<QPointF> line;
    // Upright rectangles that fill in what the band leaves out: the spread within a column and
    // steep joins.
    std::vector<QRectF> bars;
    std::vector<QPointF> band;  // empty when the line is short and stroked as it is
};
// Needs points whose x does not go backwards, as columns are collected in a single pass. The width
// must be that of the pen the result stands in for.
ThinLine thinned(const std::vector<QPointF>& line, double width) {
    ThinLine thin;
    // Few points are cheap to stroke. The band stays empty, which is how paintChart knows to draw
    // a polyline.
    if (line.size() < 64) {
        thin.line = line;
        return thin;
    }
    thin.line.reserve(line.size() / 2);
    std::size_t start = 0;
    while (start < line.size()) {
        const double column = std::floor(line[start].x());
        std::size_t end = start;
        double low = line[start].y(), high = low;
        // Takes in the points that share a whole pixel: x 10.2 and 10.7 both fall in column 10,
        // while 11.1 starts the next one.
        while (end < line.size() && std::floor(line[end].x()) == column) {
            low = std::min(low, line[end].y());
            high = std::max(high, line[end].y());
            ++end;
        }
        // The column's last point carries the line on; its first point is reached through the bar.
        if (end - 1 != start && !thin.line.empty()) {
            // Stretches the bar to where the previous column ended. If that was y 50 and this
            // column runs from 20 to 30, the bar covers 20 to 50 and no gap shows between them.
            low = std::min(low, thin.line.back().y());
            high = std::max(high, thin.line.back().y());
        }
        thin.line.push_back(line[end - 1]);
        // A spread no larger than the width needs no bar of its own. The bar is centred on the
        // column: for column 10 and width 1.6 it starts at 9.7.
        if (end - 1 != start && high - low > width)
            thin.bars.emplace_back(column + 0.5 - width / 2, low, width, high - low);
        start = end;
    }
    const double half = width / 2;
    thin.band.reserve(thin.line.size() * 2);
    // The upper edge runs left to right and the lower edge comes back right to left, so the
    // outline closes without crossing itself. Five points make ten corners.
    for (const QPointF& point : thin.line) thin.band.emplace_back(point.x(), point.y() - half);
    for (auto point = thin.line.rbegin(); point != thin.line.rend(); ++point)
        thin.band.emplace_back(point->x(), point->y() + half);
    // Shifting a line up and down leaves it thin where it is steep. From (10, 50) to (11, 20) the
    // drop of 30 exceeds the step of 1, so with width 1.6 a bar is added at x 9.7, from y 20 to
    // 50.
    for (std::size_t k = 1; k < thin.line.size(); ++k) {
        const QPointF& a = thin.line[k - 1];
        const QPointF& b = thin.line[k];
        if (std::abs(b.y() - a.y()) > b.x() - a.x())
            thin.bars.emplace_back((a.x() + b.x()) / 2 - half, std::min(a.y(), b.y()), width, std::abs(b.y() - a.y()));
    }
    return thin;
}

}  // namespace

SimulationTimeline::SimulationTimeline(TimelineGeometry geometry, QWidget* parent)
    : QWidget(parent), geometry_(geometry) {
    setObjectName("automation-simulator-timeline");
    setAccessibleName("Simulation timeline");
    // Without tracking, move events arrive only while a mouse button is held, and the readout
    // would not follow the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The decks and curves are derived before the height is set, because chartHeight counts them.
void SimulationTimeline::setRun(const SimulationRun& run) {
    run_ = run;
    curves_ = curves(run.result);
    decks_ = decks(run);
    markers_ = markers(run.result);
    span_ = span(run.result.beats);
    // A null pixmap makes paintEvent draw the chart again. A new run of the same size would
    // otherwise keep showing the old picture.
    chart_ = QPixmap();
    setFixedHeight(chartHeight());
    showAccessibleValue(*this, accessibleValue(run));
    updateGeometry();
    update();
}

// Rounds up to whole bars of four beats, with one bar as the least: 0 gives 4, 9 gives 12 and 16
// stays 16. The result is thus a safe divisor for an empty run too.
double SimulationTimeline::span(double beats) { return std::max(4.0, 4 * std::ceil(beats / 4)); }

// Gives how many bars apart the labels stand, at about 44 pixels for each. A plot 440 wide has
// room for 10, so 25 bars give 2.5, rounded up to 3. The inner bound treats a very narrow plot as
// having room for one label; the outer one keeps the step from being 0, which paintChart uses as a
// divisor.
int SimulationTimeline::labelStep(double span, double plotWidth) {
    const double bars = span / 4;
    return std::max(1, static_cast<int>(std::ceil(bars / std::max(plotWidth / 44, 1.0))));
}

// Ticks need more than five pixels per beat: on a plot 440 wide, 64 beats get 6.9 and show them,
// while 100 beats get 4.4 and do not.
bool SimulationTimeline::showsBeatTicks(double span, double plotWidth) { return plotWidth / span > 5; }

// Leaves 8 pixels free at the right. The floor of 10 keeps the width positive in a view narrower
// than its labels, since paintReadout divides by it.
double SimulationTimeline::plotWidth(double viewWidth, double labelWidth) {
    return std::max(viewWidth - labelWidth - 8, 10.0);
}

// Orders curves by their description so that rows do not depend on the order of the result's
// container. The description is kept beside each curve while sorting, which saves building it for
// every comparison.
std::vector<TimelineCurve> SimulationTimeline::curves(const SimulationResult& result) {
    std::vector<std::pair<std::string, TimelineCurve>> named;
    named.reserve(result.curves.size());
    for (const auto& [address, points] : result.curves) {
        TimelineCurve curve{address, points};
        // pointAt and thinned need points in order of beat. The sort is stable so that points on
        // one beat keep their recorded order: a jump from 0 to 1 at beat 4 stays a jump up.
        std::stable_sort(curve.points.begin(), curve.points.end(),
                         [](const CurvePoint& a, const CurvePoint& b) { return a.beat < b.beat; });
        named.emplace_back(address.description(), std::move(curve));
    }
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TimelineCurve> sorted;
    sorted.reserve(named.size());
    for (auto& entry : named) sorted.push_back(std::move(entry.second));
    return sorted;
}

// A deck gets a lane if it played or was loaded, so a loaded deck that stayed silent shows an
// empty lane. The index is checked because the two lists need not be equally long.
std::vector<int> SimulationTimeline::decks(const SimulationRun& run) {
    std::vector<int> shown;
    for (std::size_t i = 0; i < run.result.playSpans.size(); ++i) {
        const bool loaded = i < run.settings.deckLoaded.size() && run.settings.deckLoaded[i];
        if (!run.result.playSpans[i].empty() || loaded) shown.push_back(static_cast<int>(i));
    }
    return shown;
}

std::vector<TraceEvent> SimulationTimeline::markers(const SimulationResult& result) {
    std::vector<TraceEvent> shown;
    for (const TraceEvent& event : result.trace) {
        switch (event.kind) {
            case TraceKind::action:
            case TraceKind::handler:
            case TraceKind::print:
            case TraceKind::warning:
            case TraceKind::error:
                shown.push_back(event);
                break;
            // The kinds without a marker are named instead of falling under a default, so a
            // compiler that checks switches can point here when a kind is added.
            case TraceKind::start:
            case TraceKind::write:
            case TraceKind::wait:
            case TraceKind::spawn:
            case TraceKind::ramp:
            case TraceKind::rampEnd:
            case TraceKind::event:
            case TraceKind::finish:
            case TraceKind::breakpoint:
                break;
        }
    }
    return shown;
}

// Finds the last point at or before the beat by binary search, so the points must be sorted. With
// points at 0, 4 and 8, beat 5 gives the one at 4; of two points at 4, the later is taken. The
// small allowance lets a beat that rounding left just short of a point still reach it. The result
// is null before the first point or without points, and otherwise points into the given vector.
const CurvePoint* SimulationTimeline::pointAt(const std::vector<CurvePoint>& points, double beat) {
    const auto after = std::upper_bound(points.begin(), points.end(), beat + 1e-9,
                                        [](double b, const CurvePoint& point) { return b < point.beat; });
    if (after == points.begin()) return nullptr;
    return &*std::prev(after);
}

// Works from the run alone, without the widget's members, and sorts through curves, so the spoken
// order is that of the rows. A curve without points is read as going from 0 to 0.
QString SimulationTimeline::accessibleValue(const SimulationRun& run) {
    const std::vector<TimelineCurve> shown = curves(run.result);
    std::string text = StudioFormat::length(run.result.beats) + ", " + std::to_string(shown.size()) +
                       " parameter curves: ";
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const TimelineCurve& curve = shown[i];
        const double first = curve.points.empty() ? 0 : curve.points.front().value;
        const double last = curve.points.empty() ? 0 : curve.points.back().value;
        if (i > 0) text += "; ";
        text += curve.address.description() + " from " + StudioFormat::value(first, curve.address) + " to " +
                StudioFormat::value(last, curve.address);
    }
    return toQString(text);
}

// Adds the same rows that paintChart steps through, and 6 pixels below them. Rounding up keeps
// fractional heights from cutting off the last row.
int SimulationTimeline::chartHeight() const {
    return static_cast<int>(std::ceil(geometry_.rulerHeight + geometry_.deckHeight * static_cast<double>(decks_.size()) +
                                      geometry_.curveHeight * static_cast<double>(curves_.size()) +
                                      geometry_.markerHeight + 6));
}

void SimulationTimeline::setHover(std::optional<double> x) {
    // The pointer moving straight up or down keeps its x, and then nothing is repainted.
    if (hover_ == x) return;
    hover_ = x;
    update();
}

QSize SimulationTimeline::sizeHint() const { return QSize(900, chartHeight()); }
QSize SimulationTimeline::minimumSizeHint() const {
    // The 18 is the 8 pixel margin plus the least plot width of 10 from plotWidth.
    return QSize(static_cast<int>(geometry_.labelWidth) + 18, chartHeight());
}

void SimulationTimeline::mouseMoveEvent(QMouseEvent* event) { setHover(event->position().x()); }
void SimulationTimeline::leaveEvent(QEvent*) { setHover(std::nullopt); }

void SimulationTimeline::resizeEvent(QResizeEvent*) { chart_ = QPixmap(); }

void SimulationTimeline::changeEvent(QEvent* event) {
    // An appearance switch repaints every window with a new palette.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) chart_ = QPixmap();
    QWidget::changeEvent(event);
}

void SimulationTimeline::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Before the first setRun there is nothing to draw, and paintChart reads the run without
    // checking it.
    if (!run_) return;
    const double ratio = devicePixelRatioF();
    // The chart is drawn in one appearance's colours; a switch draws it again.
    if (chart_.isNull() || chart_.size() != size() * ratio || chartAppearance_ != KOVA::currentAppearance()) {
        // The pixmap is sized in device pixels: at ratio 2, a widget of 900 by 300 gets 1800 by
        // 600. Setting the ratio on it lets paintChart go on using widget coordinates.
        chart_ = QPixmap(size() * ratio);
        chart_.setDevicePixelRatio(ratio);
        chart_.fill(KOVA::Palette::surface.current());
        chartAppearance_ = KOVA::currentAppearance();
        // This painter ends with the block, before the pixmap is drawn to the widget.
        QPainter cp(&chart_);
        cp.setRenderHint(QPainter::Antialiasing);
        paintChart(cp);
    }
    p.drawPixmap(0, 0, chart_);
    // No readout over the labels or the right margin, where an x stands for no beat of the run.
    if (hover_ && *hover_ >= plotLeft() && *hover_ <= plotLeft() + plotWidth()) {
        p.setRenderHint(QPainter::Antialiasing);
        paintReadout(p, *hover_);
    }
}

// Draws from top to bottom, with top moved on by one row height after each lane and curve. The
// grid comes first, so the lanes and wells cover it.
void SimulationTimeline::paintChart(QPainter& p) const {
    const SimulationRun& run = *run_;
    const double h = height();
    const double pw = plotWidth();
    const double left = plotLeft();
    const TimelineGeometry& g = geometry_;

    // Ruler.
    const int step = labelStep(span_, pw);
    const bool ticks = showsBeatTicks(span_, pw);
    const QFont barFont = KOVA::systemFont(9, QFont::DemiBold);
    p.setFont(barFont);
    // Nothing is lost in the cast, as the span is a multiple of 4.
    const int lastBeat = static_cast<int>(span_);
    for (int i = 0; i <= lastBeat; ++i) {
        const double xi = x(i);
        if (i % 4 == 0) {
            p.fillRect(QRectF(xi, 10, 1, h - 10), KOVA::Palette::hairline.current());
            // The closing line gets no number, as it would name a bar past the end: a span of 12
            // has lines at 0, 4, 8 and 12 but labels 1, 2 and 3. With a step of 3, the labels are
            // 1, 4, 7 and so on.
            if (i < lastBeat && (i / 4) % step == 0) {
                p.setPen(KOVA::Palette::textSecondary.current());
                drawText(p, QString::number(i / 4 + 1), QPointF(xi + 3, 6), TextAnchor::leading);
            }
        } else if (ticks) {
            p.fillRect(QRectF(xi, 16, 1, 6), timelineWithAlpha(KOVA::Palette::textTertiary.current(), 0.5));
        }
    }
    p.setPen(KOVA::Palette::textTertiary.current());
    drawText(p, "BAR", QPointF(g.labelWidth - 8, 6), TextAnchor::trailing);

    // Deck lanes.
    double top = g.rulerHeight;
    const QFont laneFont = KOVA::systemFont(10, QFont::Medium);
    const QFont letterFont = KOVA::systemFont(9, QFont::Black);
    for (int d : decks_) {
        const QString letter = toQString(std::string(deckLetter(d)));
        p.setFont(laneFont);
        p.setPen(KOVA::Palette::textSecondary.current());
        drawText(p, "Deck " + letter + "  playing", QPointF(8, top + g.deckHeight / 2), TextAnchor::leading);
        QPainterPath lane;
        lane.addRoundedRect(QRectF(left, top + 3, pw, g.deckHeight - 6), KOVA::Radius::track,
                            KOVA::Radius::track);
        p.fillPath(lane, KOVA::Palette::well.current());
        if (static_cast<std::size_t>(d) < run.result.playSpans.size()) {
            for (const PlaySpan& played : run.result.playSpans[static_cast<std::size_t>(d)]) {
                const double barLeft = x(played.from);
                // The end is held to the span, and a very short play still gets 2 pixels so that
                // it can be seen.
                const double barWidth = std::max(x(std::min(played.to, span_)) - barLeft, 2.0);
                const QRectF bar(barLeft, top + 3, barWidth, g.deckHeight - 6);
                QPainterPath shape;
                shape.addRoundedRect(bar, KOVA::Radius::track, KOVA::Radius::track);
                p.fillPath(shape, KOVA::deck(d).current());
                if (barWidth > 16) {
                    p.setFont(letterFont);
                    p.setPen(QColor(0, 0, 0, static_cast<int>(255 * 0.85)));
                    drawText(p, letter, QPointF(barLeft + 5, bar.center().y()), TextAnchor::leading);
                }
            }
        }
        top += g.deckHeight;
    }

    // Parameter curves.
    const QFont curveFont = KOVA::systemFont(10.5, QFont::Normal, true);
    const QFont rangeFont = KOVA::systemFont(9);
    for (const TimelineCurve& curve : curves_) {
        // The range shown for a curve without points; with points, their least and greatest values
        // replace it. A flat curve prints one value instead of a range.
        double lo = 0, hi = 1;
        if (!curve.points.empty()) {
            const auto [minIt, maxIt] = std::minmax_element(
                curve.points.begin(), curve.points.end(),
                [](const CurvePoint& a, const CurvePoint& b) { return a.value < b.value; });
            lo = minIt->value;
            hi = maxIt->value;
        }
        p.setFont(curveFont);
        p.setPen(KOVA::Palette::textPrimary.current());
        drawText(p, toQString(curve.address.description()), QPointF(8, top + 12), TextAnchor::leading);
        const QString range = hi - lo > 0 ? toQString(StudioFormat::value(lo, curve.address)) + " \u2026 " +
                                                toQString(StudioFormat::value(hi, curve.address))
                                          : toQString(StudioFormat::value(lo, curve.address));
        p.setFont(rangeFont);
        p.setPen(KOVA::Palette::textTertiary.current());
        drawText(p, range, QPointF(8, top + 28), TextAnchor::leading);
        const QRectF box(left, top + 5, pw, g.curveHeight - 10);
        QPainterPath well;
        well.addRoundedRect(box.adjusted(0, -3, 0, 3), KOVA::Radius::track, KOVA::Radius::track);
        p.fillPath(well, KOVA::Palette::well.current());
        const std::vector<QPointF> line =
            curvePath(curve.points, run.result.beats, box, [this](double beat) { return x(beat); });
        if (!line.empty()) {
            QPen pen(curve.address.deck ? KOVA::deck(*curve.address.deck).current() : KOVA::Palette::accent.current(),
                     1.6, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin);
            pen.setMiterLimit(10);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            // The width has to equal the pen's, because the filled shapes take the place of its
            // stroke.
            const ThinLine drawn = thinned(line, 1.6);
            if (drawn.band.empty()) {
                p.drawPolyline(drawn.line.data(), static_cast<int>(drawn.line.size()));
            } else {
                // An outline would make the filled line thicker than the stroked one.
                p.setPen(Qt::NoPen);
                p.setBrush(pen.color());
                p.drawPolygon(drawn.band.data(), static_cast<int>(drawn.band.size()));
                p.drawRects(drawn.bars.data(), static_cast<int>(drawn.bars.size()));
                p.setBrush(Qt::NoBrush);
            }
        }
        top += g.curveHeight;
    }

    // Marker row.
    const double cy = top + g.markerHeight / 2;
    p.setFont(laneFont);
    p.setPen(KOVA::Palette::textSecondary.current());
    drawText(p, "Actions and prints", QPointF(8, cy), TextAnchor::leading);
    p.setPen(Qt::NoPen);
    for (const TraceEvent& marker : markers_) {
        // A marker past the span is held at the right edge, so it stays inside the plot.
        const double mx = x(std::min(marker.beat, span_));
        p.setBrush(StudioFormat::trace(marker.kind).color.current());
        switch (marker.kind) {
            case TraceKind::action: {
                const QPointF diamond[] = {{mx, cy - 5}, {mx + 5, cy}, {mx, cy + 5}, {mx - 5, cy}};
                p.drawPolygon(diamond, 4);
                break;
            }
            case TraceKind::handler:
                p.drawEllipse(QPointF(mx, cy), 4, 4);
                break;
            case TraceKind::print:
                p.drawRect(QRectF(mx - 4, cy - 4, 8, 8));
                break;
            // Warnings and errors share the triangle: they are the only other kinds that markers
            // lets through, and their colour comes from the kind.
            default: {
                const QPointF triangle[] = {{mx, cy - 5}, {mx + 5, cy + 4}, {mx - 5, cy + 4}};
                p.drawPolygon(triangle, 3);
                break;
            }
        }
    }

    // End line.
    p.fillRect(QRectF(x(run.result.beats), g.rulerHeight - 4, 1.5, h - (g.rulerHeight - 4)),
               KOVA::Palette::textSecondary.current());
}

void SimulationTimeline::paintReadout(QPainter& p, double hx) const {
    const TimelineGeometry& g = geometry_;
    const double right = plotLeft() + plotWidth();
    // Within 120 pixels of the right end the texts move to the left of the line, where they have
    // room. With the plot ending at 892, that starts past 772.
    const bool flipped = hx > right - 120;
    p.fillRect(QRectF(hx, 0, 1, height()), KOVA::Palette::textPrimary.current());
    // Turns the pointer's x back into a beat: with a span of 16 on a plot 400 wide, 100 pixels in
    // is beat 4.
    const double b = span_ * (hx - plotLeft()) / plotWidth();
    p.setFont(KOVA::systemFont(9, QFont::DemiBold));
    p.setPen(KOVA::Palette::textPrimary.current());
    const QString beatText = "beat " + toQString(StudioFormat::number(b, 2)) + " \u00B7 " + toQString(StudioFormat::position(b));
    drawText(p, beatText, QPointF(flipped ? hx - 4 : hx + 4, 16), flipped ? TextAnchor::trailing : TextAnchor::leading);

    const QFont valueFont = KOVA::systemFont(10, QFont::DemiBold);
    const QFontMetricsF metrics(valueFont);
    p.setFont(valueFont);
    // The top of the first curve row, which must match where paintChart arrives after the ruler
    // and the lanes.
    const double firstRow = g.rulerHeight + g.deckHeight * static_cast<double>(decks_.size());
    for (std::size_t row = 0; row < curves_.size(); ++row) {
        const CurvePoint* point = pointAt(curves_[row].points, b);
        // The curve has no value yet at this beat, so its row stays blank.
        if (!point) continue;
        const QString text = toQString(StudioFormat::value(point->value, curves_[row].address));
        // The rectangle only gives the measurement a place to start; just the width and height of
        // the result are used.
        const QRectF measured = metrics.boundingRect(QRectF(0, 0, 200, 20), Qt::AlignLeft | Qt::AlignTop, text);
        const double rowTop = firstRow + static_cast<double>(row) * g.curveHeight;
        const double left = flipped ? hx - 6 - measured.width() : hx + 6;
        const QRectF frame(left, rowTop + g.curveHeight / 2 - measured.height() / 2, measured.width(),
                           measured.height());
        QPainterPath back;
        back.addRoundedRect(frame.adjusted(-3, -1, 3, 1), KOVA::Radius::track, KOVA::Radius::track);
        // A raised background keeps the value readable where the curve passes behind it.
        p.fillPath(back, KOVA::Palette::surfaceRaised.current());
        p.setPen(KOVA::Palette::textPrimary.current());
        p.drawText(frame, Qt::AlignLeft | Qt::AlignTop, text);
    }
}

}  // namespace kova

#include "moc_SimulationTimeline.cpp"
