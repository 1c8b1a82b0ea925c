#pragma once

#include <filesystem>

namespace kova {

// Files that SQLite's connections in this process may hold (a library, its log, a file kept beside
// it), read through SQLite's own file layer instead of a descriptor of our own.
//
// Closing any descriptor of a file lets go of every lock the process holds on it: SQLite's, which
// tell another program's connection that this one still uses the file, would be gone. SQLite's
// layer keeps a descriptor it is done with open, unused, while a connection of the process holds a
// lock on the file, and closes it with the last one.
//
// Both throw std::system_error, whose message is the reason to show. A name that is no regular
// file is refused (EINVAL) before anything is opened.

// Copies the regular file `from` to a file made new at `to`, with `from`'s permissions, flushed to
// the disk. False when something already holds `to`, which is left alone.
bool copyThroughSQLite(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether the two regular files hold the same bytes.
bool sameBytesThroughSQLite(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace kova
