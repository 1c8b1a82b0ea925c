#pragma once

#include "library/Track.h"

namespace kova {

// What the track inspector shows of the inspected track.
struct LibraryInspectorData {
    Track track;

    friend bool operator==(const LibraryInspectorData&, const LibraryInspectorData&) = default;
};

}  // namespace kova
