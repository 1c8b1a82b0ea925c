#pragma once

#include <string>
#include <string_view>

namespace kova {

// The text without Unicode white space and line breaks at either end (tab to carriage return,
// NEL, and the space, line and paragraph separator categories). Bytes that are not valid
// UTF-8 are kept.
std::string trimWhitespaceAndNewlines(std::string_view text);

}  // namespace kova
