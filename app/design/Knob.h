#pragma once

#include "design/ContinuousControl.h"
#include "design/DesignTokens.h"

#include <QPointF>
#include <utility>

namespace kova {

// The rotary control: a 270-degree dial with a value arc, a pointer, the label under it and,
// when showsValue, the display line. A vertical drag of 160 points covers the full range
// (Shift: a quarter of that), the wheel adds delta/300, arrows step 0.02, Delete and a double
// click reset.
class Knob : public ContinuousControl {
    Q_OBJECT
public:
    explicit Knob(QWidget* parent = nullptr);

    void setTint(KOVA::Color tint);
    void setBipolar(bool bipolar);
    void setDialSize(double size);
    void setShowsValue(bool showsValue);
    double dialSize() const { return size_; }
    bool bipolar() const { return bipolar_; }

    // The value arc as fractions s…e of the circumference (the track arc is 0…0.75).
    static std::pair<double, double> valueArc(double value, bool bipolar);
    // The dial's square in widget coordinates.
    QRectF dialRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    bool onDial(const QPointF& point) const;
    double spacing() const { return showsValue_ ? 3.0 : 1.0; }

    KOVA::Color tint_ = KOVA::Palette::accent;
    bool bipolar_ = false;
    double size_ = 44;
    bool showsValue_ = false;
    std::optional<QPointF> pressAt_;  // where a press on the dial began
};

}  // namespace kova
