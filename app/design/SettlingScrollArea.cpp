/*
 * Limits how deeply resizes of the content widget may nest: four passes reach Qt's own filter, a
 * fifth returns false and places nothing.
 */
#include "design/SettlingScrollArea.h"

#include <QEvent>

namespace kova {

bool SettlingScrollArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched != widget() || event->type() != QEvent::Resize) return QScrollArea::eventFilter(watched, event);
    constexpr int passes = 4;
    if (placing_ >= passes) return false;
    ++placing_;
    const bool handled = QScrollArea::eventFilter(watched, event);
    --placing_;
    return handled;
}

}  // namespace kova
