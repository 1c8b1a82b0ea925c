#pragma once

#include <cstddef>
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

// UTF-8 bytes of `text` with CR LF, a lone CR, U+2028 and U+2029 each counted as one LF.
std::size_t editorBytes(std::string_view text);

inline bool fits(std::string_view text) {
    // Line endings only ever shrink the count: a text within the cap as it stands is within it.
    return text.size() <= maxBytes || editorBytes(text) <= maxBytes;
}

}  // namespace kova::ScriptTextCap
