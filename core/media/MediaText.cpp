/*
 * Text helpers for tag values and file names, with no shared state. Unicode composition and
 * classification go through utf8proc, while trimming and extension handling look at ASCII
 * characters only. Text that is not valid UTF-8 raises no error: it ends a numeric run, or comes
 * back from composition unchanged.
 */
#include "media/MediaText.h"

#include "files/AsciiText.h"

#include <cstdlib>

#include <utf8proc.h>

namespace kova::MediaText {

namespace {

// Byte length of the code point starting at `i`, and the code point (-1 when invalid).
utf8proc_ssize_t next(std::string_view text, std::size_t i, utf8proc_int32_t& cp) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i);
    const utf8proc_ssize_t used =
        utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    // A failed decode counts as one byte, so a caller that adds the returned length still moves
    // forward.
    if (used <= 0) {
        cp = -1;
        return 1;
    }
    return used;
}

}  // namespace

std::string_view trimmedSpacesAndTabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string canonical(std::string_view text) {
    bool ascii = true;
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    // Composition leaves pure ASCII unchanged, so this path skips the library call and its
    // allocation.
    if (ascii) return std::string(text);
    utf8proc_uint8_t* mapped = nullptr;
    const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
    const utf8proc_ssize_t n =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                     static_cast<utf8proc_ssize_t>(text.size()), &mapped, options);
    if (n < 0) return std::string(text);
    // utf8proc allocates the buffer with malloc, so it is copied here and then released with free.
    // For example, "e" followed by U+0301 (65 CC 81) becomes C3 A9.
    std::string out(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(n));
    std::free(mapped);
    return out;
}

NumericRun leadingNumericRun(std::string_view text) {
    NumericRun run;
    std::size_t i = 0;
    while (i < text.size()) {
        utf8proc_int32_t cp = 0;
        const auto used = next(text, i, cp);
        if (cp < 0) break;
        const utf8proc_category_t category = utf8proc_category(cp);
        if (category != UTF8PROC_CATEGORY_ND && category != UTF8PROC_CATEGORY_NL &&
            category != UTF8PROC_CATEGORY_NO)
            break;
        ++run.characters;
        i += static_cast<std::size_t>(used);
    }
    // The view points into the caller's bytes. For "½x" it spans two bytes while the character
    // count is 1.
    run.text = text.substr(0, i);
    return run;
}

std::string lowercasedExtension(const std::filesystem::path& path) {
    const std::string extension = path.extension().string();
    // Only the last suffix counts, so "a.b.MP3" gives "mp3".
    return AsciiText::lowercased(extension.empty() ? extension : extension.substr(1));
}

}  // namespace kova::MediaText
