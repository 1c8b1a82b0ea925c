#pragma once

#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

#include "design/DesignTokens.h"

namespace kova {

// A plain band in the surface colour of the appearance on screen, behind a screen's sidebar or
// header. It paints itself because a palette-filled widget would keep the colour it was given
// when the appearance changes.
class SurfaceBand : public QWidget {
public:
    explicit SurfaceBand(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), KOVA::Palette::surface.current());
    }
};

}  // namespace kova
