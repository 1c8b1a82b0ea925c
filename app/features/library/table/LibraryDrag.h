#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "features/common/TrackDragPayload.h"

namespace kova {

// The track drag payload: plain text, one line per track, "kova-track:" and the track's id in
// decimal. A Qt drag carries one text, so the writer joins its lines with "\n".
namespace LibraryDrag {

inline constexpr std::string_view prefix = TrackDragPayload::prefix;

// The ids carried by the dropped texts (UTF-8), in order of appearance, each once; each text is
// read as TrackDragPayload::ids reads it.
std::vector<std::int64_t> trackIDs(const std::vector<std::string>& items);

// One line per dragged track id, joined by "\n".
std::string payload(const std::vector<std::int64_t>& trackIDs);

}  // namespace LibraryDrag

}  // namespace kova
