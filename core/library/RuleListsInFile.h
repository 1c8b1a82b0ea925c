#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/LibraryDate.h"
#include "library/SQLiteDatabase.h"
#include "library/SmartCrateRules.h"

// Smart crates' tracks kept in the library file (schema 13), with the file's log of the tracks
// changed since, so that a process's first ask of a crate tests those again instead of reading
// the rules' tracks.
namespace kova::RuleListsInFile {

// A smart crate's tracks are kept (in the process and in the file) up to so many ids (16 MiB in
// the process).
inline constexpr std::size_t kMostIDs = 2'000'000;
// A kept crate's tracks are brought up to date by testing the tracks changed since, up to so
// many; past that its rules' range is read again, which costs about as much as testing ~2,000
// tracks one by one.
inline constexpr std::int64_t kMostChangedTracks = 256;

// A smart crate's tracks as an earlier ask kept them in the file: the list, the moment its date
// rules were reckoned from, the log's last change it stood at, and the tracks the log names as
// changed since (up to the last change, `lastChange`).
struct Stored {
    std::vector<std::int64_t> ids;
    LibraryDate now;
    std::vector<std::int64_t> changed;
    std::int64_t lastChange = 0;
};
// None where no list of the same rules is kept, it cannot be read, or more tracks changed since
// than are worth testing again.
std::optional<Stored> read(SQLiteDatabase& db, const SmartCrate& crate);

// A list to be kept in the file once the ask that read it ends: an ask reads in a transaction of
// its own, which cannot write.
struct ToKeep {
    std::string rules;
    std::int64_t changeSeq = 0;
    LibraryDate now;
    std::vector<std::uint8_t> ids;
};
// The crate's tracks `ids` as the file stood at the log's change `changeSeq` or later; none for
// rules being edited (no saved crate's) and for a list too long.
std::optional<ToKeep> toKeep(const SmartCrate& crate, std::int64_t changeSeq, LibraryDate now,
                             const std::vector<std::int64_t>& ids);

// Writes the lists when the file can be written at once: a writer holding it, or a file that
// cannot be written, leaves them unkept and the caller's answer stands.
void keep(SQLiteDatabase& db, const std::vector<ToKeep>& lists);

// The log's last change (0 in a file that logged none).
std::int64_t lastTrackChange(SQLiteDatabase& db);

}  // namespace kova::RuleListsInFile
