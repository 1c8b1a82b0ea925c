#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kova::ScriptTextCap {

// The one size cap of a script's text, counted one way wherever a script enters the application
// (the editor, a file named on the command line or by the launch option, an import, the visual
// builder, an assistant's proposal): the bytes of UTF-8 the editor would hold once every line
// ending is LF. A header of a script file is not part of the script and is not counted. The
// compiler's own limit has the same value, so a script that enters always compiles as far as size
// goes.
inline constexpr std::size_t maxBytes = 262144;

// The refusal every path shows, the compiler's own words for its limit.
inline constexpr std::string_view refusal = "Script larger than 256 KB.";

// The longest line a script may hold, in UTF-16 units (the editor's unit: a letter and each of its
// combining marks count one each, a character outside the Basic Multilingual Plane two), and the
// most combining marks one character may carry. The editor lays out a whole line at every key and
// a character's layout grows with the square of its marks, so beyond these the window would hold.
inline constexpr std::size_t maxLineUnits = 2000;
inline constexpr std::size_t maxCombiningMarks = 8;

// Why a text breaking those limits is refused, in the words of a store or an import.
inline constexpr std::string_view lineRefusal =
    "A line is longer than 2,000 characters, or a character carries more than 8 accents.";

// A script's text holds no NUL, which is no character of the language and which the editor does
// not open. Refused wherever a text enters, like the cap, so that every script stored opens.
inline constexpr std::string_view nulRefusal = "A script cannot hold a NUL character.";

inline bool hasNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// UTF-8 bytes of `text` with CR LF, a lone CR, U+2028 and U+2029 each counted as one LF.
std::size_t editorBytes(std::string_view text);

inline bool fits(std::string_view text) {
    // Line endings only ever shrink the count: a text within the cap as it stands is within it.
    return text.size() <= maxBytes || editorBytes(text) <= maxBytes;
}

// A line longer than maxLineUnits, or a character with more than maxCombiningMarks marks after it.
// CR LF, a lone CR, LF, U+2028 and U+2029 end a line; marks are counted by code point, so a mark
// outside the Basic Multilingual Plane counts like any other. An invalid byte counts as one unit.
bool hasOverlongLine(std::string_view text);

// The reason `text` may not be a script's text (the cap first, then a NUL, then the line and mark
// limits), or nothing when it may.
std::optional<std::string_view> breach(std::string_view text);

// The reason `text` may not be stored as a script's text: the cap or a NUL. The line and mark
// limits are the editor's; a version stored before them is still stored text.
std::optional<std::string_view> storeBreach(std::string_view text);

// The text as the editor holds it: a leading byte-order mark dropped, CR LF, a lone CR, U+2028
// and U+2029 each turned into LF.
std::string editorText(std::string_view text);

}  // namespace kova::ScriptTextCap
