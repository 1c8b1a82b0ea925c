#pragma once

#include <cstdint>

#include "library/TrackQuery.h"

namespace kova {

// Where the Auto DJ queue's tracks come from. Two sources are equal when they are the same kind
// with the same id; the id is 0 for the two kinds without one.
struct AutoDJSource {
    enum class Kind { selection, allTracks, playlist, crate, smartCrate };

    Kind kind = Kind::allTracks;
    std::int64_t id = 0;

    static AutoDJSource selection() { return {Kind::selection, 0}; }
    static AutoDJSource allTracks() { return {Kind::allTracks, 0}; }
    static AutoDJSource playlist(std::int64_t id) { return {Kind::playlist, id}; }
    static AutoDJSource crate(std::int64_t id) { return {Kind::crate, id}; }
    static AutoDJSource smartCrate(std::int64_t id) { return {Kind::smartCrate, id}; }

    // The library scope of every kind but the selection (which is read by id).
    TrackQuery::Scope scope() const;

    friend bool operator==(const AutoDJSource&, const AutoDJSource&) = default;
};

}  // namespace kova
