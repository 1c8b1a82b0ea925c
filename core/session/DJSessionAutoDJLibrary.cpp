#include "session/DJSession.h"

#include <unordered_map>

#include "library/LibraryStore.h"
#include "session/AutoDJPlanner.h"

namespace kova {

// Apart from the rest of the run: the library's headers and the compiler's cannot meet in one
// file.
std::vector<AutoDJCandidate> DJSession::autoDJCandidates(const std::vector<std::int64_t>& trackIDs) {
    std::vector<Track> tracks;
    try {
        tracks = library_->tracks(trackIDs);
    } catch (const std::exception&) {
        tracks.clear();  // a library that cannot be read starts nothing
    }
    std::unordered_map<std::int64_t, const Track*> byID;
    for (const Track& t : tracks) byID.emplace(t.id, &t);
    std::vector<AutoDJCandidate> candidates;
    for (std::int64_t id : trackIDs) {
        const auto it = byID.find(id);
        if (it != byID.end()) candidates.push_back({id, it->second->bpm, it->second->camelot});
    }
    return candidates;
}

}  // namespace kova
