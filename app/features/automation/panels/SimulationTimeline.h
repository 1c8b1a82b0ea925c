#pragma once

#include <QPixmap>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "design/DesignTokens.h"
#include "features/automation/SimSettings.h"

namespace kova {

// The sizes of the timeline's bands, in points.
struct TimelineGeometry {
    double labelWidth = 178;
    double rulerHeight = 22;
    double deckHeight = 18;
    double curveHeight = 46;
    double markerHeight = 22;
};

// One parameter's written values, points in beat order.
struct TimelineCurve {
    ParamAddress address;
    std::vector<CurvePoint> points;
};

// The chart of one simulated run on a beat axis: ruler, a lane per deck, a curve per written
// parameter, a row of action and print markers, the end line and a readout under the pointer.
// The run is the only input; the pointer's x is the only state. The drawing that does not depend
// on the pointer is kept as a pixmap between paints, since the chart repaints on every move.
class SimulationTimeline : public QWidget {
    Q_OBJECT
public:
    explicit SimulationTimeline(TimelineGeometry geometry = {}, QWidget* parent = nullptr);

    void setRun(const SimulationRun& run);
    const TimelineGeometry& geometry() const { return geometry_; }

    // ---- What the chart is made of (pure)
    // The run's beats rounded up to whole bars, at least one bar.
    static double span(double beats);
    // Bars between two bar numbers: at most about one number per 44 points.
    static int labelStep(double span, double plotWidth);
    // Beat ticks show only above 5 points per beat.
    static bool showsBeatTicks(double span, double plotWidth);
    // The plot's width in a view; never below 10 points.
    static double plotWidth(double viewWidth, double labelWidth);
    // Curves sorted by their address's dotted text, their points stably by beat.
    static std::vector<TimelineCurve> curves(const SimulationResult& result);
    // Decks with a play span or loaded in the settings, ascending.
    static std::vector<int> decks(const SimulationRun& run);
    // The trace entries drawn as markers: actions, handlers, prints, warnings and errors.
    static std::vector<TraceEvent> markers(const SimulationResult& result);
    // The polyline of a curve in its value box: a step when two points are more than 0.2 beat
    // apart, a slope otherwise; held at the last value to max(last beat, endBeat). `x` maps a beat.
    template <typename X>
    static std::vector<QPointF> curvePath(const std::vector<CurvePoint>& points, double endBeat, const QRectF& box,
                                          X&& x);
    // The last point at or before the beat (1e-9 tolerance), or none before the first point.
    static const CurvePoint* pointAt(const std::vector<CurvePoint>& points, double beat);
    // "16 beats (4 bars), 2 parameter curves: deck.A.volume from … to …; …".
    static QString accessibleValue(const SimulationRun& run);

    // ---- This view
    double span() const { return span_; }
    double plotLeft() const { return geometry_.labelWidth; }
    double plotWidth() const { return plotWidth(width(), geometry_.labelWidth); }
    double x(double beat) const { return plotLeft() + beat / span_ * plotWidth(); }
    int chartHeight() const;
    const std::vector<TimelineCurve>& shownCurves() const { return curves_; }
    const std::vector<int>& shownDecks() const { return decks_; }
    std::optional<double> hover() const { return hover_; }
    // The pointer's x, as a move over the view sets it.
    void setHover(std::optional<double> x);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void paintChart(QPainter& p) const;
    void paintReadout(QPainter& p, double x) const;

    TimelineGeometry geometry_;
    std::optional<SimulationRun> run_;
    std::vector<TimelineCurve> curves_;
    std::vector<int> decks_;
    std::vector<TraceEvent> markers_;
    double span_ = 4;
    std::optional<double> hover_;
    QPixmap chart_;  // the drawing without the readout; empty when it must be redrawn
    Appearance chartAppearance_ = Appearance::dark;
};

template <typename X>
std::vector<QPointF> SimulationTimeline::curvePath(const std::vector<CurvePoint>& points, double endBeat,
                                                   const QRectF& box, X&& x) {
    std::vector<QPointF> path;
    if (points.empty()) return path;
    double lo = points.front().value, hi = lo;
    for (const CurvePoint& point : points) {
        lo = std::min(lo, point.value);
        hi = std::max(hi, point.value);
    }
    const double range = hi - lo;
    const auto y = [&](double v) { return range > 0 ? box.bottom() - (v - lo) / range * box.height() : box.center().y(); };
    path.reserve(points.size() * 2 + 1);
    path.emplace_back(x(points.front().beat), y(points.front().value));
    for (std::size_t k = 1; k < points.size(); ++k) {
        if (points[k].beat - points[k - 1].beat > 0.2) path.emplace_back(x(points[k].beat), y(points[k - 1].value));
        path.emplace_back(x(points[k].beat), y(points[k].value));
    }
    path.emplace_back(x(std::max(points.back().beat, endBeat)), y(points.back().value));
    return path;
}

}  // namespace kova
