#pragma once

#include "design/DesignTokens.h"

#include <QRectF>
#include <QWidget>

#include <optional>
#include <vector>

namespace kova {

// A level shown exactly as given (no peak hold, decay or smoothing) on a -48…+6 dB scale: green
// to -6 dB, yellow to 0 dB, red above; the 0 dB mark is always drawn.
class LevelMeter : public QWidget {
    Q_OBJECT
public:
    struct Zone {
        QRectF rect;
        KOVA::Color color;
    };

    explicit LevelMeter(QWidget* parent = nullptr);

    void setLabel(const QString& label);
    void setLevel(float level);
    void setClipped(bool clipped);
    void setHorizontal(bool horizontal);
    float level() const { return level_; }

    // The coloured zones for a level on a w × h canvas, and the 0 dB mark.
    static std::vector<Zone> zones(float level, double w, double h, bool horizontal);
    static QRectF zeroMark(double w, double h, bool horizontal);
    // "clipping", or the whole number of decibels (halves away from zero) and " decibels".
    static QString accessibleValue(float level, bool clipped);

    QSize sizeHint() const override { return horizontal_ ? QSize(120, 8) : QSize(8, 120); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshAccessibleValue();

    float level_ = 0;
    std::optional<long> shownDecibels_;  // what "accessibleValue" says; none while clipping
    bool accessibleValueSet_ = false;    // kept here: reading the property back costs a lookup by name
    bool clipped_ = false;
    bool horizontal_ = false;
};

}  // namespace kova
