#include "features/library/LibraryTasks.h"

namespace kova {

WorkQueue& libraryTasks() {
    // Three workers: an import may hold one for minutes while listings keep loading.
    static WorkQueue queue("kova.library.tasks", WorkQueue::Kind::concurrent, 3);
    return queue;
}

}  // namespace kova
