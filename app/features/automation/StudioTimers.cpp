/*
 * Runs delayed actions on single-shot Qt timers, each tracked under a rising handle so that it can
 * be cancelled before it fires.
 */
#include "features/automation/StudioTimers.h"

#include <QTimer>

namespace kova {

QtStudioTimers::QtStudioTimers() = default;
QtStudioTimers::~QtStudioTimers() = default;

StudioTimers::Handle QtStudioTimers::schedule(std::chrono::milliseconds delay, std::function<void()> action) {
    const Handle handle = ++next_;
    auto* timer = new QTimer(&owner_);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [this, handle, timer, action = std::move(action)] {
        // Forgotten before the action runs, so the action may schedule more work or cancel its own
        // handle. The timer is still emitting, hence the deferred delete.
        timers_.erase(handle);
        timer->deleteLater();
        action();
    });
    timers_[handle] = timer;
    timer->start(delay);
    return handle;
}

void QtStudioTimers::cancel(Handle handle) {
    const auto found = timers_.find(handle);
    if (found == timers_.end()) return;
    if (found->second) {
        found->second->stop();
        found->second->deleteLater();
    }
    timers_.erase(found);
}

}  // namespace kova
