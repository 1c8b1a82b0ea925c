#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QRect>
#include <QThread>
#include <QWidget>

#include <chrono>
#include <functional>
#include <tuple>
#include <vector>

#include "shell/AppModel.h"
#include "support/HangLimit.h"

namespace kova::test {

// Runs the model's pool work and applies what it sent back, round after round, until a round gives
// the pool no more: a read's answer may ask for the next read, and that one for a rebuild that
// reads again, however many rounds a screen takes and however late a loaded machine runs them.
// `alsoDrain` waits for the other queues a fixture feeds (the debugger, the key store) at the start
// of each round; `quiet` adds what the fixture still waits for besides (a scan applied, a debounce
// over). False when the rounds never end within the hang limit.
inline bool settleTasks(AppModel& model, const std::function<void()>& alsoDrain = {},
                        const std::function<bool()>& quiet = {}) {
    const auto deadline = std::chrono::steady_clock::now() + hangLimit();
    for (;;) {
        const std::uint64_t before = model.tasksSubmitted();
        if (alsoDrain) alsoDrain();
        model.drainTasks();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        if (model.tasksSubmitted() == before && (!quiet || quiet())) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        // What the fixture waits for besides may come from a timer or another thread.
        if (model.tasksSubmitted() == before) QThread::msleep(1);
    }
}

// Counts the queued calls delivered on the main thread while it lives: an answer hopping back
// from a worker, a step a view scheduled for the next pass.
class QueuedCalls : public QObject {
public:
    QueuedCalls() { QCoreApplication::instance()->installEventFilter(this); }
    ~QueuedCalls() override { QCoreApplication::instance()->removeEventFilter(this); }
    int count() const { return count_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) ++count_;
        return false;
    }

private:
    int count_ = 0;
};

// Lays out `root` as the running application does before it draws its next frame, however many
// levels a change runs through: a layout that changes a child's size posts the child's own
// request, and an answer arriving meanwhile, however many hops it takes, may change the window
// again. Settled once a pass delivers no queued call and two looks a pass apart see every widget
// under `root` in the same place and shown alike. False when it never settles within the hang
// limit.
inline bool settleLayouts(QWidget& root) {
    using Look = std::vector<std::tuple<QPointer<QWidget>, QRect, bool>>;
    const auto look = [&root] {
        Look seen{{&root, root.geometry(), root.isVisible()}};
        for (QWidget* w : root.findChildren<QWidget*>()) seen.emplace_back(w, w->geometry(), w->isVisible());
        return seen;
    };
    const QueuedCalls calls;
    const auto deadline = std::chrono::steady_clock::now() + hangLimit();
    Look before = look();
    for (;;) {
        const int delivered = calls.count();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        Look after = look();
        if (after == before && calls.count() == delivered) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        before = std::move(after);
    }
}

}  // namespace kova::test
