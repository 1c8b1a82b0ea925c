#pragma once

#include "midi/WorkQueue.h"

namespace kova {

// The task pool of the library screens' background work (listing reads, imports). Made on first
// use; its workers are joined when the process ends.
WorkQueue& libraryTasks();

}  // namespace kova
