#pragma once

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <system_error>

namespace kova::test {

// How long a test waits for work it started before it calls that work hung. It is never a speed
// goal: a machine shared with other builds may take many times longer than a quiet one, and a
// waiting test ends as soon as its condition holds. KOVA_TEST_HANG_SCALE multiplies it (a slow
// emulator, a debugger stepping through).
inline std::chrono::milliseconds hangLimit() {
    double scale = 1.0;
    if (const char* text = std::getenv("KOVA_TEST_HANG_SCALE")) {
        // Read with a point in every locale (stod would stop at the point under a German one).
        const std::string_view given(text);
        const auto [end, error] = std::from_chars(given.data(), given.data() + given.size(), scale);
        if (error != std::errc() || end != given.data() + given.size() || !(scale >= 1.0)) scale = 1.0;
    }
    return std::chrono::milliseconds(static_cast<long long>(120'000 * scale));
}

// The same limit in the whole milliseconds Qt's own waits take (QProcess, QTest::qWaitFor,
// QTest::qWaitForWindowExposed), whose defaults of a few seconds a starved machine can reach.
inline int hangLimitMs() {
    return static_cast<int>(std::min<long long>(hangLimit().count(), std::numeric_limits<int>::max()));
}

}  // namespace kova::test
