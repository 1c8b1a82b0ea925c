#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace kova::test {

// The number a counting query gives on a connection of its own to a library file, read only,
// beside whatever process holds it: what the next start would find there. -1 while the file is
// missing or cannot be read.
inline std::int64_t countOnFile(const std::filesystem::path& file, const std::string& query) {
    if (!std::filesystem::exists(file)) return -1;
    sqlite3* db = nullptr;
    std::int64_t count = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

}  // namespace kova::test
