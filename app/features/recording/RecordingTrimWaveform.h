#pragma once

#include <QWidget>

#include <optional>
#include <vector>

class QPainter;

namespace kova {

class RecordingController;

// The selected take's overview across the export panel with the trim range: shades outside it,
// the fades previewed on the bars inside it, and a handle at each end. A press anywhere moves the
// nearer handle (a tie goes to the start) and the drag keeps moving that one; every change goes
// through the controller's setTrim, which holds the rules.
class RecordingTrimWaveform : public QWidget {
    Q_OBJECT
public:
    enum class Handle { start, end };

    // What one paint of the bars needs.
    struct Bars {
        const std::vector<float>* peaks = nullptr;
        double duration = 0;
        double trimStart = 0;
        double trimEnd = 0;
        double fadeIn = 0;
        double fadeOut = 0;
    };

    RecordingTrimWaveform(RecordingController& controller, QWidget* parent = nullptr);

    void setDuration(double seconds);
    double duration() const { return duration_; }
    // The handles' x positions at the current width.
    double startX() const;
    double endX() const;
    const std::optional<Handle>& dragging() const { return dragging_; }

    // One bar per pixel column, the column's largest peak scaled by the fade at its centre time,
    // in the outside or the inside colour, then the centre line. Main thread only.
    static void paintBars(QPainter& painter, const QSizeF& size, const Bars& bars);

    QSize sizeHint() const override { return {600, 150}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void dragTo(double x);
    void refreshAccessibility();

    RecordingController& controller_;
    double duration_ = 0;
    std::optional<Handle> dragging_;
};

}  // namespace kova
