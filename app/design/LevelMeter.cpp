/*
 * Paints a bar from a linear level and keeps a spoken text of the same level on the widget. A new
 * level is stored, its text refreshed and a repaint queued; painting then derives the zones again
 * from the stored level. The geometry and the text come from static functions of their arguments
 * alone, so they can be checked without a widget.
 */
#include "design/LevelMeter.h"

#include "design/ControlAccessibility.h"
#include "design/ShapeTokens.h"
#include "dsp/Decibels.h"

#include <QPainter>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace kova {

namespace {

// A level that is not a number reads as silence.
float meterDB(float level) { return linearToDB(std::isnan(level) ? 0.0f : level); }

}  // namespace

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent) {
    // Read as a level in whole decibels over the value interface, within the scale the screen
    // draws above the quietest reading; the value text says "clipping" while it clips.
    setAccessibleNumber(*this, {-60, 6,
                                [this] {
                                    return std::clamp(static_cast<double>(std::lround(meterDB(level_))), -60.0, 6.0);
                                },
                                {}, 1});
    // The rounded well leaves the corners unpainted, so Qt must still draw what lies behind them.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    refreshAccessibleValue();
}

void LevelMeter::setLabel(const QString& label) { setAccessibleName(label); }

void LevelMeter::setLevel(float level) {
    // NaN differs from itself, so without the second test a run of NaN levels would repaint each
    // time.
    if (level == level_ || (std::isnan(level) && std::isnan(level_))) return;
    level_ = level;
    refreshAccessibleValue();
    update();
}

// Painting does not read the clipped state, so only the text is refreshed.
void LevelMeter::setClipped(bool clipped) {
    if (clipped == clipped_) return;
    clipped_ = clipped;
    refreshAccessibleValue();
}

void LevelMeter::setHorizontal(bool horizontal) {
    horizontal_ = horizontal;
    // The size hint swaps its sides with the direction, so the layout has to ask again.
    updateGeometry();
    update();
}

std::vector<LevelMeter::Zone> LevelMeter::zones(float level, double w, double h, bool horizontal) {
    // Maps -48 dB to 0 and +6 dB to 1; -6 dB falls at 42/54 = 7/9 and 0 dB at 48/54 = 8/9, the
    // zone borders below.
    const double n = (static_cast<double>(meterDB(level)) + 48.0) / 54.0;
    std::vector<Zone> out;
    if (n < 0) return out;
    auto add = [&](double a, double b, KOVA::Color color) {
        // Upright, y grows downwards, so a zone's top edge comes from its louder end b.
        out.push_back(Zone{horizontal ? QRectF(w * a, 0, w * (b - a), h) : QRectF(0, h * (1 - b), w, h * (b - a)),
                           color});
    };
    // At -3 dB, n is 45/54 = 5/6: green fills up to 7/9, yellow from there to 5/6, and red is left
    // out.
    if (n > 0) add(0, std::min(n, 7.0 / 9.0), KOVA::Palette::success);
    if (n > 7.0 / 9.0) add(7.0 / 9.0, std::min(n, 8.0 / 9.0), KOVA::Palette::warning);
    if (n > 8.0 / 9.0) add(8.0 / 9.0, std::min(n, 1.0), KOVA::Palette::danger);
    return out;
}

QRectF LevelMeter::zeroMark(double w, double h, bool horizontal) {
    return horizontal ? QRectF(8.0 * w / 9.0, 0, 1, h) : QRectF(0, h / 9.0, w, 1);
}

QString LevelMeter::accessibleValue(float level, bool clipped) {
    if (clipped) return QStringLiteral("clipping");
    const long decibels = std::lround(static_cast<double>(meterDB(level)));
    return QString::number(decibels) + QStringLiteral(" decibels");
}

void LevelMeter::refreshAccessibleValue() {
    // The level changes on every refresh; its text only when the whole decibel does.
    std::optional<long> decibels;
    if (!clipped_) decibels = std::lround(static_cast<double>(meterDB(level_)));
    // While clipping both sides are empty, so level changes then write nothing.
    if (decibels == shownDecibels_ && accessibleValueSet_) return;
    shownDecibels_ = decibels;
    accessibleValueSet_ = true;
    setProperty("accessibleValue", accessibleValue(level_, clipped_));
}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(KOVA::Palette::well.current());
    p.drawRoundedRect(rect(), KOVA::Radius::meter, KOVA::Radius::meter);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (const Zone& zone : zones(level_, width(), height(), horizontal_)) p.fillRect(zone.rect, zone.color.current());
    // Drawn last, or the zones would cover the mark at levels above 0 dB.
    p.fillRect(zeroMark(width(), height(), horizontal_), KOVA::Palette::textTertiary.current());
}

}  // namespace kova

#include "moc_LevelMeter.cpp"
