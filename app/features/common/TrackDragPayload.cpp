/*
 * Reads track ids out of dropped text in a single pass: the text is cut at line breaks, and each
 * line with the right prefix and a valid number adds an id. Other lines are skipped without an
 * error, so mixed text still gives the ids it holds.
 */
#include "features/common/TrackDragPayload.h"

#include <charconv>
#include <optional>
#include <string>

namespace kova {

namespace {

// Length of the line break starting at `at`, or 0.
std::size_t lineBreakLength(std::string_view text, std::size_t at) {
    // `at` must lie inside the text. The cast matters where char is signed, since bytes such as
    // 0xC2 would otherwise compare as negative numbers.
    const auto c = static_cast<unsigned char>(text[at]);
    // CR LF counts as one break of two bytes, so it does not produce an empty line between its
    // halves.
    if (c == '\r') return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    if (c == '\n' || c == '\v' || c == '\f') return 1;
    // Past the end this gives 0, so a sequence cut off by the end of the text is not taken for a
    // break.
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
    if (c == 0xC2 && byte(at + 1) == 0x85) return 2;                                          // U+0085
    if (c == 0xE2 && byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9))  // U+2028/9
        return 3;
    return 0;
}

std::optional<std::int64_t> parseID(std::string_view rest) {
    if (rest.empty()) return std::nullopt;
    std::string_view digits = rest;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        // std::from_chars accepts no leading plus, so the sign comes off here and only a minus is
        // put back: "+42" is parsed as "42".
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    // This also rejects spaces and a second sign, as in "+-5".
    for (const char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Parsed with its sign so that the most negative value fits.
    const std::string signedText = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    // A number out of range, such as 9223372036854775808, is dropped rather than wrapped or
    // clamped.
    if (error != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
    return value;
}

}  // namespace

std::vector<std::int64_t> TrackDragPayload::ids(std::string_view text) {
    std::vector<std::int64_t> ids;
    const auto take = [&](std::string_view line) {
        // substr stops at the end of a short line, which then simply differs from the prefix.
        if (line.substr(0, prefix.size()) != prefix) return;
        if (const auto id = parseID(line.substr(prefix.size()))) ids.push_back(*id);
    };
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        if (const std::size_t length = lineBreakLength(text, at)) {
            take(text.substr(start, at - start));
            at += length;
            start = at;
        } else {
            // Single-byte steps cannot find a break inside another character: 0xC2 and 0xE2 do not
            // occur as UTF-8 continuation bytes.
            ++at;
        }
    }
    // The last line has no break after it. After a trailing break it is empty and adds nothing.
    take(text.substr(start));
    return ids;
}

}  // namespace kova
