#pragma once

#include <string_view>

namespace kova {

// The application's reverse-DNS identifier. It names the key-store service of the assistant,
// the settings suites and the desktop entry, so all of them change together.
inline constexpr std::string_view applicationID = "org.kovadj.KovaDJ";

}  // namespace kova
