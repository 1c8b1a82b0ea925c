#pragma once

#include <chrono>

namespace kova {

// The threads of the process that were let go while inside a call that may never return (a
// device's open or write, a sound server that does not answer): nobody waits for them, and each
// ends on its own once its call returns. Counted process-wide, so that the process can tell, as it
// ends, whether one may still be running beside the libraries' exit handlers (which free what its
// call may still use).
//
// Design: any thread. Whoever lets a thread go calls add() before that thread can call ended(),
// which the thread calls last, after everything it touches. The count is never destroyed: a
// thread may end while the exit handlers run.
namespace LetGoThreads {

void add();
void ended();
// Waits up to `limit` for every thread let go to end; true when none is left.
bool waitForNone(std::chrono::steady_clock::duration limit);

}  // namespace LetGoThreads
}  // namespace kova
