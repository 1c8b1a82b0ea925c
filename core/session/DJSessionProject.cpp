#include "session/DJSession.h"

namespace kova {

// What project restoring needs of the session beyond its public parts.

void DJSession::runInBackground(std::function<void()> task) { workQueue_->submit(std::move(task)); }

}  // namespace kova
