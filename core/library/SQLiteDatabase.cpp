/*
 * Wraps one SQLite connection: it opens the file, keeps compiled statements by their SQL text,
 * binds values, steps rows and turns SQLite's error codes into LibraryError. A read goes from
 * forEachRow to prepared, then bind, then a step loop that hands out a SQLiteRow, a view of the
 * statement's current row. The handle, the statement cache and the chain of interrupt checks are
 * shared by all calls, so callers have to take turns. The two static readers go below SQL, to the
 * file and its log's shared index, through the file object SQLite already has open.
 */
#include "library/SQLiteDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>

#include "library/LibraryError.h"

namespace kova {

namespace {

// SQLite's "copy this buffer now" destructor marker, passed with every text and blob bind.
const sqlite3_destructor_type sqliteTransient = SQLITE_TRANSIENT;

// Returns a cached statement to its unused state on every way out of a run, an exception from a
// row callback included. Without the reset it would stay on its row and keep its read transaction
// open.
struct StatementReset {
    sqlite3_stmt* statement;
    ~StatementReset() {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

}  // namespace

// ---- SQLiteRow --------------------------------------------------------------------------------

std::int64_t SQLiteRow::int64(int column) const { return sqlite3_column_int64(statement_, column); }

bool SQLiteRow::boolean(int column) const { return int64(column) != 0; }

double SQLiteRow::real(int column) const { return sqlite3_column_double(statement_, column); }

bool SQLiteRow::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

int SQLiteRow::columnCount() const { return sqlite3_column_count(statement_); }

std::string SQLiteRow::string(int column) const {
    // The text is asked for before its length: the first call may convert the value to UTF-8, and
    // the length then counts those bytes. A NULL gives an empty string.
    const auto* text = sqlite3_column_text(statement_, column);
    if (text == nullptr) return {};
    const int bytes = sqlite3_column_bytes(statement_, column);
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
}

std::optional<std::string> SQLiteRow::optionalString(int column) const {
    if (isNull(column)) return std::nullopt;
    return string(column);
}

std::optional<std::int64_t> SQLiteRow::optionalInt64(int column) const {
    if (isNull(column)) return std::nullopt;
    return int64(column);
}

std::optional<double> SQLiteRow::optionalDouble(int column) const {
    if (isNull(column)) return std::nullopt;
    return real(column);
}

LibraryDate SQLiteRow::date(int column) const { return LibraryDate{real(column)}; }

std::optional<LibraryDate> SQLiteRow::optionalDate(int column) const {
    if (isNull(column)) return std::nullopt;
    return date(column);
}

std::optional<std::vector<std::uint8_t>> SQLiteRow::optionalData(int column) const {
    if (isNull(column)) return std::nullopt;
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    const int bytes = sqlite3_column_bytes(statement_, column);
    // SQLite gives a null pointer for a zero-length blob, so an empty blob comes back as an empty
    // vector and nullopt is left to mean NULL.
    if (data == nullptr || bytes <= 0) return std::vector<std::uint8_t>{};
    return std::vector<std::uint8_t>(data, data + bytes);
}

SQLiteValue SQLiteRow::value(int column) const {
    switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_INTEGER: return SQLiteValue::integer(int64(column));
    case SQLITE_FLOAT: return SQLiteValue::real(real(column));
    case SQLITE_TEXT: return SQLiteValue::text(string(column));
    case SQLITE_BLOB: return SQLiteValue::blob(optionalData(column).value_or(std::vector<std::uint8_t>{}));
    default: return SQLiteValue::null();
    }
}

// ---- SQLiteDatabase ---------------------------------------------------------------------------

namespace {

// `path` as a file URI, so that parameters can go with it: SQLite decodes %HH, and takes '?' and
// '#' for the start of the query and the fragment.
std::string fileURI(const std::string& path) {
    const std::string absolute = std::filesystem::absolute(path).string();
    std::string uri = "file://";
    for (const char c : absolute) {
        if (c == '%' || c == '?' || c == '#') {
            static constexpr char kHex[] = "0123456789ABCDEF";
            uri += '%';
            uri += kHex[static_cast<unsigned char>(c) >> 4];
            uri += kHex[static_cast<unsigned char>(c) & 0xF];
        } else {
            uri += c;
        }
    }
    return uri;
}

}  // namespace

SQLiteDatabase::SQLiteDatabase(const std::string& path, ReadOnly options)
    : SQLiteDatabase(fileURI(path) + (options.fileAlone ? "?immutable=1" : "?mode=ro"),
                     SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX) {}

SQLiteDatabase::SQLiteDatabase(const std::string& path)
    : SQLiteDatabase(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX) {}

SQLiteDatabase::SQLiteDatabase(const std::string& path, int flags) {
    sqlite3* handle = nullptr;
    const int result = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    if (result != SQLITE_OK || handle == nullptr) {
        if (handle == nullptr) throw LibraryError::sqlite(result, "cannot open database");
        // SQLite can hand back a handle even when opening failed. The destructor does not run
        // after a throw here, so the handle is closed by hand, once its message has been taken
        // from it.
        std::string message = sqlite3_errmsg(handle);
        sqlite3_close_v2(handle);
        throw LibraryError::sqlite(result, std::move(message));
    }
    handle_ = handle;
    // From here on errors carry the extended code, whose low byte is the primary one: 517 (busy
    // snapshot) & 0xFF is 5 (busy).
    sqlite3_extended_result_codes(handle_, 1);
    sqlite3_busy_timeout(handle_, busyTimeoutMs);
}

SQLiteDatabase::~SQLiteDatabase() { close(); }

void SQLiteDatabase::requireOpen() const {
    if (handle_ == nullptr) throw LibraryError::closed();
}

void SQLiteDatabase::fail(int code) const {
    throw LibraryError::sqlite(code, sqlite3_errmsg(handle_));
}

// The cache owns the statement, which lives until the cache is emptied or closed. Only the first
// statement of the text is compiled; a script goes through execute.
sqlite3_stmt* SQLiteDatabase::prepared(const std::string& sql) {
    if (const auto it = statements_.find(sql); it != statements_.end()) return it->second;
    sqlite3_stmt* statement = nullptr;
    const int result = sqlite3_prepare_v2(handle_, sql.c_str(), -1, &statement, nullptr);
    if (result != SQLITE_OK) fail(result);
    if (statement == nullptr) fail(result);  // a text holding no statement
    // With 256 held a 257th is still added, and the next new text then finalizes all 257. A text
    // that does not compile never gets here and costs the cache nothing.
    if (statements_.size() > statementCacheLimit) {
        for (auto& entry : statements_) sqlite3_finalize(entry.second);
        statements_.clear();
    }
    statements_.emplace(sql, statement);
    return statement;
}

// The count is checked up front because SQLite reads an unbound placeholder as NULL: two
// placeholders with one value would run and quietly match the wrong rows.
void SQLiteDatabase::bind(const std::vector<SQLiteValue>& values, sqlite3_stmt* statement) {
    const int expected = sqlite3_bind_parameter_count(statement);
    if (static_cast<std::size_t>(expected) != values.size()) {
        throw LibraryError::invalidArgument("SQL expects " + std::to_string(expected) +
                                            " parameters, " + std::to_string(values.size()) +
                                            " given");
    }
    int index = 1;
    for (const SQLiteValue& value : values) {
        int result = SQLITE_OK;
        if (const auto* i = std::get_if<std::int64_t>(&value.value)) {
            result = sqlite3_bind_int64(statement, index, *i);
        } else if (const auto* d = std::get_if<double>(&value.value)) {
            result = sqlite3_bind_double(statement, index, *d);
        } else if (const auto* s = std::get_if<std::string>(&value.value)) {
            // With its length: a text holding a NUL is stored whole, as it is read back.
            result = sqlite3_bind_text64(statement, index, s->data(), s->size(), sqliteTransient, SQLITE_UTF8);
        } else if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&value.value)) {
            // An empty vector's data pointer may be null, which sqlite3_bind_blob64 would take as
            // NULL.
            if (b->empty()) {
                result = sqlite3_bind_zeroblob(statement, index, 0);
            } else {
                result = sqlite3_bind_blob64(statement, index, b->data(), b->size(),
                                             sqliteTransient);
            }
        } else {
            result = sqlite3_bind_null(statement, index);
        }
        if (result != SQLITE_OK) fail(result);
        ++index;
    }
}

void SQLiteDatabase::forEachRow(const std::string& sql, const std::vector<SQLiteValue>& values,
                                const std::function<void(const SQLiteRow&)>& onRow) {
    requireOpen();
    // Statements are shared by their text: running the same SQL from inside onRow would fetch the
    // one this loop is still stepping.
    sqlite3_stmt* statement = prepared(sql);
    // Set up before bind, so that a binding that fails halfway leaves no values behind in the
    // cached statement.
    StatementReset reset{statement};
    bind(values, statement);
    const SQLiteRow row(statement);
    for (;;) {
        const int result = sqlite3_step(statement);
        if (result == SQLITE_ROW) {
            onRow(row);
            continue;
        }
        if (result == SQLITE_DONE) return;
        fail(result);
    }
}

// The count is SQLite's for the connection's latest INSERT, UPDATE or DELETE. Other statements
// leave it alone: a SELECT run after an update of 3 rows returns 3.
std::int64_t SQLiteDatabase::run(const std::string& sql, const std::vector<SQLiteValue>& values) {
    requireOpen();
    sqlite3_stmt* statement = prepared(sql);
    StatementReset reset{statement};
    bind(values, statement);
    for (;;) {
        const int result = sqlite3_step(statement);
        if (result == SQLITE_ROW) continue;
        if (result == SQLITE_DONE) return sqlite3_changes64(handle_);
        fail(result);
    }
}

std::int64_t SQLiteDatabase::scalarInt(const std::string& sql,
                                       const std::vector<SQLiteValue>& values) {
    std::optional<std::int64_t> first;
    forEachRow(sql, values, [&](const SQLiteRow& row) {
        // Later rows are still stepped, only not kept. An answer of 0 may also be a stored 0 or a
        // NULL.
        if (!first) first = row.int64(0);
    });
    return first.value_or(0);
}

void SQLiteDatabase::execute(const std::string& script) {
    requireOpen();
    const int result = sqlite3_exec(handle_, script.c_str(), nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) fail(result);
}

// Lives on the stack of its runInterruptible call and points to the check of the run around it.
// `stopped` records whose shouldStop answered true, which decides the run that returns false.
struct SQLiteDatabase::InterruptCheck {
    const std::function<bool()>* shouldStop;
    InterruptCheck* outer;
    bool stopped = false;
};

void SQLiteDatabase::installInterruptChecks(InterruptCheck* innermost) {
    interruptCheck_ = innermost;
    // A connection has one progress handler, so installing a check replaces the one before. The
    // end of the outermost run passes null, which removes it.
    if (!innermost) {
        sqlite3_progress_handler(handle_, 0, nullptr, nullptr);
        return;
    }
    // A body run inside another's answers to both: the read stopped by its reader while it
    // walks an index on its own budget stops then too.
    sqlite3_progress_handler(
        handle_, kInstructionsPerInterruptCheck,
        [](void* context) -> int {
            // Asked from the innermost run outwards, and the first to answer true ends the walk.
            // Where both would stop, the inner run takes the stop and the outer is asked again at
            // a later check.
            for (auto* c = static_cast<InterruptCheck*>(context); c; c = c->outer)
                if ((*c->shouldStop)()) {
                    c->stopped = true;
                    return 1;
                }
            return 0;
        },
        innermost);
}

bool SQLiteDatabase::runInterruptible(const std::function<bool()>& shouldStop,
                                      const std::function<void()>& body) {
    requireOpen();
    InterruptCheck check{&shouldStop, interruptCheck_};
    installInterruptChecks(&check);
    try {
        body();
    } catch (const LibraryError& error) {
        // Put back before anything else on each way out: the handler points at `check`, which is
        // gone once this call returns.
        installInterruptChecks(check.outer);
        // Only a stop this run's own check asked for ends here; one an enclosing run's check
        // asked for goes on up to that run.
        if (check.stopped && error.kind() == LibraryError::Kind::sqlite &&
            (error.code() & 0xFF) == SQLITE_INTERRUPT)
            return false;
        throw;
    } catch (...) {
        installInterruptChecks(check.outer);
        throw;
    }
    installInterruptChecks(check.outer);
    return true;
}

void SQLiteDatabase::close() noexcept {
    if (handle_ == nullptr) return;
    // Statements go first, as a connection with unfinalized ones stays half open after
    // sqlite3_close_v2. The null handle then makes a second close return at once and requireOpen
    // throw.
    for (auto& entry : statements_) sqlite3_finalize(entry.second);
    statements_.clear();
    sqlite3_close_v2(handle_);
    handle_ = nullptr;
}

std::string SQLiteDatabase::readOwnFile(sqlite3* handle, std::int64_t offset, std::size_t bytes) {
    sqlite3_file* file = nullptr;
    // The file object stays SQLite's, so it is read but not closed here. A null pMethods means no
    // file is open behind it.
    if (handle == nullptr || sqlite3_file_control(handle, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr)
        return {};
    sqlite3_int64 size = 0;
    if (file->pMethods->xFileSize(file, &size) != SQLITE_OK || offset < 0 || offset >= size) return {};
    // Cut to what the file holds: 16 bytes asked at offset 96 of a 100-byte file give 4.
    std::string read(static_cast<std::size_t>(std::min<sqlite3_int64>(static_cast<sqlite3_int64>(bytes), size - offset)),
                     '\0');
    const int result = file->pMethods->xRead(file, read.data(), static_cast<int>(read.size()), offset);
    // A file cut short since its size was asked reads as zeros past its end.
    if (result != SQLITE_OK && result != SQLITE_IOERR_SHORT_READ) return {};
    return read;
}

std::optional<SQLiteDatabase::LogState> SQLiteDatabase::logState(sqlite3* handle) {
    // The log's shared index (its format is SQLite's documented wal-index): two copies of its
    // 48-byte header, whose fifth word counts the frames and whose ninth and tenth are the log's
    // salt, then the fold's record, whose first word counts the frames copied into the file and
    // whose ninth the frames a fold set out to copy.
    constexpr int kHeaderWords = 12;
    constexpr int kFramesWord = 4;
    constexpr int kSaltWord = 8;
    // Past the two 12-word header copies. The second copy's frame count is word 12 + 4 = 16, and
    // the attempted count is word 24 + 8 = 32.
    constexpr int kFoldRecordWord = 24;
    constexpr int kAttemptedWord = 8;
    sqlite3_file* file = nullptr;
    if (handle == nullptr || sqlite3_file_control(handle, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr || file->pMethods->iVersion < 2 || file->pMethods->xShmMap == nullptr)
        return std::nullopt;
    void volatile* region = nullptr;
    // Mapped already by the connection's own log: asked without making or growing anything.
    if (file->pMethods->xShmMap(file, 0, 32768, 0, &region) != SQLITE_OK || region == nullptr) return std::nullopt;
    const auto* words = static_cast<const volatile std::uint32_t*>(region);
    // A writer changes the header while it is read here: the two copies then differ, and a few
    // more reads find them alike again.
    LogState state;
    for (int attempt = 0; attempt < 100; ++attempt) {
        state.frames = words[kFramesWord];
        state.salt[0] = words[kSaltWord];
        state.salt[1] = words[kSaltWord + 1];
        if (words[kHeaderWords + kFramesWord] == state.frames && words[kHeaderWords + kSaltWord] == state.salt[0] &&
            words[kHeaderWords + kSaltWord + 1] == state.salt[1])
            break;
    }
    // The fold's record has no second copy to compare with and is read after the header, so it may
    // be a moment newer than `frames`.
    state.folded = words[kFoldRecordWord];
    state.attempted = words[kFoldRecordWord + kAttemptedWord];
    return state;
}

// The connection's latest insert, so it has to be asked before another one runs; 0 where there was
// none.
std::int64_t SQLiteDatabase::lastInsertRowID() const {
    requireOpen();
    return sqlite3_last_insert_rowid(handle_);
}

}  // namespace kova
