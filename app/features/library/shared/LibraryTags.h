#pragma once

#include <string>
#include <vector>

namespace kova {

namespace LibraryTags {
// Tags typed as one text: split at ",", each piece trimmed of Unicode space separators and tabs
// (not line breaks), empty pieces dropped, and a piece equal to a kept one ignoring case dropped;
// the first form of each tag is kept, in order of first appearance.
std::vector<std::string> parse(const std::string& text);
// Leading and trailing spaces and tabs removed (Unicode space separators), line breaks kept.
std::string trimmedSpaces(const std::string& text);
// The text with full Unicode case folding ("Straße" and "STRASSE" fold alike), for comparing tags.
std::string folded(const std::string& text);
}  // namespace LibraryTags

}  // namespace kova
