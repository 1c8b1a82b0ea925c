#pragma once

#include <QAbstractButton>

namespace kova {

// An on/off switch at the small control size: a capsule track in the accent colour when on and
// in the well colour when off, with a round knob. Checkable: a click flips it and emits toggled.
class Switch : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kova
