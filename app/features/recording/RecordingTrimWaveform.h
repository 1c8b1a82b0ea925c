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
// through the controller's setTrim, which holds the rules. The keyboard and assistive technology
// move each handle in steps (each handle is an adjustable element of its own).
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

    // The keyboard's handle while the strip has the focus (Tab and Shift+Tab go from one to the
    // other before leaving the strip); the arrows move it by one step.
    Handle keyHandle() const { return keyHandle_; }
    // One step of a handle: max(duration / 200, 0.05) seconds.
    double step() const;
    // Moves a handle by whole steps through the controller's setTrim.
    void adjust(Handle handle, int steps);
    // A handle's position as assistive technology reads it: m:ss.t.
    QString handleValue(Handle handle) const;
    // A handle's position in seconds into the take, and a move of it to a time through the
    // controller's setTrim, as a drag makes it.
    double handleSeconds(Handle handle) const;
    void moveHandle(Handle handle, double seconds);

    // One bar per pixel column, the column's largest peak scaled by the fade at its centre time,
    // in the outside or the inside colour, then the centre line. Main thread only.
    static void paintBars(QPainter& painter, const QSizeF& size, const Bars& bars);

    QSize sizeHint() const override { return {600, 150}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void dragTo(double x);
    void refreshAccessibility();
    // What is drawn in place of the waveform while there is none: reading, or unreadable.
    QString message() const;

    RecordingController& controller_;
    double duration_ = 0;
    std::optional<Handle> dragging_;
    Handle keyHandle_ = Handle::start;
};

}  // namespace kova
