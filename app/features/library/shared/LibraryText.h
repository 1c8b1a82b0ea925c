#pragma once

#include <cstdint>
#include <string>

namespace kova::LibraryText {

// The count's place while the library is checked: its reads fail until then.
inline constexpr const char* checking = "Checking the library…";
// "%.*f" without the C library's locale (Qt may have set a decimal comma).
std::string fixed(double value, int decimals);
// "%+.1f".
std::string signedFixed1(double value);
// "1 track" or "%lld tracks" (0 included).
std::string tracks(std::int64_t count);
// "–" (U+2013) for an absent or non-positive tempo, else "%.1f".
std::string tempo(double bpm, bool present);

}  // namespace kova::LibraryText
