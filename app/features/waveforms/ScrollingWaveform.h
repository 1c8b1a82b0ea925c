#pragma once

#include <QWidget>

#include <optional>

#include "features/waveforms/WaveformPixel.h"

class QLabel;
class QToolButton;

namespace kova {

class AppModel;
class WaveformRenderer;

// The zoomable waveform of one deck scrolling under a fixed playhead (drawn by WaveformRenderer),
// with scrubbing by drag, zoom by pinch and two buttons, and a message when there is nothing to
// draw. The zoom is the shared setting "ui.waveformZoom", read clamped to 1…32 s.
//
// Design: main thread only; updated in place from the model's per-deck and settings signals.
class ScrollingWaveform : public QWidget {
    Q_OBJECT

public:
    ScrollingWaveform(AppModel& model, int deck, QWidget* parent = nullptr);

    int deck() const { return deck_; }
    // None where the platform gives no OpenGL context.
    WaveformRenderer* renderer() const { return renderer_; }
    QString message() const;
    const std::optional<double>& dragOrigin() const { return dragOrigin_; }
    const std::optional<double>& zoomOrigin() const { return zoomOrigin_; }

    // The gestures, in the view's own points: a drag's horizontal translation from its start,
    // and a pinch's magnification since it began (what mouse and native gesture events call).
    void scrubChanged(double translationX);
    void scrubEnded();
    void pinchChanged(double magnification);
    void pinchEnded();
    void zoomOut();
    void zoomIn();

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshDeck();
    void placeMessage();
    void refreshSettings();
    void applyMask();

    AppModel& model_;
    int deck_;
    WaveformRenderer* renderer_ = nullptr;  // none where the platform has no OpenGL
    // Without OpenGL the view paints the same rules itself; the texture is made once per track.
    std::optional<LoadedTrack> paintedTrack_;
    WaveformTexture paintedTexture_;
    QLabel* message_;
    QToolButton* zoomOutButton_;
    QToolButton* zoomInButton_;
    std::optional<double> dragOrigin_;
    std::optional<double> zoomOrigin_;
    std::optional<QPointF> pressAt_;
    bool dragging_ = false;
    double magnification_ = 1.0;
    // What "accessibleValue" says, kept so a refresh does not read the property back by name.
    QString accessibleValue_;
};

}  // namespace kova
