#include "features/library/LibraryTasks.h"

#include <QCoreApplication>
#include <QObject>

namespace kova {

namespace {

std::atomic<bool> closing{false};

}  // namespace

WorkQueue& libraryTasks() {
    // Three workers: an import may hold one for minutes while listings keep loading.
    static WorkQueue queue("kova.library.tasks", WorkQueue::Kind::concurrent, 3);
    static const bool watching = [] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, [] {
                closing.store(true, std::memory_order_release);  // read by import workers
            });
        return true;
    }();
    (void)watching;
    return queue;
}

bool libraryTasksClosing() { return closing.load(std::memory_order_acquire); }

}  // namespace kova
