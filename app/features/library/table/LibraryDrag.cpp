/*
 * Writes and reads the text that carries track ids through a drag.
 */
#include "features/library/table/LibraryDrag.h"

#include "features/common/TrackDragPayload.h"

#include <unordered_set>

namespace kova {

// `seen` spans all the items, so an id repeated in a later text is dropped too.
std::vector<std::int64_t> LibraryDrag::trackIDs(const std::vector<std::string>& items) {
    std::vector<std::int64_t> ids;
    std::unordered_set<std::int64_t> seen;
    for (const std::string& item : items)
        for (const std::int64_t id : TrackDragPayload::ids(item))
            if (seen.insert(id).second) ids.push_back(id);
    return ids;
}

// Newlines go only between entries, so no ids give an empty text.
std::string LibraryDrag::payload(const std::vector<std::int64_t>& trackIDs) {
    std::string text;
    for (std::size_t i = 0; i < trackIDs.size(); ++i) {
        if (i > 0) text += '\n';
        text += prefix;
        text += std::to_string(trackIDs[i]);
    }
    return text;
}

}  // namespace kova
