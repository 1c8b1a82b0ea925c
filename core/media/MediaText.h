#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kova::MediaText {

// `text` without ASCII spaces and tabs at both ends.
std::string_view trimmedSpacesAndTabs(std::string_view text);

// The canonical composed form of `text`, so that spellings with composed and decomposed
// accents compare equal; text that is not UTF-8 comes back as it is (compared as raw bytes).
std::string canonical(std::string_view text);

// The run of characters at the start of `text` that carry the Unicode numeric property
// (categories Nd, Nl and No): how many characters, and the run's bytes.
struct NumericRun {
    std::size_t characters = 0;
    std::string_view text;  // the whole run
};
NumericRun leadingNumericRun(std::string_view text);

// A file's extension without its dot, ASCII lower-cased ("" when it has none): the format name
// the supported list, the tag reader and the library use.
std::string lowercasedExtension(const std::filesystem::path& path);

}  // namespace kova::MediaText
