#include "library/LibraryStore.h"

#include <cctype>
#include <ctime>
#include <system_error>

namespace kova {

namespace fs = std::filesystem;

namespace {

bool isDamage(const LibraryError& error) {
    if (error.kind() != LibraryError::Kind::sqlite) return false;
    const int primary = error.code() & 0xFF;
    return primary == 26 /* SQLITE_NOTADB */ || primary == 11 /* SQLITE_CORRUPT */;
}

std::string lowercasedASCII(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Local time as yyyyMMdd-HHmmss, independent of the C library's locale.
std::string stampNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
    return buffer;
}

[[noreturn]] void rethrowAsLibraryError() {
    try {
        throw;
    } catch (const LibraryError&) {
        throw;
    } catch (const std::exception& e) {
        throw LibraryError::io(e.what());
    } catch (...) {
        throw LibraryError::io("unknown error");
    }
}

}  // namespace

// ---- Lifecycle --------------------------------------------------------------------------------

LibraryStore::LibraryStore(const fs::path& url) : LibraryStore(url, std::nullopt) {}

LibraryStore::LibraryStore(const fs::path& fileURL, std::optional<std::int64_t> migrationLimit) {
    try {
        openWithRecovery(fileURL, migrationLimit);
    } catch (...) {
        rethrowAsLibraryError();
    }
}

LibraryStore::LibraryStore(InMemory options) {
    try {
        db_ = openConfigured(options.inMemory ? ":memory:" : "", false, std::nullopt);
    } catch (...) {
        rethrowAsLibraryError();
    }
}

LibraryStore::~LibraryStore() { close(); }

void LibraryStore::openWithRecovery(const fs::path& fileURL,
                                    std::optional<std::int64_t> migrationLimit) {
    const fs::path folder = fileURL.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) throw LibraryError::io("cannot create " + folder.string() + ": " + ec.message());
    }
    try {
        db_ = openConfigured(fileURL.string(), true, migrationLimit);
        url_ = fileURL;
        return;
    } catch (const LibraryError& error) {
        if (!isDamage(error)) throw;
    }
    const fs::path backup = moveAside(fileURL);
    db_ = openConfigured(fileURL.string(), true, migrationLimit);
    url_ = fileURL;
    recoveredFromCorruption_ = true;
    corruptBackupURL_ = backup;
}

std::unique_ptr<SQLiteDatabase> LibraryStore::openConfigured(const std::string& path,
                                                             bool checkIntegrity,
                                                             std::optional<std::int64_t> limit) {
    auto db = std::make_unique<SQLiteDatabase>(path);
    try {
        // A library of a newer schema is refused before anything, even the journal mode, is
        // written to it: that file belongs to the newer build and must stay as it is.
        const std::int64_t found = db->scalarInt("PRAGMA user_version");
        if (found > schemaVersion) throw LibraryError::unsupportedSchema(found, schemaVersion);
        configure(*db, checkIntegrity);
        migrate(*db, limit);
    } catch (...) {
        db->close();
        throw;
    }
    return db;
}

void LibraryStore::configure(SQLiteDatabase& db, bool checkIntegrity) {
    // A database that cannot use write-ahead logging (in memory) keeps its mode silently.
    db.forEachRow("PRAGMA journal_mode = WAL", {}, [](const SQLiteRow&) {});
    db.execute("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;");
    // Searches scan the whole tracks table; a page cache that holds a large library (up to
    // 32 MiB, grown only as pages are read) keeps search-as-you-type off the file system.
    db.execute("PRAGMA cache_size = -32768;");
    if (!checkIntegrity) return;
    const auto answers =
        db.query("PRAGMA quick_check(1)", {}, [](const SQLiteRow& row) { return row.string(0); });
    if (answers.empty()) throw LibraryError::sqlite(11, "integrity check failed");
    if (lowercasedASCII(answers.front()) != "ok") throw LibraryError::sqlite(11, answers.front());
}

std::int64_t LibraryStore::migrate(SQLiteDatabase& db, std::optional<std::int64_t> limit) {
    const std::int64_t current = db.scalarInt("PRAGMA user_version");
    if (current > schemaVersion) throw LibraryError::unsupportedSchema(current, schemaVersion);
    const std::int64_t target = (!limit || *limit > schemaVersion) ? schemaVersion : *limit;
    if (current >= target) return current;
    for (std::int64_t v = current; v < target; ++v) {
        const bool ownTransaction = db.transactionDepth < 1;
        if (ownTransaction) {
            db.execute("BEGIN IMMEDIATE");
            db.transactionDepth = 1;
        }
        try {
            db.execute(migrations()[static_cast<std::size_t>(v)]);
            db.execute("PRAGMA user_version = " + std::to_string(v + 1));
            if (ownTransaction) {
                db.execute("COMMIT");
                db.transactionDepth = 0;
            }
        } catch (...) {
            try {
                db.execute("ROLLBACK");
            } catch (...) {
            }
            db.transactionDepth = 0;
            throw;
        }
    }
    return target;
}

fs::path LibraryStore::moveAside(const fs::path& fileURL) {
    const std::string stamp = stampNow();
    const std::string base = fileURL.string() + ".corrupt-" + stamp;
    std::string candidate = base;
    std::error_code ec;
    for (int n = 2; fs::exists(candidate, ec) || fs::is_symlink(candidate, ec); ++n)
        candidate = base + "-" + std::to_string(n);
    fs::rename(fileURL, candidate, ec);
    if (ec) throw LibraryError::io("cannot move the corrupt library aside: " + ec.message());
    for (const char* suffix : {"-wal", "-shm"}) {
        const fs::path companion = fileURL.string() + suffix;
        std::error_code ignored;
        if (fs::exists(companion, ignored)) fs::rename(companion, candidate + suffix, ignored);
    }
    return candidate;
}

void LibraryStore::close() {
    {
        std::lock_guard guard(lock_);
        if (db_) db_->close();
    }
    hub_->finishAll();
}

std::int64_t LibraryStore::currentSchemaVersion() {
    return read([](SQLiteDatabase& db) { return db.scalarInt("PRAGMA user_version"); });
}

// ---- Transactions -----------------------------------------------------------------------------

void LibraryStore::writeImpl(const std::function<void(SQLiteDatabase&)>& body) {
    bool outermost = false;
    {
        std::unique_lock guard(lock_);
        ++writeDepth_;
        outermost = writeDepth_ == 1;
        try {
            if (!db_ || !db_->isOpen()) throw LibraryError::closed();
            SQLiteDatabase& db = *db_;
            if (db.transactionDepth < 1) {
                db.execute("BEGIN IMMEDIATE");
                db.transactionDepth = 1;
                try {
                    body(db);
                    db.execute("COMMIT");
                } catch (...) {
                    try {
                        db.execute("ROLLBACK");
                    } catch (...) {
                    }
                    db.transactionDepth = 0;
                    throw;
                }
                db.transactionDepth = 0;
            } else {
                // A nested write: its own savepoint, so a failure the enclosing body catches
                // does not leave half of this write in the enclosing transaction.
                db.execute("SAVEPOINT kova_nested_write");
                try {
                    body(db);
                } catch (...) {
                    try {
                        db.execute("ROLLBACK TO kova_nested_write");
                        db.execute("RELEASE kova_nested_write");
                    } catch (...) {
                    }
                    throw;
                }
                db.execute("RELEASE kova_nested_write");
            }
        } catch (...) {
            --writeDepth_;
            guard.unlock();
            rethrowAsLibraryError();
        }
        --writeDepth_;
    }
    if (outermost) hub_->notifyChange();
}

void LibraryStore::readImpl(const std::function<void(SQLiteDatabase&)>& body) {
    std::lock_guard guard(lock_);
    try {
        if (!db_ || !db_->isOpen()) throw LibraryError::closed();
        body(*db_);
    } catch (...) {
        rethrowAsLibraryError();
    }
}

}  // namespace kova
