#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// The track drag payload: plain text, one line per track, "kova-track:" and the track's id in
// decimal. A Qt drag carries one text, so the writer joins its lines with "\n".
namespace LibraryDrag {

inline constexpr std::string_view prefix = "kova-track:";

// The ids carried by the dropped texts (UTF-8), in order of appearance, each once. Lines are
// split at LF, VT, FF, CR, CR LF, U+0085, U+2028 and U+2029; a line counts only when it is the
// exact prefix followed by a signed 64-bit decimal ("+" or "-" allowed) and nothing else.
std::vector<std::int64_t> trackIDs(const std::vector<std::string>& items);

// One line per dragged track id, joined by "\n".
std::string payload(const std::vector<std::int64_t>& trackIDs);

}  // namespace LibraryDrag

}  // namespace kova
