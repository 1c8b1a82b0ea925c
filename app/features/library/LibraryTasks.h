#pragma once

#include <atomic>

#include "midi/WorkQueue.h"

namespace kova {

// The task pool of the library screens' background work (listing reads, imports). Made on first
// use; its workers are joined when the process ends.
WorkQueue& libraryTasks();

// Set when the application is about to quit: a running import stops before its next file, so
// the pool's workers can be joined at exit without waiting for the rest of a long import.
bool libraryTasksClosing();

}  // namespace kova
