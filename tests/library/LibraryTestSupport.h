#pragma once

#include <sqlite3.h>

#include <fstream>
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

inline std::vector<char> readBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::string& file, const std::vector<char>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kova::test
