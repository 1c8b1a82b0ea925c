/*
 * Maps a track source to a library query scope; a selection, which has none of its own, yields all
 * tracks.
 */
#include "features/autodj/AutoDJSource.h"

namespace kova {

TrackQuery::Scope AutoDJSource::scope() const {
    switch (kind) {
    case Kind::playlist: return TrackQuery::Playlist{id};
    case Kind::crate: return TrackQuery::Crate{id};
    case Kind::smartCrate: return TrackQuery::SmartCrate{id};
    case Kind::selection:
    case Kind::allTracks: return TrackQuery::All{};
    }
    return TrackQuery::All{};
}

}  // namespace kova
