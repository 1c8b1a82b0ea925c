#include "features/library/table/LibraryRow.h"

#include <unordered_set>

#include "library/FreeAside.h"

namespace kova {

std::vector<LibraryRow> LibraryRow::rows(std::vector<Track> tracks) {
    return *rows(std::move(tracks), [] { return false; });
}

std::optional<std::vector<LibraryRow>> LibraryRow::rows(std::vector<Track> tracks, const std::function<bool()>& stop) {
    constexpr std::size_t step = kFreeAsideRows;
    std::unordered_set<std::int64_t> seen;
    seen.reserve(tracks.size());
    std::vector<LibraryRow> out;
    out.reserve(tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (i % step == 0 && stop()) {
            // The rows made and the tracks left (a million take up to a second to free on a busy
            // laptop) are freed on a thread of their own, so the read that replaces this one
            // does not wait for them.
            if (tracks.size() >= kFreeAsideRows) freeAside(std::move(out), std::move(tracks));
            return std::nullopt;
        }
        const std::int64_t trackID = tracks[i].id;
        const bool first = seen.insert(trackID).second;
        const auto position = static_cast<int>(i);
        out.push_back(LibraryRow{first ? trackID : -(static_cast<std::int64_t>(i) + 1), position,
                                 std::move(tracks[i])});
    }
    return out;
}

}  // namespace kova
