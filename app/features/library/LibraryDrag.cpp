/*
 * Turns track ids into drag text and dropped text back into ids. Reading walks each text byte by
 * byte, cuts it at line breaks, and hands every line to one check that tests the prefix, parses
 * the number and drops repeats. Lines that fail are skipped without affecting the others.
 */
#include "features/library/LibraryDrag.h"

#include <charconv>
#include <optional>
#include <unordered_set>

namespace kova {

namespace {

// Length of the line break starting at `at`, or 0.
std::size_t lineBreakLength(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    // CR LF counts as one break of two bytes; a lone CR is a break of one.
    if (c == '\r') return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    if (c == '\n' || c == '\v' || c == '\f') return 1;
    // Reads past the end give 0, so a sequence cut off at the end of the text matches no break.
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
    if (c == 0xC2 && byte(at + 1) == 0x85) return 2;                                      // U+0085
    if (c == 0xE2 && byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9))  // U+2028/9
        return 3;
    return 0;
}

// Accepts an optional sign and digits alone. std::from_chars takes no "+", so the sign is checked
// here and only "-" is put back: "+42" is parsed as "42". A bare sign, a space or a number beyond
// 64 bits, such as 9223372036854775808, gives none.
std::optional<std::int64_t> parseID(std::string_view rest) {
    if (rest.empty()) return std::nullopt;
    std::string_view digits = rest;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (const char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Parsed with its sign so that the most negative value fits.
    const std::string signedText = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    if (error != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
    return value;
}

}  // namespace

std::vector<std::int64_t> LibraryDrag::trackIDs(const std::vector<std::string>& items) {
    std::vector<std::int64_t> ids;
    std::unordered_set<std::int64_t> seen;
    const auto take = [&](std::string_view line) {
        if (line.substr(0, prefix.size()) != prefix) return;
        // Repeats are judged by value, not spelling: lines ending in 7, 3 and +7 give 7, 3.
        if (const auto id = parseID(line.substr(prefix.size())); id && seen.insert(*id).second)
            ids.push_back(*id);
    };
    for (const std::string& item : items) {
        const std::string_view text = item;
        std::size_t start = 0;
        std::size_t at = 0;
        while (at < text.size()) {
            if (const std::size_t length = lineBreakLength(text, at)) {
                take(text.substr(start, at - start));
                at += length;
                start = at;
            } else {
                // Stepping by single bytes is enough, since in UTF-8 the lead bytes 0xC2 and 0xE2
                // never occur inside another character.
                ++at;
            }
        }
        // The last line has no break after it. When the text ends in a break this is empty and
        // fails the prefix check.
        take(text.substr(start));
    }
    return ids;
}

std::string LibraryDrag::payload(const std::vector<std::int64_t>& trackIDs) {
    std::string text;
    for (std::size_t i = 0; i < trackIDs.size(); ++i) {
        // The break goes between lines only, so 5 and 9 give two lines with none trailing, and no
        // ids give an empty text.
        if (i > 0) text += '\n';
        text += prefix;
        text += std::to_string(trackIDs[i]);
    }
    return text;
}

}  // namespace kova
