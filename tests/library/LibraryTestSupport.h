#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "library/LibraryStore.h"

namespace kova::test {

// A new, never-analysed track at `path` with the given title and artist.
inline Track makeTrack(const std::string& path, const std::string& title = "Title",
                       const std::string& artist = "Artist") {
    Track t;
    t.path = path;
    t.title = title;
    t.artist = artist;
    t.format = "mp3";
    t.duration = 180;
    t.sampleRate = 44100;
    t.channels = 2;
    t.dateAdded = LibraryDate{700000000};
    t.dateModified = LibraryDate{700000000};
    return t;
}

// Reads one text column of one row with a separate connection, bypassing the store.
inline std::string rawText(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    std::string out = "<no row>";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(st, 0);
        out = text ? reinterpret_cast<const char*>(text) : "<null>";
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// Another program's database at `file`, made with SQLite's C API alone: a table `table` (an id and
// a text) of `rows` rows. With `logLeft` it is kept with a write-ahead log that it leaves beside the
// file unfolded, shared memory and all, as a program that ended without folding it leaves it.
inline void makeOtherProgramsDatabase(const std::filesystem::path& file, const std::string& table, int rows,
                                      bool logLeft) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const std::string script = std::string(logLeft ? "PRAGMA journal_mode = WAL; " : "") + "CREATE TABLE " + table +
                               " (id INTEGER PRIMARY KEY, text TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                               "SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) + ") INSERT INTO " + table +
                               " (text) SELECT 'row ' || i FROM n;";
    EXPECT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    if (logLeft) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close(db);
}

inline std::vector<char> readBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::string& file, const std::vector<char>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A library file holding `count` tracks with titles long enough to fill several pages.
inline void makeLibraryWithTracks(const std::filesystem::path& file, int count) {
    LibraryStore store(file);
    std::vector<Track> tracks;
    for (int i = 0; i < count; ++i)
        tracks.push_back(makeTrack("/music/" + std::to_string(i) + ".mp3",
                                   "A fairly long title to fill pages " + std::to_string(i)));
    store.upsertTracks(tracks);
}

// The pages of one table or index, leaves only when asked, read with dbstat.
inline std::vector<std::size_t> pagesOf(const std::filesystem::path& file, const std::string& name, bool leavesOnly) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    std::vector<std::size_t> pages;
    const std::string sql = std::string("SELECT pageno FROM dbstat WHERE name = ?") +
                            (leavesOnly ? " AND pagetype = 'leaf'" : "");
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) pages.push_back(static_cast<std::size_t>(sqlite3_column_int64(st, 0)));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return pages;
}

inline constexpr std::size_t kPageSize = 4096;

// Cuts the cell count of one leaf of the tracks table to 1: the page still reads as a tree, so
// a rebuild "succeeds" by dropping the rows of the cut cells. Returns false when the file has no
// such leaf (too few tracks).
inline bool cutTracksLeafCells(const std::filesystem::path& file) {
    const std::vector<std::size_t> leaves = pagesOf(file, "tracks", true);
    if (leaves.size() < 3) return false;
    auto bytes = readBytes(file.string());
    const std::size_t base = (leaves.at(2) - 1) * kPageSize;
    const auto cells = (static_cast<unsigned char>(bytes[base + 3]) << 8) | static_cast<unsigned char>(bytes[base + 4]);
    if (cells <= 2) return false;
    bytes[base + 3] = 0;
    bytes[base + 4] = 1;
    writeBytes(file.string(), bytes);
    return true;
}

// Overwrites `count` bytes at `offset` of page `page` (1-based) with seeded garbage.
inline void garblePage(const std::filesystem::path& file, std::size_t page, std::size_t offset,
                       std::size_t count, unsigned seed) {
    auto bytes = readBytes(file.string());
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < count; ++i)
        bytes[(page - 1) * kPageSize + offset + i] = static_cast<char>(rng());
    writeBytes(file.string(), bytes);
}

// Breaks the record of every cell on the index's leaf pages while leaving the page structure
// (header, cell pointers, payload sizes) intact: the quick check at open passes, and the first
// write that compares keys on those pages finds the image malformed.
inline void garbleIndexRecords(const std::filesystem::path& file, const std::string& index) {
    auto bytes = readBytes(file.string());
    for (const std::size_t page : pagesOf(file, index, true)) {
        const std::size_t base = (page - 1) * kPageSize;
        const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[base + at]); };
        const std::size_t cells = byte(3) << 8 | byte(4);
        for (std::size_t c = 0; c < cells; ++c) {
            std::size_t cell = byte(8 + 2 * c) << 8 | byte(9 + 2 * c);
            while (byte(cell) & 0x80) ++cell;                  // the payload size varint
            bytes[base + cell + 1] = static_cast<char>(0x7F);  // record header size beyond the payload
        }
    }
    writeBytes(file.string(), bytes);
}

// The names in `folder`, sorted.
inline std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kova::test
