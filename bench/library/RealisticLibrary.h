#pragma once

#include <cstdint>
#include <filesystem>

namespace kova::bench {

// A library shaped like a DJ's years of buying and ripping, built through the store's own API:
// 18 % of tracks not yet analysed, 37 genres each with its own tempo range, an artist pool that
// grows with the collection, tags, cues, ratings, plays, twelve years of dates, 40 crates and
// one holding every thirteenth track, 15 playlists, smart crates with text, tempo and date rules
// and with rules of which any one may hold, and a play history of 20,000 plays.
//
// The file is built once per content version and size and kept under the user's cache folder
// ($XDG_CACHE_HOME, else ~/.cache, else the temporary folder), since a million tracks take
// minutes to write; a file of an older schema is migrated in place. Returns the path of a ready
// file.
std::filesystem::path realisticLibrary(std::int64_t trackCount);

// The same library in a file of an older schema `version` (4 and up), as the builds of that
// schema wrote it: its tables, indexes, triggers and search index are the ones the store's own
// migrations up to that version make, holding the realistic library's rows. Built once per size
// and version and kept in the same cache folder.
std::filesystem::path realisticLibraryOfSchema(std::int64_t trackCount, std::int64_t version);

}  // namespace kova::bench
