#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kova::LibraryText {

// The library's comparison key for text: case-, diacritic- and width-insensitive, the same on
// every machine (no locale), then lower-cased. Used for the stored sort and search columns, tag
// identity, name ordering and search terms alike, so all of them agree. Invalid UTF-8 is read
// with U+FFFD in place of the bad bytes, a NUL as a space. Never shown to users.
std::string fold(std::string_view text);

// `text` with a backslash before every "%", "_" and "\", for LIKE … ESCAPE '\'.
std::string likeEscaped(std::string_view text);

// Locale-independent Unicode lower-casing, code point by code point.
std::string lowercased(std::string_view text);

// `text` with the white space and line breaks at both ends removed (Unicode White_Space).
std::string trimmed(std::string_view text);

// The non-empty pieces of `text` between white-space characters.
std::vector<std::string> splitOnWhiteSpace(std::string_view text);

}  // namespace kova::LibraryText
