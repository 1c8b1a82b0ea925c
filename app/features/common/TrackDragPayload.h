#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kova {

// The text a dragged track carries: one line per track, "kova-track:" and the track's id in
// decimal. One reader for every place tracks are dropped (decks, the track table, sidebar rows),
// so a payload that loads on a deck also files into a crate.
namespace TrackDragPayload {

inline constexpr std::string_view prefix = "kova-track:";

// The ids of the text (UTF-8) in order, duplicates kept. Lines are split at LF, VT, FF, CR,
// CR LF, U+0085, U+2028 and U+2029; a line counts only when it is the exact prefix followed by a
// signed 64-bit decimal ("+" or "-" allowed) and nothing else.
std::vector<std::int64_t> ids(std::string_view text);

}  // namespace TrackDragPayload

}  // namespace kova
