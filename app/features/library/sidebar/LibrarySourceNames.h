#pragma once

#include <string>

#include "features/library/sidebar/LibrarySource.h"
#include "library/HistoryRecords.h"

namespace kova {

class LibraryController;

namespace LibrarySourceNames {
// The display title of a source: a collection's name from the controller's last reload (or
// "Crate", "Playlist", "Smart Crate" when it is not there), a session's title, or the fixed
// names of the library views.
std::string title(const LibrarySource& source, const LibraryController& controller);
// A session's name, or its start time in the day-and-time style when it has none.
std::string sessionTitle(const HistorySession& session);
}  // namespace LibrarySourceNames

}  // namespace kova
