#pragma once

#include <chrono>
#include <compare>

namespace kova {

// A moment as the library stores it: REAL seconds since 2001-01-01 00:00:00 UTC. Kept in this
// form (not converted to a clock type) so that a value read from the database compares exactly
// equal to what is stored, which optimistic save checks rely on.
struct LibraryDate {
    double secondsSinceReference = 0;

    // Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
    static constexpr double unixSecondsAtReference = 978307200.0;

    static LibraryDate now() { return fromTimePoint(std::chrono::system_clock::now()); }
    static LibraryDate fromTimePoint(std::chrono::system_clock::time_point t) {
        const std::chrono::duration<double> unix = t.time_since_epoch();
        return LibraryDate{unix.count() - unixSecondsAtReference};
    }
    std::chrono::system_clock::time_point timePoint() const {
        const std::chrono::duration<double> unix(secondsSinceReference + unixSecondsAtReference);
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(unix));
    }

    friend auto operator<=>(const LibraryDate&, const LibraryDate&) = default;
};

}  // namespace kova
