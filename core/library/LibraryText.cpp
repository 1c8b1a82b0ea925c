#include "library/LibraryText.h"

#include <cstdlib>
#include <memory>

#include <utf8proc.h>

namespace kova::LibraryText {

namespace {

// Decodes `text` into code points, U+FFFD in place of every invalid sequence.
std::u32string decodeLenient(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        const utf8proc_ssize_t used = utf8proc_iterate(bytes, left, &cp);
        if (used <= 0) {
            out.push_back(0xFFFD);
            ++bytes;
            --left;
            continue;
        }
        out.push_back(static_cast<char32_t>(cp));
        bytes += used;
        left -= used;
    }
    return out;
}

void appendUTF8(std::string& out, char32_t cp) {
    utf8proc_uint8_t buffer[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

bool isWhiteSpace(char32_t cp) {
    switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return false;
    }
}

}  // namespace

std::string fold(std::string_view text) {
    if (text.empty()) return {};
    // Fast path: printable ASCII only needs lower-casing.
    bool ascii = true;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || u == 0) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    std::string valid;
    valid.reserve(text.size());
    // A NUL stands between two words as a space does: LIKE, which reads a text only up to a NUL,
    // then finds what follows it in a stored text as every other search does.
    for (const char32_t cp : decodeLenient(text)) appendUTF8(valid, cp == 0 ? U' ' : cp);
    // Compatibility decomposition takes full- and half-width forms to their plain letters, case
    // folding removes case, stripping marks removes the diacritics; recomposition keeps the key
    // in one canonical form so that equal texts give equal bytes.
    utf8proc_uint8_t* mapped = nullptr;
    const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPAT |
                                                        UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD |
                                                        UTF8PROC_STRIPMARK);
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                     static_cast<utf8proc_ssize_t>(valid.size()), &mapped, options);
    if (length < 0 || mapped == nullptr) return valid;
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(mapped, &std::free);
    std::string out;
    out.reserve(static_cast<std::size_t>(length));
    for (const char32_t cp : decodeLenient(std::string_view(reinterpret_cast<const char*>(mapped),
                                                            static_cast<std::size_t>(length))))
        appendUTF8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    return out;
}

std::string lowercased(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t cp : decodeLenient(text))
        appendUTF8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    return out;
}

std::string likeEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 4);
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string trimmed(std::string_view text) {
    const std::u32string cps = decodeLenient(text);
    std::size_t first = 0;
    std::size_t last = cps.size();
    while (first < last && isWhiteSpace(cps[first])) ++first;
    while (last > first && isWhiteSpace(cps[last - 1])) --last;
    if (first == 0 && last == cps.size()) {
        // Nothing to trim: keep the original bytes (invalid UTF-8 included).
        return std::string(text);
    }
    std::string out;
    for (std::size_t i = first; i < last; ++i) appendUTF8(out, cps[i]);
    return out;
}

std::vector<std::string> splitOnWhiteSpace(std::string_view text) {
    std::vector<std::string> pieces;
    std::string current;
    for (const char32_t cp : decodeLenient(text)) {
        if (isWhiteSpace(cp)) {
            if (!current.empty()) pieces.push_back(std::move(current));
            current.clear();
        } else {
            appendUTF8(current, cp);
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

}  // namespace kova::LibraryText
