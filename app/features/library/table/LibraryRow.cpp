#include "features/library/table/LibraryRow.h"

#include <unordered_set>

namespace kova {

std::vector<LibraryRow> LibraryRow::rows(std::vector<Track> tracks) {
    std::unordered_set<std::int64_t> seen;
    seen.reserve(tracks.size());
    std::vector<LibraryRow> out;
    out.reserve(tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const std::int64_t trackID = tracks[i].id;
        const bool first = seen.insert(trackID).second;
        const auto position = static_cast<int>(i);
        out.push_back(LibraryRow{first ? trackID : -(static_cast<std::int64_t>(i) + 1), position,
                                 std::move(tracks[i])});
    }
    return out;
}

}  // namespace kova
