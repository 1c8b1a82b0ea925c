#pragma once

#include "design/ContinuousControl.h"
#include "design/DesignTokens.h"

#include <QPointF>
#include <QRectF>

namespace kova {

// The linear control: a well track, an optional centre mark and a thumb. A press anywhere
// starts a drag: near the thumb it grabs the thumb where it is, elsewhere the thumb jumps to
// the press. Shift scales the drag by 0.25; the wheel adds delta/300; the arrow pair along the
// travel steps 0.02; a double click resets. Draws no text.
class Fader : public ContinuousControl {
    Q_OBJECT
public:
    static constexpr double verticalThumbLength = 22;
    static constexpr double horizontalThumbLength = 26;

    explicit Fader(QWidget* parent = nullptr);

    void setTint(KOVA::Color tint);
    void setHorizontal(bool horizontal);
    void setCentreDetent(bool centreDetent);
    bool horizontal() const { return horizontal_; }

    double thumbLength() const { return horizontal_ ? horizontalThumbLength : verticalThumbLength; }
    // The travel of the thumb in points: the length along the travel minus the thumb, at least 1.
    double travel() const;
    QRectF thumbRect() const;
    // The position a press at point stands for (before clamping).
    double pressPosition(const QPointF& point) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void drag(const QPointF& at, Qt::KeyboardModifiers modifiers);

    KOVA::Color tint_ = KOVA::Palette::accent;
    bool horizontal_ = false;
    bool centreDetent_ = false;
    std::optional<QPointF> pressAt_;
};

}  // namespace kova
