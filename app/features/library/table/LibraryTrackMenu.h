#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

class QMenu;

namespace kova {

class AppModel;
class LibraryController;

// The row menu of the track table, built when it opens from the state of that moment. Its
// actions hold what they act on (track ids, and for a playlist the entries the rows stood for),
// so a reload or a selection change before the choice cannot redirect them.
namespace LibraryTrackMenu {

// Fills `menu` for the given row ids; nothing when they name no track.
void build(QMenu& menu, AppModel& model, LibraryController& controller, const std::set<std::int64_t>& rowIDs);

// The destinations of "Move Up" and "Move Down" in a playlist listed in its own order; none
// when the items are not offered. A destination is none when its item is disabled.
struct Moves {
    std::optional<int> up;
    std::optional<int> down;
};
std::optional<Moves> moves(const AppModel& model, const LibraryController& controller,
                           const std::set<std::int64_t>& rowIDs);

}  // namespace LibraryTrackMenu

}  // namespace kova
