#pragma once

#include <cstdint>
#include <optional>
#include <vector>

struct sqlite3;

namespace kova::TrackIDBits {

// Sets of track ids as bits: bit k of byte k / 8 stands for id k, the form the in_id_set
// function tests while a statement walks an index. The library gives its tracks ids counting up
// from one, so a set of a million tracks is 125 kB, and ids come out of it in order, sorted
// without a sort.

// Beyond this id no set is made (a 16 MiB blob); only an odd file gets that far.
inline constexpr std::int64_t kMostID = std::int64_t{1} << 27;

// Registers the aggregate id_bits(id, most) on a connection: the ids a statement selects, as a
// set of bits of most / 8 + 1 bytes; NULL when an id lies outside 0 … most (or most outside 0 …
// kMostID), which such a set cannot hold. A statement that lists many ids gives them so in one
// step, where reading them one row at a time costs several times the statement's own work.
// Returns SQLite's result code.
int registerAggregate(sqlite3* db);

// The ids a set holds, in ascending order.
std::vector<std::int64_t> ids(const std::vector<std::uint8_t>& bits);

// The set of `ids`; none for an id outside 0 … kMostID.
std::optional<std::vector<std::uint8_t>> bitsOf(const std::vector<std::int64_t>& ids);

// How many ids a set holds.
std::int64_t count(const std::vector<std::uint8_t>& bits);

// The ids both sets hold.
std::vector<std::uint8_t> shared(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

}  // namespace kova::TrackIDBits
