#pragma once

#include <QWidget>

#include "features/waveforms/OverviewCache.h"

namespace kova {

class AppModel;

// The whole track of one deck at once: band outlines, the played part shaded, loop, cue, hot
// cues and playhead; a click or drag seeks. Adjustable for assistive technology by 1/50 of the
// track per step.
//
// Design: main thread only; repainted from the model's per-deck and settings signals.
class OverviewWaveform : public QWidget {
    Q_OBJECT

public:
    OverviewWaveform(AppModel& model, int deck, QWidget* parent = nullptr);

    int deck() const { return deck_; }
    const OverviewCache& cache() const { return cache_; }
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
    void refresh();
    void step(double direction);

    AppModel& model_;
    int deck_;
    OverviewCache cache_;
};

}  // namespace kova
