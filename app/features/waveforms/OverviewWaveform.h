#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QWidget>

#include <array>
#include <climits>
#include <optional>

#include "features/waveforms/OverviewCache.h"

namespace kova {

class AppModel;

// The whole track of one deck at once: band outlines, the played part shaded, loop, cue, hot
// cues and playhead; a click or drag seeks. Adjustable for assistive technology by 1/50 of the
// track per step.
//
// Design: main thread only; repainted from the model's per-deck and settings signals, and only
// when something on screen moved: the playhead by a device pixel, a mark, the track or the size.
// The well and the bands (three path fills, the costly part) are rendered once into an image
// kept until the outlines, the pixel size or a colour change; a repaint blits it and draws the
// marks and the playhead over it.
class OverviewWaveform : public QWidget {
    Q_OBJECT

public:
    OverviewWaveform(AppModel& model, int deck, QWidget* parent = nullptr);

    int deck() const { return deck_; }
    const OverviewCache& cache() const { return cache_; }
    // How many times the well and the bands were rendered into the kept image (tests).
    int bandRenders() const { return bandRenders_; }
    // A seek to the point at x (view points), as a click or drag there does.
    void seekAt(double x);
    void accessibilityIncrement();
    void accessibilityDecrement();
    QString accessibilityValue() const;
    Q_INVOKABLE void performAccessibleAction(const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // What a repaint would show apart from the bands: compared on each deck change.
    struct Shown {
        bool loaded = false;
        long playhead = LONG_MIN;  // device pixels from the left edge
        double cuePoint = 0;
        std::array<std::optional<double>, 8> hotcues{};
        std::optional<LoopRegion> loop;
        friend bool operator==(const Shown&, const Shown&) = default;
    };

    void refresh();
    void step(double direction);
    Shown shownNow() const;
    const QImage& bands(const LoadedTrack& track);

    AppModel& model_;
    int deck_;
    OverviewCache cache_;
    Shown shown_;
    // The kept rendering of the well and the bands, and what it was rendered from.
    QImage bands_;
    QPainterPath outline_;  // the rounded well the paint is clipped to, built for outlineSize_
    QSize outlineSize_;
    int bandsBuild_ = -1;
    std::array<QRgb, 4> bandsColors_{};
    int bandRenders_ = 0;
    // What "accessibleValue" says, kept so a refresh does not read the property back by name.
    QString accessibleValue_;
};

}  // namespace kova
