#include "design/BuildSteps.h"

#include "design/FocusChain.h"

#include <QWidget>

namespace kova {

BuildSteps::BuildSteps(QWidget* screen, bool stepped) : QObject(screen), stepped_(stepped) {
    setObjectName(QStringLiteral("kova-build-steps"));
    timer_.setSingleShot(true);
    timer_.setInterval(kStepMilliseconds);
    connect(&timer_, &QTimer::timeout, this, &BuildSteps::next);
}

bool BuildSteps::visitUnder(const QWidget* parent) { return parent != nullptr && parent->isVisible(); }

void BuildSteps::add(std::function<void()> step) {
    if (!stepped_) {
        step();
        return;
    }
    queue_.push_back(std::move(step));
    if (!timer_.isActive()) timer_.start();
}

void BuildSteps::next() {
    if (queue_.empty()) return;
    // Taken off the queue before it runs: a step may add another.
    std::function<void()> step = std::move(queue_.front());
    queue_.pop_front();
    step();
    // What the step made joined the end of the window's focus chain.
    if (auto* screen = qobject_cast<QWidget*>(parent())) keepTabOrder(*screen);
    if (!queue_.empty())
        timer_.start();
    else
        Q_EMIT finished();
}

bool BuildSteps::pendingUnder(const QObject* root) {
    if (root == nullptr) return false;
    for (const BuildSteps* steps : root->findChildren<BuildSteps*>())
        if (!steps->done()) return true;
    return false;
}

}  // namespace kova

#include "moc_BuildSteps.cpp"
