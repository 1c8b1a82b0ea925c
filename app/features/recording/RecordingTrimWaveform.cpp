#include "features/recording/RecordingTrimWaveform.h"

#include <QMouseEvent>
#include <QPainter>
#include <QImage>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "design/DesignTokens.h"
#include "design/FormatTime.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"
#include "features/recording/RecordingController.h"

namespace kova {

namespace {

const QColor handleColor(251, 191, 36);
const QColor messageColor(163, 170, 194);

}  // namespace

RecordingTrimWaveform::RecordingTrimWaveform(RecordingController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("recording-waveform"));
    setAccessibleName(QStringLiteral("Take waveform with trim handles"));
    setMinimumHeight(150);
    setMaximumHeight(150);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const auto redraw = [this] {
        update();
        refreshAccessibility();
    };
    for (auto signal : {&RecordingController::overviewChanged, &RecordingController::overviewLoadingChanged,
                        &RecordingController::trimStartChanged, &RecordingController::trimEndChanged,
                        &RecordingController::fadeInChanged, &RecordingController::fadeOutChanged})
        connect(&controller_, signal, this, redraw);
}

void RecordingTrimWaveform::setDuration(double seconds) {
    if (duration_ == seconds) return;
    duration_ = seconds;
    update();
    refreshAccessibility();
}

double RecordingTrimWaveform::startX() const {
    return duration_ > 0 ? width() * controller_.trimStart() / duration_ : 0.0;
}

double RecordingTrimWaveform::endX() const {
    return duration_ > 0 ? width() * controller_.trimEnd() / duration_ : double(width());
}

void RecordingTrimWaveform::refreshAccessibility() {
    setAccessibleDescription(QStringLiteral("Trim start ") + QString::fromStdString(formatTime(controller_.trimStart(), true)) +
                             QStringLiteral(", trim end ") + QString::fromStdString(formatTime(controller_.trimEnd(), true)));
}

void RecordingTrimWaveform::paintBars(QPainter& painter, const QSizeF& size, const Bars& bars) {
    const std::vector<float>& peaks = *bars.peaks;
    const double w = size.width();
    const double mid = size.height() / 2;
    const double full = std::max(mid - 4, 0.5);
    const auto n = static_cast<std::int64_t>(peaks.size());
    const std::int64_t columns = std::max<std::int64_t>(static_cast<std::int64_t>(w), 1);
    const int rows = std::max(static_cast<int>(std::ceil(size.height())), 1);
    // The bars are one pixel wide, so the painter would fill them one pixel per span. They are
    // written straight into an image instead (the outside colour at 55 %, the inside opaque) and
    // that image is drawn once: two colours, three fills' worth of pixels, one blend.
    static thread_local QImage canvas;
    if (canvas.width() != int(columns) || canvas.height() != rows)
        canvas = QImage(int(columns), rows, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    const QRgb outside = qPremultiply(qRgba(110, 117, 146, 140));
    const QRgb inside = qRgb(155, 124, 255);
    const auto stride = static_cast<std::size_t>(canvas.bytesPerLine() / 4);
    auto* pixels = reinterpret_cast<QRgb*>(canvas.bits());
    for (std::int64_t i = 0; i < columns; ++i) {
        const std::int64_t lo = n * i / columns;
        const std::int64_t hi = std::min(n, std::max(n * (i + 1) / columns, lo + 1));
        float level = 0;
        for (std::int64_t k = lo; k < hi; ++k) level = std::max(level, peaks[std::size_t(k)]);
        const double t = bars.duration * (double(i) + 0.5) / double(columns);
        const bool in = bars.trimStart <= t && t <= bars.trimEnd;
        double scaled = level;
        if (in) {
            double g = 1;
            if (bars.fadeIn > 0) g = std::min((t - bars.trimStart) / bars.fadeIn, 1.0);
            if (bars.fadeOut > 0) g = std::min(g, (bars.trimEnd - t) / bars.fadeOut);
            scaled *= std::max(g, 0.0);
        }
        const double h = scaled >= 1 ? full : std::max((mid - 4) * scaled, 0.5);
        const int top = std::clamp(int(std::floor(mid - h)), 0, rows - 1);
        const int bottom = std::clamp(int(std::ceil(mid + h)), top + 1, rows);
        const QRgb color = in ? inside : outside;
        QRgb* pixel = pixels + std::size_t(top) * stride + std::size_t(i);
        for (int y = top; y < bottom; ++y, pixel += stride) *pixel = color;
    }
    painter.drawImage(QPointF(0, 0), canvas);
    QColor centre(Qt::white);
    centre.setAlphaF(0.18f);
    painter.fillRect(QRectF(0, mid, w, 0.5), centre);
}

void RecordingTrimWaveform::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), KOVA::Radius::control, KOVA::Radius::control);
    p.setClipPath(clip);
    p.fillRect(rect(), KOVA::Palette::waveformWell.current());
    const std::optional<TakeOverview>& overview = controller_.overview();
    if (overview && !overview->peaks.empty()) {
        paintBars(p, size(), Bars{&overview->peaks, duration_, controller_.trimStart(), controller_.trimEnd(),
                                  controller_.fadeIn(), controller_.fadeOut()});
    } else {
        p.setPen(messageColor);
        p.setFont(KOVA::systemFont(11));
        p.drawText(rect(), Qt::AlignCenter,
                   controller_.overviewLoading() ? QStringLiteral("Reading the take\u2026")
                                                 : QStringLiteral("The take could not be read."));
    }
    const double w = width();
    const double h = height();
    const double start = startX();
    const double end = endX();
    QColor shade(Qt::black);
    shade.setAlphaF(0.45f);
    p.fillRect(QRectF(0, 0, std::max(start, 0.0), h), shade);
    p.fillRect(QRectF(end, 0, std::max(w - end, 0.0), h), shade);

    // Handles: a 2-point line down the edge and a tab reaching 10 points into the selection.
    QColor chevron(Qt::black);
    chevron.setAlphaF(0.8f);
    for (const bool leading : {true, false}) {
        const double x = leading ? start : end - 10;
        const double lineX = leading ? x : x + 8;
        p.fillRect(QRectF(lineX, 0, 2, h), handleColor);
        const QRectF tab(x, 0, 10, 22);
        QPainterPath shape;
        shape.addRoundedRect(tab, KOVA::Radius::small, KOVA::Radius::small);
        // Square on the side of the line.
        shape.addRect(leading ? QRectF(x, 0, 5, 22) : QRectF(x + 5, 0, 5, 22));
        p.fillPath(shape.simplified(), handleColor);
        Symbols::draw(p, tab.adjusted(0, 6, 0, -6), leading ? "chevron.compact.right" : "chevron.compact.left",
                      chevron);
    }
}

void RecordingTrimWaveform::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const double x0 = event->position().x();
    if (!(duration_ > 0) || width() <= 0) return;
    dragging_ = std::abs(x0 - startX()) <= std::abs(x0 - endX()) ? Handle::start : Handle::end;
    dragTo(x0);
}

void RecordingTrimWaveform::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton)) dragTo(event->position().x());
}

void RecordingTrimWaveform::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_ && event->button() == Qt::LeftButton) {
        dragTo(event->position().x());
        dragging_.reset();
    }
}

void RecordingTrimWaveform::dragTo(double x) {
    const double w = width();
    if (!(duration_ > 0) || !(w > 0) || !std::isfinite(duration_)) return;
    const double t = duration_ * std::clamp(x, 0.0, w) / w;
    if (dragging_ == Handle::start)
        controller_.setTrim(t, std::nullopt);
    else
        controller_.setTrim(std::nullopt, t);
}

}  // namespace kova

#include "moc_RecordingTrimWaveform.cpp"
