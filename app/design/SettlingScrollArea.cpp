#include "design/SettlingScrollArea.h"

#include <QEvent>

namespace kova {

bool SettlingScrollArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched != widget() || event->type() != QEvent::Resize) return QScrollArea::eventFilter(watched, event);
    if (placing_) return false;
    placing_ = true;
    const bool handled = QScrollArea::eventFilter(watched, event);
    placing_ = false;
    return handled;
}

}  // namespace kova
