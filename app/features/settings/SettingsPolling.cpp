/*
 * Ties a set of signal connections to the visibility of one widget: Show makes them and then
 * syncs, Hide or destruction drops them.
 */
#include "features/settings/SettingsPolling.h"

#include <QEvent>

namespace kova {

SettingsPolling::SettingsPolling(QWidget& widget, Connect connect, std::function<void()> sync)
    : QObject(&widget), widget_(widget), connect_(std::move(connect)), sync_(std::move(sync)) {
    widget_.installEventFilter(this);
    // A widget that is already visible sends no new Show event, so polling begins here.
    if (widget_.isVisible()) start();
}

SettingsPolling::~SettingsPolling() {
    stop();
}

bool SettingsPolling::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &widget_) {
        if (event->type() == QEvent::Show)
            start();
        else if (event->type() == QEvent::Hide)
            stop();
    }
    return QObject::eventFilter(watched, event);
}

void SettingsPolling::start() {
    if (active()) return;
    connections_ = connect_();
    sync_();
}

void SettingsPolling::stop() {
    // Clearing the list alone would leave the connections live, as a handle does not disconnect
    // when destroyed.
    for (const QMetaObject::Connection& c : connections_) QObject::disconnect(c);
    connections_.clear();
}

}  // namespace kova

#include "moc_SettingsPolling.cpp"
