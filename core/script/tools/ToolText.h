#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kova {

// Small Unicode-aware text helpers shared by the script tools (formatter, console, completer).
// All work on UTF-8; invalid bytes are kept as they are and count as non-space, non-letter.
namespace ToolText {

// Trims spaces, tabs and the other space separators (Unicode Zs) at both ends; line breaks
// stay.
std::string_view trimHorizontal(std::string_view text);

// Trims white space and line breaks (LF, VT, FF, CR, NEL, U+2028, U+2029) at both ends.
std::string_view trimWhitespaceAndNewlines(std::string_view text);

// Byte length of the longest run of Unicode letters (with their combining marks) at the start
// of the text.
std::size_t leadingLetterBytes(std::string_view text);

// Locale-independent lower-casing, code point by code point.
std::string lowercased(std::string_view text);

// CR LF and lone CR become LF, so text from any system splits into the same lines.
std::string normalizedLineEndings(std::string_view text);

// The pieces of `text` between LF characters; text ending in LF ends with an empty line.
std::vector<std::string_view> splitLines(std::string_view text);

}  // namespace ToolText

}  // namespace kova
