#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kova::AsciiText {

// The case of the ASCII letters alone, mapped the same in every locale, for the names a program
// reads and compares (extensions, keys, header and type names, words it answers). The C
// library's tolower and toupper follow the process's locale, which the application takes from
// the environment: in a Turkish one 'I' lower-cases to itself and 'i' upper-cases to itself.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// The whole text as a number, read the same in every locale: one sign at most, a plus (which
// from_chars does not take, so it is ours to strip) or a minus, and nothing before or after it.
template <typename Number, typename... Format>
std::optional<Number> wholeNumber(std::string_view text, Format... format) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;  // a second sign
    }
    if (text.empty()) return std::nullopt;
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, format...);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace kova::AsciiText
