#pragma once

#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>

class QWidget;

namespace kova {

// The parts of a screen made after the screen itself, one step at a time.
//
// A screen made for a window already on screen (a visit from another section) is made and first
// painted in one pass of the event loop, which held the interface thread for as long as all of
// its parts took. The parts a DJ reaches a moment later (the second column of decks, the compact
// library) are steps instead: each runs in a pass of its own a few milliseconds after the one
// before, so the step before is painted in between and the thread answers input between steps.
// Made for a window not on screen yet (the screen the application starts on, a widget a test
// makes on its own), every step runs at once, in order, as it is added.
//
// Design: main thread only. The screen owns its steps (a child object): destroyed with it, none
// runs later. A step finds its screen as the steps before it left it; where the screen has been
// rebuilt meanwhile (a deck count changed), the step sees that and does nothing.
class BuildSteps : public QObject {
    Q_OBJECT
public:
    // Steps of `screen`, run one by one when `stepped`, else each at once.
    BuildSteps(QWidget* screen, bool stepped);

    // Whether a screen made under `parent` is a visit: the window it goes into is on screen.
    static bool visitUnder(const QWidget* parent);

    // Queues a step (or runs it now, when not stepped).
    void add(std::function<void()> step);
    // Whether steps wait for passes of their own.
    bool stepped() const { return stepped_; }
    // Every step added has run.
    bool done() const { return queue_.empty(); }

    // Whether any screen in `root`'s tree still has steps to run: tests that look at a screen
    // just visited wait until this is false.
    static bool pendingUnder(const QObject* root);

    // How far apart the steps run. A timer of a few milliseconds rather than none: what a zero
    // timer starts runs in the same pass of the event loop as the paint of the step before it.
    static constexpr int kStepMilliseconds = 8;

Q_SIGNALS:
    // The last step queued has run.
    void finished();

private:
    void next();

    bool stepped_;
    std::deque<std::function<void()>> queue_;
    QTimer timer_;
};

}  // namespace kova
