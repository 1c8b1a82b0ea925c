#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "library/LibraryDate.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kova {

// One bound parameter. Texts are bound whole, with their length, a NUL in them included; an empty
// blob is bound as a zero-length blob, never as NULL.
struct SQLiteValue {
    struct Null {
        friend bool operator==(Null, Null) { return true; }
    };
    std::variant<std::int64_t, double, std::string, std::vector<std::uint8_t>, Null> value;

    static SQLiteValue integer(std::int64_t v) { return {v}; }
    static SQLiteValue real(double v) { return {v}; }
    static SQLiteValue text(std::string v) { return {std::move(v)}; }
    static SQLiteValue blob(std::vector<std::uint8_t> v) { return {std::move(v)}; }
    static SQLiteValue null() { return {Null{}}; }
    // A moment as the library stores it.
    static SQLiteValue date(LibraryDate d) { return {d.secondsSinceReference}; }

    friend bool operator==(const SQLiteValue&, const SQLiteValue&) = default;
};

// The current row of a statement being stepped; valid only inside the row mapping of
// SQLiteDatabase::query. Columns are 0-based.
class SQLiteRow {
public:
    explicit SQLiteRow(sqlite3_stmt* statement) : statement_(statement) {}

    std::int64_t int64(int column) const;
    bool boolean(int column) const;
    double real(int column) const;
    std::string string(int column) const;
    std::optional<std::string> optionalString(int column) const;
    std::optional<std::int64_t> optionalInt64(int column) const;
    std::optional<double> optionalDouble(int column) const;
    LibraryDate date(int column) const;
    std::optional<LibraryDate> optionalDate(int column) const;
    std::optional<std::vector<std::uint8_t>> optionalData(int column) const;
    bool isNull(int column) const;
    int columnCount() const;
    // The column's value as stored, of whichever type, to bind again as a parameter.
    SQLiteValue value(int column) const;

private:
    sqlite3_stmt* statement_;
};

// Design: a thin wrapper over one SQLite connection with a statement cache keyed by SQL text.
// It has no lock of its own: the LibraryStore that owns it serialises every call under its
// store lock, so no cached statement is ever stepped by two callers at once.
class SQLiteDatabase {
public:
    // How long a statement waits for another connection's lock before it fails as busy.
    static constexpr int busyTimeoutMs = 5000;
    // Opened read-write, create, full mutex; extended result codes; busy timeout busyTimeoutMs.
    // ":memory:" opens a private in-memory database, "" a private temporary one.
    explicit SQLiteDatabase(const std::string& path);
    // Opened read-only: nothing is written to the file, and its close never folds the log into it.
    // `fileAlone` reads the file as it stands and nothing beside it: no lock, no log, no shared
    // memory, and none is made beside it, where a read-only connection to a file kept with a
    // write-ahead log otherwise makes both.
    struct ReadOnly {
        bool fileAlone = false;
    };
    SQLiteDatabase(const std::string& path, ReadOnly options);
    ~SQLiteDatabase();
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    // More than this many cached statements and the next new text empties the cache first.
    static constexpr std::size_t statementCacheLimit = 256;

    // Runs `sql` and maps every result row; every row is read even where one is kept.
    template <class Map>
    auto query(const std::string& sql, const std::vector<SQLiteValue>& values, Map&& map)
        -> std::vector<std::invoke_result_t<Map&, const SQLiteRow&>> {
        std::vector<std::invoke_result_t<Map&, const SQLiteRow&>> rows;
        forEachRow(sql, values, [&](const SQLiteRow& row) { rows.push_back(map(row)); });
        return rows;
    }
    // The row loop behind query: `onRow` sees each row while it is current.
    void forEachRow(const std::string& sql, const std::vector<SQLiteValue>& values,
                    const std::function<void(const SQLiteRow&)>& onRow);
    // Steps the statement to its end, ignoring rows; returns sqlite3_changes.
    std::int64_t run(const std::string& sql, const std::vector<SQLiteValue>& values = {});
    // Column 0 of the first row as an integer, or 0 without a row.
    std::int64_t scalarInt(const std::string& sql, const std::vector<SQLiteValue>& values = {});
    // sqlite3_exec of a script of several statements; no parameters, no cache.
    void execute(const std::string& script);
    // Runs `body`, asking `shouldStop` every kInstructionsPerInterruptCheck virtual-machine
    // instructions (a few microseconds apart) and interrupting the statement being stepped once it
    // answers true.
    // Returns false when it was stopped so (the interrupted statement's error is swallowed),
    // true when `body` finished; other errors propagate. Runs nest: inside another run's body the
    // enclosing run's `shouldStop` is asked too, and a stop it asks for ends both bodies (the
    // inner run lets the interruption through to the outer, which returns false).
    bool runInterruptible(const std::function<bool()>& shouldStop, const std::function<void()>& body);
    static constexpr int kInstructionsPerInterruptCheck = 200;
    // Finalizes every cached statement and closes; harmless when already closed.
    void close() noexcept;

    bool isOpen() const { return handle_ != nullptr; }
    std::int64_t lastInsertRowID() const;
    std::size_t cachedStatementCount() const { return statements_.size(); }
    // For tests and diagnostics that need SQLite directly (tracing, raw checks).
    sqlite3* rawHandle() const { return handle_; }

    // The file's own bytes, up to `bytes` of them from `offset` (fewer where it ends sooner), read
    // through the descriptor SQLite holds: closing another descriptor of the file would let go of
    // every lock the process holds on it, SQLite's among them. Empty for a database without a file.
    static std::string readOwnFile(sqlite3* handle, std::int64_t offset, std::size_t bytes);
    // The file's write-ahead log as its shared index tells it, whichever connection wrote or folded
    // it: `salt` changes each time a writer starts the log over (its first word counts up, its
    // second is drawn at random), which no fold or commit does otherwise, so a state of one log is
    // never taken for the state of another; `frames` is how many frames it holds, `folded` how
    // many of them were copied into the file and `attempted` how many a fold set out to copy (both
    // go back to 0 when the log starts over). Only for a connection that keeps its file with a
    // write-ahead log: asked of another, its shared memory would be made.
    struct LogState {
        std::uint32_t salt[2] = {0, 0};
        std::uint32_t frames = 0;
        std::uint32_t folded = 0;
        std::uint32_t attempted = 0;
        friend bool operator==(const LogState&, const LogState&) = default;
    };
    static std::optional<LogState> logState(sqlite3* handle);

    // 0 when no transaction is open, 1 while the store's outermost transaction runs. Only the
    // store's transaction and migration code changes it.
    int transactionDepth = 0;

private:
    SQLiteDatabase(const std::string& path, int flags);
    sqlite3_stmt* prepared(const std::string& sql);
    void bind(const std::vector<SQLiteValue>& values, sqlite3_stmt* statement);
    void requireOpen() const;
    [[noreturn]] void fail(int code) const;

    struct InterruptCheck;
    void installInterruptChecks(InterruptCheck* innermost);

    sqlite3* handle_ = nullptr;
    // The innermost runInterruptible's check while one runs, each linked to the one around it.
    InterruptCheck* interruptCheck_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace kova
