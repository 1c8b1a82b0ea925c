/*
 * Splits typed text into tags and trims each one, reading UTF-8 code points, not bytes. parse cuts
 * at commas, trims through trimmedSpaces and compares pieces by their folded form, while the tags
 * it returns keep the case that was typed. Bytes that are not valid UTF-8 do not stop the parsing.
 */
#include "features/library/shared/LibraryTags.h"

#include <cstdlib>
#include <memory>
#include <unordered_set>

#include <utf8proc.h>

namespace kova {

namespace {

bool isSpaceOrTab(utf8proc_int32_t c) {
    return c == '\t' || utf8proc_category(c) == UTF8PROC_CATEGORY_ZS;
}

// Decodes the code point at `at`; an invalid byte reads as itself, length 1.
utf8proc_int32_t decode(const std::string& text, std::size_t at, std::size_t& length) {
    utf8proc_int32_t c = 0;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data()) + at;
    const utf8proc_ssize_t n = utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - at), &c);
    // A length of 1 keeps the callers' loops moving past a bad byte; the cast keeps bytes from
    // 0x80 up from turning negative.
    if (n <= 0) {
        length = 1;
        return static_cast<unsigned char>(text[at]);
    }
    length = static_cast<std::size_t>(n);
    return c;
}

std::string caseFolded(const std::string& text) {
    utf8proc_uint8_t* out = nullptr;
    // Composing makes "e" followed by a combining accent equal to the single letter "é".
    const utf8proc_ssize_t n =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.c_str()), static_cast<utf8proc_ssize_t>(text.size()),
                     &out, static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_COMPOSE | UTF8PROC_STABLE));
    if (n < 0) return text;  // not valid UTF-8: compared as it stands
    // utf8proc allocates the result with malloc, so free has to release it.
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
    return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

}  // namespace

std::string LibraryTags::folded(const std::string& text) { return caseFolded(text); }

std::string LibraryTags::trimmedSpaces(const std::string& text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = 0;
        if (!isSpaceOrTab(decode(text, begin, length))) break;
        begin += length;
    }
    // The text is decoded forwards only, so end moves past each character that is not a space: in
    // " a b " it stops at 4, and 1 to 4 is "a b". Spaces alone leave end at begin, an empty
    // result.
    std::size_t end = begin;
    for (std::size_t at = begin; at < text.size();) {
        std::size_t length = 0;
        const bool space = isSpaceOrTab(decode(text, at, length));
        at += length;
        if (!space) end = at;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string> LibraryTags::parse(const std::string& text) {
    std::vector<std::string> tags;
    std::unordered_set<std::string> folded;
    std::size_t start = 0;
    // "a, A," gives "a", then "A", dropped as a repeat, then at start == size an empty last piece,
    // dropped too.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string piece = trimmedSpaces(text.substr(start, comma - start));
        if (!piece.empty() && folded.insert(caseFolded(piece)).second) tags.push_back(std::move(piece));
        start = comma + 1;
    }
    return tags;
}

}  // namespace kova
