#pragma once

#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QWidget>

#include "design/DesignTokens.h"

namespace kova::test {

// A left-button drag as the mouse makes it: press, a move on the way, a move to the end, release.
inline void dragAcross(QWidget& viewport, QPoint from, QPoint to) {
    const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at), viewport.mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&viewport, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    QApplication::processEvents();
}

// The advance of one character of the mono face the console and the log draw in.
inline double monoAdvance() {
    return QFontMetricsF(KOVA::Typeface::mono()).horizontalAdvance(QString(64, QLatin1Char('x'))) / 64.0;
}

}  // namespace kova::test
