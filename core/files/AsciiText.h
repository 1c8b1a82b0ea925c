#pragma once

#include <string>
#include <string_view>

namespace kova::AsciiText {

// The case of the ASCII letters alone, mapped the same in every locale, for the names a program
// reads and compares (extensions, keys, header and type names, words it answers). The C
// library's tolower and toupper follow the process's locale, which the application takes from
// the environment: in a Turkish one 'I' lower-cases to itself and 'i' upper-cases to itself.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

}  // namespace kova::AsciiText
