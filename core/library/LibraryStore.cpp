#include "library/LibraryStore.h"
#include "library/TrackIDBits.h"

#include "files/AsciiText.h"
#include "library/ImmediateTransaction.h"
#include "library/SQLiteFileRead.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <set>
#include <system_error>

namespace kova {

namespace fs = std::filesystem;

namespace {

bool isDamage(const LibraryError& error) {
    if (error.kind() != LibraryError::Kind::sqlite) return false;
    const int primary = error.code() & 0xFF;
    return primary == 26 /* SQLITE_NOTADB */ || primary == 11 /* SQLITE_CORRUPT */;
}

// Corruption inside a database file, as opposed to a file that is no database at all.
bool isCorruption(const LibraryError& error) {
    return error.kind() == LibraryError::Kind::sqlite && (error.code() & 0xFF) == 11;
}

bool integrityIsOK(SQLiteDatabase& db) {
    const auto answers =
        db.query("PRAGMA integrity_check", {}, [](const SQLiteRow& row) { return row.string(0); });
    return answers.size() == 1 && answers.front() == "ok";
}

// Whether the write-ahead log beside the database `path` holds anything.
bool logHoldsBytes(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::lstat((path + "-wal").c_str(), &info) == 0 && info.st_size > 0;
}

// Rebuilds every explicit index of a file whose index pages are too damaged for REINDEX, which
// must read the old pages to free them. The indexes are unlinked from the schema without being
// read, created again from their tables, and VACUUM then drops the unlinked pages. Table rows
// are only read: a damaged table page fails the rebuild instead of losing rows.
void rebuildIndexes(std::unique_ptr<SQLiteDatabase>& db, const std::string& path) {
    const auto indexes = db->query(
        "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL", {},
        [](const SQLiteRow& row) { return std::pair(row.string(0), row.string(1)); });
    db->execute("PRAGMA writable_schema = ON");
    inImmediateTransaction(*db, [](SQLiteDatabase& d) {
        d.run("DELETE FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
    });
    // The connection's schema was read before the change; a new one reads the new schema.
    db->close();
    db = std::make_unique<SQLiteDatabase>(path);
    inImmediateTransaction(*db, [&](SQLiteDatabase& d) {
        for (const auto& index : indexes) d.execute(index.second);
    });
    db->execute("VACUUM");
}

// Whether the damage the integrity check reports lies in indexes alone, so that rebuilding them
// from their tables loses nothing. Every table must read whole without an error, no index may
// hold more entries than its table has rows (what a table page emptied or cut off from its
// tree leaves behind: the rebuild would silently drop those rows with the stale entries), and
// no message may name a table's root page or anything but pages and indexes.
bool damageIsInIndexesAlone(SQLiteDatabase& db) {
    struct Index {
        std::string name;
        std::string table;
    };
    std::vector<Index> indexes;
    std::vector<std::string> tables;
    std::set<std::int64_t> tableRoots;
    std::set<std::string> indexNames;
    db.forEachRow("SELECT type, name, tbl_name, rootpage FROM sqlite_master WHERE type IN ('index', 'table')", {},
                  [&](const SQLiteRow& row) {
                      if (row.string(0) == "index") {
                          indexes.push_back({row.string(1), row.string(2)});
                          indexNames.insert(row.string(1));
                      } else if (row.int64(3) > 0) {
                          tables.push_back(row.string(1));
                          tableRoots.insert(row.int64(3));
                      }
                  });
    tableRoots.insert(1);  // the schema table itself
    // A check that cannot run at all (an index root it cannot read) leaves the tables' own
    // reading below to decide.
    std::vector<std::string> answers;
    try {
        answers = db.query("PRAGMA integrity_check(100000)", {}, [](const SQLiteRow& row) { return row.string(0); });
    } catch (const LibraryError& error) {
        if (!isCorruption(error)) throw;
    }
    for (const std::string& answer : answers) {
        std::size_t start = 0;
        while (start <= answer.size()) {
            std::size_t end = answer.find('\n', start);
            if (end == std::string::npos) end = answer.size();
            const std::string line = answer.substr(start, end - start);
            start = end + 1;
            if (line.empty() || line == "ok" || line.rfind("*** in database", 0) == 0) continue;
            if (line.find("never used") != std::string::npos) continue;
            const std::size_t at = line.rfind("index ");
            if (at != std::string::npos && indexNames.count(line.substr(at + 6)) > 0) continue;
            std::size_t number = std::string::npos;
            for (const char* prefix : {"On tree page ", "Tree ", "Page "})
                if (line.rfind(prefix, 0) == 0) number = std::strlen(prefix);
            if (number == std::string::npos) return false;
            if (tableRoots.count(std::strtoll(line.c_str() + number, nullptr, 10)) > 0) return false;
        }
    }
    std::map<std::string, std::int64_t> rows;
    for (const std::string& table : tables) {
        try {
            rows[table] = db.scalarInt("SELECT count(*) FROM \"" + table + "\" NOT INDEXED");
        } catch (const LibraryError&) {
            return false;  // a table page that cannot be read
        }
    }
    for (const Index& index : indexes) {
        const auto count = rows.find(index.table);
        if (count == rows.end()) continue;
        try {
            const std::int64_t entries = db.scalarInt("SELECT count(*) FROM \"" + index.table + "\" INDEXED BY \"" +
                                                      index.name + "\"");
            if (entries > count->second) return false;
        } catch (const LibraryError&) {
            // An index too damaged to count, or one a query cannot name (the automatic index of
            // a key), says nothing about its table.
        }
    }
    return true;
}

bool isWriteFailure(const LibraryError& error) {
    if (error.kind() == LibraryError::Kind::io) return true;
    if (error.kind() != LibraryError::Kind::sqlite) return false;
    const int primary = error.code() & 0xFF;
    return primary == 13 /* SQLITE_FULL */ || primary == 10 /* SQLITE_IOERR */ || primary == 8 /* SQLITE_READONLY */ ||
           primary == 14 /* SQLITE_CANTOPEN */;
}

// What a file's type is called in a sentence, for one that cannot be a library.
const char* notAFileText(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "something other than a file";
}

LibraryError openRefused(const fs::path& path, const std::string& reason) {
    return LibraryError::io("cannot open the library " + path.string() + ": " + reason);
}

// SQLite's side files of a library file: its journal, write-ahead log and shared memory, named
// after it. SQLite opens them by name, and a link, a named pipe or a folder there stops it with a
// bare "unable to open" or has it write or wait elsewhere; only a regular file or a name not yet
// taken is one. `path` is the library as named, for the message.
void checkSideFiles(const fs::path& path, const fs::path& file) {
    for (const char* suffix : {"-shm", "-wal", "-journal"}) {
        const std::string side = file.string() + suffix;
        struct stat info {};
        if (::lstat(side.c_str(), &info) != 0) {
            if (errno == ENOENT) continue;
            throw openRefused(path, "its side file " + side + " cannot be read: " + std::strerror(errno));
        }
        if (S_ISREG(info.st_mode)) continue;
        const char* kind = S_ISLNK(info.st_mode) ? "a link" : notAFileText(info.st_mode);
        throw openRefused(path, "its side file " + side + " is " + kind + ", not a file");
    }
}

// The file SQLite is given for a library path. SQLite follows symbolic links itself and keeps
// its journal, write-ahead log and shared memory beside the end of the chain, so that end is
// decided here, before SQLite sees it: a regular file, or a name not yet taken in an existing
// folder (SQLite creates it), with side files that are regular files or not there. Any other end
// (a device, a named pipe, a socket, a folder, links that loop or lead into a missing folder)
// would be read as a database, written, or given companions beside it: it is refused with the
// reason, and nothing there is touched.
fs::path libraryFile(const fs::path& path) {
    const auto refuse = [&](const std::string& reason) { return openRefused(path, reason); };
    fs::path file = path;
    for (int step = 0; step < 40; ++step) {
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0) {
            if (errno != ENOENT) throw refuse(std::strerror(errno));
            struct stat folder {};
            const fs::path parent = file.parent_path();
            if (::stat(parent.empty() ? "." : parent.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode)) {
                checkSideFiles(path, file);
                return file;
            }
            throw refuse("it is a link into a folder that does not exist");
        }
        if (S_ISREG(info.st_mode)) {
            checkSideFiles(path, file);
            return file;
        }
        if (!S_ISLNK(info.st_mode))
            throw refuse(std::string(step == 0 ? "it is " : "it is a link to ") + notAFileText(info.st_mode) +
                         ", not a file");
        std::error_code ec;
        const fs::path target = fs::read_symlink(file, ec);
        if (ec) throw refuse(ec.message());
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    throw refuse("it is a link that leads back to itself");
}

}  // namespace

void LibraryStore::backupDatabase(SQLiteDatabase& from, const std::string& to) {
    SQLiteDatabase target(to);
    sqlite3* handle = target.rawHandle();
    sqlite3_backup* backup = sqlite3_backup_init(handle, "main", from.rawHandle(), "main");
    if (backup == nullptr) throw LibraryError::sqlite(sqlite3_extended_errcode(handle), sqlite3_errmsg(handle));
    const int stepped = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (stepped != SQLITE_DONE) {
        const int code = finished != SQLITE_OK ? sqlite3_extended_errcode(handle) : stepped;
        throw LibraryError::sqlite(code, finished != SQLITE_OK ? sqlite3_errmsg(handle) : sqlite3_errstr(stepped));
    }
    if (finished != SQLITE_OK) throw LibraryError::sqlite(sqlite3_extended_errcode(handle), sqlite3_errmsg(handle));
}

namespace {

// The device and inode of whatever is at `path`, not following a link; none when nothing is.
std::optional<std::pair<std::uint64_t, std::uint64_t>> entryIdentity(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>(info.st_dev, info.st_ino);
}

// Whether anything, even a dangling link, is at `path`.
bool entryExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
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

// The two texts a search function is given; none, with the function's result set, where either
// is NULL (the result NULL, as LIKE's) or SQLite could not give it (out of memory, an error).
std::optional<std::pair<std::string_view, std::string_view>> searchArguments(sqlite3_context* context,
                                                                             sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL || sqlite3_value_type(arguments[1]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return std::nullopt;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
    const auto textBytes = static_cast<std::size_t>(sqlite3_value_bytes(arguments[0]));
    const auto* term = reinterpret_cast<const char*>(sqlite3_value_text(arguments[1]));
    const auto termBytes = static_cast<std::size_t>(sqlite3_value_bytes(arguments[1]));
    if ((text == nullptr && textBytes > 0) || (term == nullptr && termBytes > 0)) {
        sqlite3_result_error_nomem(context);
        return std::nullopt;
    }
    return std::pair{std::string_view(text == nullptr ? "" : text, textBytes),
                     std::string_view(term == nullptr ? "" : term, termBytes)};
}

bool holdsBytes(std::string_view text, std::string_view term) {
    return term.empty() ||
           (text.size() >= term.size() && ::memmem(text.data(), text.size(), term.data(), term.size()) != nullptr);
}

// contains_folded(text, term): 1 when `term` occurs in `text`, byte for byte; NULL when either
// is NULL. On folded text it answers exactly what `text LIKE '%term%'` answers: folded text and
// terms hold no upper-case ASCII for LIKE to fold, neither holds a NUL (folding makes it a
// space), and an occurrence of valid UTF-8 inside valid UTF-8 starts and ends on character
// boundaries. It costs a fraction of LIKE's character-by-character matching, which
// dominates a search's pass over the library.
void containsFolded(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (const auto texts = searchArguments(context, arguments))
        sqlite3_result_int(context, holdsBytes(texts->first, texts->second) ? 1 : 0);
}

// contains_every_folded(text, terms): 1 when every one of `terms`, folded search terms joined by
// single spaces (no term holds one), occurs in `text` as contains_folded finds it; NULL when
// either is NULL. A search of many terms is tested so in one condition.
void containsEveryFolded(sqlite3_context* context, int, sqlite3_value** arguments) {
    const auto texts = searchArguments(context, arguments);
    if (!texts) return;
    const auto [text, terms] = *texts;
    bool found = true;
    for (std::size_t at = 0; found && at < terms.size();) {
        const std::size_t end = std::min(terms.find(' ', at), terms.size());
        found = holdsBytes(text, terms.substr(at, end - at));
        at = end + 1;
    }
    sqlite3_result_int(context, found ? 1 : 0);
}

// in_id_set(set, id): 1 when bit `id` of the blob `set` is set (bit k of byte k / 8 stands for
// id k), else 0: a walk down an order index tests each track against the search's matches so.
void inIDSet(sqlite3_context* context, int, sqlite3_value** arguments) {
    const auto* bits = static_cast<const unsigned char*>(sqlite3_value_blob(arguments[0]));
    const auto bytes = static_cast<sqlite3_int64>(sqlite3_value_bytes(arguments[0]));
    const sqlite3_int64 id = sqlite3_value_int64(arguments[1]);
    const bool member = bits != nullptr && id >= 0 && (id >> 3) < bytes && ((bits[id >> 3] >> (id & 7)) & 1) != 0;
    sqlite3_result_int(context, member ? 1 : 0);
}

// The search index's tokenizer: SQLite's trigram tokenizer, which also takes a query's prefix of
// one or two characters as a token of its own. The index is fed every track's text followed by
// two spaces, so every character of the text starts a run of three; a term of one or two
// characters, which never holds a space, then occurs in a text exactly when a run of that text
// starts with it, which the index answers as a prefix query ("e"*) from its prefix entries. The
// trigram tokenizer alone gives such a query no token, and so no match at all.
struct TrigramBase {
    fts5_tokenizer methods{};
    void* context = nullptr;
};

struct PrefixTrigram {
    TrigramBase* base = nullptr;
    Fts5Tokenizer* inner = nullptr;
};

int createPrefixTrigram(void* context, const char** arguments, int count, Fts5Tokenizer** out) {
    auto* base = static_cast<TrigramBase*>(context);
    auto* self = new (std::nothrow) PrefixTrigram{base, nullptr};
    if (self == nullptr) return SQLITE_NOMEM;
    const int created = base->methods.xCreate(base->context, arguments, count, &self->inner);
    if (created != SQLITE_OK) {
        delete self;
        return created;
    }
    *out = reinterpret_cast<Fts5Tokenizer*>(self);
    return SQLITE_OK;
}

void deletePrefixTrigram(Fts5Tokenizer* tokenizer) {
    auto* self = reinterpret_cast<PrefixTrigram*>(tokenizer);
    self->base->methods.xDelete(self->inner);
    delete self;
}

int tokenizePrefixTrigram(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int bytes,
                          int (*token)(void*, int, const char*, int, int, int)) {
    auto* self = reinterpret_cast<PrefixTrigram*>(tokenizer);
    if ((flags & FTS5_TOKENIZE_PREFIX) != 0 && bytes > 0) {
        int characters = 0;
        for (int i = 0; i < bytes; ++i)
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++characters;
        // The index is case-sensitive (it is fed folded text), so the prefix is taken as it is.
        if (characters < 3) return token(context, 0, text, bytes, 0, bytes);
    }
    return self->base->methods.xTokenize(self->inner, context, flags, text, bytes, token);
}

// Registers the tokenizer above as "prefix_trigram" on one connection; every connection that
// reads or writes the tracks needs it, as the index's triggers run on every write of a track.
void registerPrefixTrigram(sqlite3* handle) {
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    if (api == nullptr || api->iVersion < 2)
        throw LibraryError::sqlite(1, "SQLite's full-text search is missing");
    auto* base = new TrigramBase;
    const int found = api->xFindTokenizer(api, "trigram", &base->context, &base->methods);
    if (found != SQLITE_OK) {
        delete base;
        throw LibraryError::sqlite(found, "SQLite's trigram tokenizer is missing");
    }
    fts5_tokenizer methods{createPrefixTrigram, deletePrefixTrigram, tokenizePrefixTrigram};
    const int registered = api->xCreateTokenizer(api, "prefix_trigram", base, &methods, [](void* context) {
        delete static_cast<TrigramBase*>(context);
    });
    if (registered != SQLITE_OK) {
        delete base;
        throw LibraryError::sqlite(registered, "cannot register the search index's tokenizer");
    }
}

}  // namespace

// ---- Lifecycle --------------------------------------------------------------------------------

LibraryStore::LibraryStore(const fs::path& url) : LibraryStore(url, std::nullopt) {}

LibraryStore::LibraryStore(const fs::path& fileURL, std::optional<std::int64_t> migrationLimit)
    : LibraryStore(fileURL, migrationLimit, MigrationProgress{}) {}

LibraryStore::LibraryStore(const fs::path& fileURL, std::optional<std::int64_t> migrationLimit,
                           MigrationProgress progress)
    : migrationProgress_(std::move(progress)) {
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

LibraryStore::LibraryStore(const fs::path& fileURL, InBackground options)
    : migrationProgress_(std::move(options.progress)) {
    // Set before any operation can ask for it, and not written again by the open.
    url_ = fileURL;
    opening_.store(true, std::memory_order_release);
    opener_ = std::thread([this, fileURL, gate = std::move(options.gate)] {
        std::exception_ptr failure;
        try {
            if (gate) gate();
            // Quit while held: nothing is read, nothing is written.
            if (abandoned_.load(std::memory_order_acquire)) throw LibraryError::cancelled();
            openWithRecovery(fileURL, std::nullopt);
        } catch (...) {
            try {
                rethrowAsLibraryError();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        std::vector<std::function<void()>> then;
        {
            std::lock_guard guard(openLock_);
            if (abandoned_.load(std::memory_order_acquire)) {
                // Told to nobody: the application is going, and whoever waited has failed already.
                openError_ = std::make_exception_ptr(LibraryError::cancelled());
                opening_.store(false, std::memory_order_release);
                whenOpened_.clear();
                openEnded_.notify_all();
                return;
            }
            openError_ = failure;
            opening_.store(false, std::memory_order_release);
            then.swap(whenOpened_);
        }
        openEnded_.notify_all();
        // Every screen that listed the library while it was being checked reads it again.
        hub_->notifyChange();
        for (const auto& callback : then) callback();
    });
}

namespace {
thread_local bool neverWait = false;
// Operations this thread runs on the store's connection, and reads on a side connection, nested.
thread_local int onStoreConnection = 0;
thread_local int onSideConnectionDepth = 0;
// Set while this thread asks for a whole listing (a query without a limit).
thread_local int readingWholeListing = 0;

// Counts the calling thread into `depth` while it lives.
struct Depth {
    int& depth;
    explicit Depth(int& depth) : depth(depth) { ++depth; }
    ~Depth() { --depth; }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;
};
}  // namespace

void LibraryStore::neverWaitOnThisThread() { neverWait = true; }

LibraryStore::TellAfter::~TellAfter() {
    if (onStoreConnection == 0 && onSideConnectionDepth == 0) store.tellIncidents();
}

bool LibraryStore::onSideConnection() { return onSideConnectionDepth > 0; }

void LibraryStore::readWholeListing(const std::function<void(SQLiteDatabase&)>& body) {
    const Depth whole(readingWholeListing);
    readImpl(body);
}

void LibraryStore::awaitOpen(bool evenHere) const {
    std::unique_lock guard(openLock_);
    if (opening_.load(std::memory_order_acquire)) {
        if (abandoned_.load(std::memory_order_acquire)) throw LibraryError::cancelled();
        if (neverWait && !evenHere) throw LibraryError::stillChecking();
        openEnded_.wait(guard, [&] {
            return !opening_.load(std::memory_order_acquire) || abandoned_.load(std::memory_order_acquire);
        });
        if (opening_.load(std::memory_order_acquire)) throw LibraryError::cancelled();
    }
    if (openError_) std::rethrow_exception(openError_);
}

void LibraryStore::abandonOpen() {
    {
        std::lock_guard guard(openLock_);
        if (!opening_.load(std::memory_order_acquire)) return;
        // Read by the progress handler of the opening connection, which then interrupts it.
        abandoned_.store(true, std::memory_order_release);
    }
    openEnded_.notify_all();
}

std::shared_ptr<LibraryStore> LibraryStore::sharedInBackground(const fs::path& fileURL, InBackground options) {
    return std::shared_ptr<LibraryStore>(new LibraryStore(fileURL, std::move(options)), [](LibraryStore* store) {
        if (store->openAbandoned() && store->isOpening()) std::thread([store] { delete store; }).detach();
        else delete store;
    });
}

void LibraryStore::whenOpened(std::function<void()> then) {
    {
        std::lock_guard guard(openLock_);
        if (opening_.load(std::memory_order_acquire)) {
            whenOpened_.push_back(std::move(then));
            return;
        }
    }
    then();
}

std::optional<std::string> LibraryStore::openFailure() const {
    std::lock_guard guard(openLock_);
    if (opening_.load(std::memory_order_acquire) || !openError_) return std::nullopt;
    try {
        std::rethrow_exception(openError_);
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

LibraryStore::~LibraryStore() {
    if (opener_.joinable()) {
        // The last owner may let go on the opening thread itself, from a callback of its own.
        if (std::this_thread::get_id() == opener_.get_id()) opener_.detach();
        else opener_.join();
    }
    // What the listener would hear may be gone with its owner by now: the next start tells it.
    closeTelling(false);
    // Stopped by the close, but for a close that left an abandoned open to its thread.
    stopKeptWrites();
}

void LibraryStore::openWithRecovery(const fs::path& fileURL,
                                    std::optional<std::int64_t> migrationLimit) {
    migrationLimit_ = migrationLimit;
    const fs::path folder = fileURL.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) throw LibraryError::io("cannot create " + folder.string() + ": " + ec.message());
    }
    // A link's target is opened, repaired and set aside in its own folder; the link stays. That
    // folder is the user's: a file there that is no library is not read as one, set aside or
    // replaced.
    const fs::path file = libraryFile(fileURL);
    throughLink_ = file != fileURL;
    if (throughLink_ && !mayBeLibrary(file.string(), true)) {
        struct stat log {};
        if (::lstat((file.string() + "-wal").c_str(), &log) == 0 && log.st_size > 0)
            throw openRefused(fileURL, "it leads to " + file.string() +
                                           ", whose changes are in a write-ahead log beside it that only a connection "
                                           "beside it reads, so it cannot be told to be a KOVA DJ library; nothing "
                                           "was changed");
        throw openRefused(fileURL, "it leads to " + file.string() +
                                       ", which is not a KOVA DJ library; nothing was changed");
    }
    file_ = file;
    finishInterruptedReplacement(file);
    try {
        db_ = openConfigured(file.string(), true, migrationLimit);
        if (!url_) url_ = fileURL;
        takeWhatTheLastCloseLeft();
        return;
    } catch (const LibraryError& error) {
        if (!isDamage(error)) throw;
        if (isCorruption(error)) {
            const RepairOutcome repair = repairInPlace(file);
            if (repair.writeFailure)
                throw LibraryError::io("the damaged library could not be repaired (" + *repair.writeFailure +
                                       "); it was left as it was");
            if (repair.mended) {
                db_ = openConfigured(file.string(), true, migrationLimit);
                if (!url_) url_ = fileURL;
                noteRepair(repair);
                takeWhatTheLastCloseLeft();
                return;
            }
        }
    }
    const std::optional<fs::path> backup = startFreshLibrary(file.string(), migrationLimit);
    db_ = openConfigured(file.string(), true, migrationLimit);
    if (!url_) url_ = fileURL;
    std::lock_guard guard(outcomeLock_);
    recoveredFromCorruption_ = true;
    corruptBackupURL_ = backup;
}

LibraryStore::RepairOutcome LibraryStore::repairInPlace(const fs::path& fileURL, SQLiteDatabase* live) {
    // The repair works on a copy, so a file it cannot mend is set aside exactly as it was found.
    // The file's own log is folded into it first (a page-level copy that reads no b-tree), so the
    // repaired copy can replace the file alone; the log stays beside the file until then.
    const std::string path = fileURL.string();
    // A copy of what the running store's connection reads may hold pages the file has lost since
    // (a file cut short under it): what a repair cut short leaves of it is kept. One made from
    // the file as it stands holds nothing the file does not, under names of its own.
    const bool fromConnection = live != nullptr && !copyFileOverride_;
    const std::string copy = path + (fromConnection ? ".repair" : ".repair-file");
    const std::string salvage = path + (fromConnection ? ".salvage" : ".salvage-file");
    const auto removeCopy = [&] {
        std::error_code ignored;
        for (const std::string& base : {copy, salvage})
            for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(base + suffix, ignored);
    };
    RepairOutcome outcome;
    // The repaired file takes the damaged one's place with its permissions.
    const std::optional<std::uint32_t> mode = modeOf(path);
    try {
        std::error_code ec;
        // What an earlier repair or write-back left beside the file is kept, never taken for this
        // one's own files.
        setLeftoversAside(path);
        removeCopy();
        bool copied = false;
        if (live != nullptr) {
            // A running store's connection reads the most there is: its log, and the pages it
            // holds that the file may since have lost (a file cut short under it). Its close
            // then folds the log into the original, which is kept as it is found after that. A
            // copy step a test replaced copies the file instead.
            if (!copyFileOverride_) {
                try {
                    live->execute("PRAGMA writable_schema = ON;");
                    if (mode) makeFileWithMode(copy, *mode);
                    backupDatabase(*live, copy);
                    copied = true;
                } catch (const LibraryError& error) {
                    removeCopy();
                    if (isWriteFailure(error)) {
                        live->close();
                        outcome.writeFailure = error.what();
                        return outcome;
                    }
                }
            }
            live->close();
        }
        if (!copied) {
            bool folded = false;
            {
                SQLiteDatabase original(path);
                // A log SQLite reads nothing of (no log of this file: junk a copy cut short or
                // another program left) stays as it is found, to follow the file wherever it is
                // kept; the file's own log, once folded into it, goes with its last connection.
                int persist = 1;
                sqlite3_file_control(original.rawHandle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
                // A file cut short is refused whole while its header counts the pages it lost:
                // with the schema writable SQLite takes the pages that are there.
                original.execute("PRAGMA writable_schema = ON;");
                // "busy|frames in the log|frames folded"; -1 for both counts without a log.
                std::int64_t frames = 0;
                original.forEachRow("PRAGMA wal_checkpoint(FULL)", {}, [&](const SQLiteRow& row) {
                    folded = row.int64(0) == 0 && row.int64(2) >= row.int64(1);
                    frames = row.int64(1);
                });
                if (folded && frames > 0) original.forEachRow("PRAGMA wal_checkpoint(TRUNCATE)", {}, [](const SQLiteRow&) {});
                if ((folded && frames > 0) || !logHoldsBytes(path)) {
                    persist = 0;
                    sqlite3_file_control(original.rawHandle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
                }
            }
            if (!folded) return outcome;
            if (!copyFile(fileURL, copy, ec)) {
                // A copy that could not be written whole (a full disk) leaves no trace and the
                // original as it was; the damage is reported instead of starting an empty library.
                removeCopy();
                outcome.writeFailure = ec.message();
                return outcome;
            }
        }
        reached("copied");
        auto db = std::make_unique<SQLiteDatabase>(copy);
        bool lossless = false;
        try {
            lossless = damageIsInIndexesAlone(*db);
        } catch (const LibraryError& error) {
            if (!isCorruption(error) && !isDamage(error)) throw;
        }
        bool mended = false;
        try {
            db->execute("REINDEX");
            mended = integrityIsOK(*db);
        } catch (const LibraryError& error) {
            if (!isCorruption(error)) throw;
        }
        if (!mended) {
            try {
                rebuildIndexes(db, copy);
                mended = integrityIsOK(*db);
            } catch (const LibraryError& error) {
                if (!isDamage(error)) throw;
            }
        }
        db->close();
        std::string repaired = copy;
        if (!mended) {
            // Table pages that no read gets past (a file cut short, a page overwritten): the rows
            // still reached are copied into a new library, and the original kept beside it.
            if (mode) makeFileWithMode(salvage, *mode);
            if (!salvageRows(copy, salvage)) {
                removeCopy();
                return outcome;
            }
            repaired = salvage;
            lossless = false;
        }
        if (repaired == salvage) {
            // The new file holds what the copy gave; the original is still in its place.
            for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(copy + suffix, ec);
        }
        // Rows the rebuild could not reach are gone from the copy: the original is kept, byte for
        // byte, with its log, as the set-aside file, and the user is told rows may be missing. A
        // rebuild that lost nothing replaces it, its log (folded in already) with it.
        outcome.backup = putInPlace(
            path, repaired, Found{".corrupt-", !lossless, [lossless](const char*) { return lossless; }});
        removeCopy();
        outcome.mended = true;
        outcome.possibleLoss = !lossless;
        return outcome;
    } catch (const LibraryError& error) {
        removeCopy();
        if (isWriteFailure(error)) outcome.writeFailure = error.what();
        outcome.backup.reset();
        return outcome;
    } catch (const std::exception&) {
        removeCopy();
        return RepairOutcome{};
    }
}

bool LibraryStore::copyFile(const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (copyFileOverride_) return copyFileOverride_(from, to, ec);
    // Through SQLite's own file layer: the interface's connection may hold the file meanwhile.
    try {
        if (copyThroughSQLite(from, to)) return true;
        ec = std::make_error_code(std::errc::file_exists);
    } catch (const std::system_error& error) {
        ec = error.code();
    }
    return false;
}

void LibraryStore::noteRepair(const RepairOutcome& repair) {
    std::lock_guard guard(outcomeLock_);
    repairedFromCorruption_ = true;
    if (repair.possibleLoss) {
        repairMayHaveLostRows_ = true;
        corruptBackupURL_ = repair.backup;
    }
}

LibraryStore::Recovery LibraryStore::recoverFromCorruption() {
    // Called under the store lock by the outermost operation only, so no statement is running.
    if (!url_ || !db_ || !db_->isOpen()) return Recovery::none;
    // Damage read in a file put in the library's place is that file's own: the library the store
    // holds goes back there (the file found there is kept) instead of a repair of the other.
    // So is damage read in the store's file written over in place by another library.
    try {
        const bool inPlace = fileIsTheOpenOne() && fileChange() == FileChange::writtenOver;
        if (inPlace || !fileIsTheOpenOne()) {
            followFile(inPlace ? Follow::writtenOver : Follow::moved);
            return Recovery::repaired;
        }
    } catch (const LibraryError&) {
        return Recovery::none;
    }
    fs::path file;
    try {
        file = libraryFile(*url_);
    } catch (const LibraryError&) {
        return Recovery::none;  // the path leads elsewhere now: the open file is kept as it is
    }
    // A link pointed at another file since, or at one that is no database: not the store's to
    // mend. The file is the one the connection opened: its header is read through it.
    if (file != *file_ ||
        (throughLink_ && SQLiteDatabase::readOwnFile(db_->rawHandle(), 0, 16) != std::string("SQLite format 3\0", 16)))
        return Recovery::none;
    dropSideConnections();
    // The interface thread reads on while this runs, on a side connection it opens again: to the
    // damaged file that the repaired copy, or a fresh library, then replaces under its name. Such
    // a connection would read the file set aside for good, so the side connections go again once
    // the store's own is open on what is there now.
    struct DropAfter {
        LibraryStore& store;
        ~DropAfter() { store.dropSideConnections(); }
    } dropAfter{*this};
    const std::string path = file.string();
    {
        // The repair closes the store's connection, whose log and shared memory go with it: those
        // made meanwhile are no one's loss, and the interface reads on beside them.
        std::lock_guard outcome(outcomeLock_);
        walIdentity_.reset();
        shmIdentity_.reset();
    }
    try {
        const RepairOutcome repair = repairInPlace(file, db_.get());
        if (repair.mended) {
            db_ = openConfigured(path, true, migrationLimit_);
            noteRepair(repair);
            tell(repair.possibleLoss ? Incident{Incident::Kind::repairedWithLoss, repair.backup, {}}
                                     : Incident{Incident::Kind::repaired, std::nullopt, {}});
            return Recovery::repaired;
        }
        // A repair that could not be written keeps the file as it is, as before the failure.
        if (repair.writeFailure) throw LibraryError::io(*repair.writeFailure);
        const std::optional<fs::path> backup = startFreshLibrary(path, migrationLimit_);
        db_ = openConfigured(path, true, migrationLimit_);
        {
            std::lock_guard guard(outcomeLock_);
            recoveredFromCorruption_ = true;
            corruptBackupURL_ = backup;
        }
        tell(Incident{Incident::Kind::setAside, backup, {}});
        return Recovery::setAside;
    } catch (...) {
        // Neither worked: carry on with the file as it is, as before the failure.
        try {
            db_ = openConfigured(path, false, migrationLimit_);
        } catch (...) {
        }
        return Recovery::none;
    }
}

void LibraryStore::followFile(Follow why) {
    // Under the store lock, with no statement running: the connection still reads the library it
    // opened (an unlinked file stays readable while open), and a backup of it becomes the file.
    // Written over in place, the file it opened holds another library: the connection reads this
    // one from the pages it holds and its log, which the backup reads before the file. Its log
    // gone from the place, the connection still reads it through its own descriptor.
    const bool inPlace = why == Follow::writtenOver;
    const bool sidesOnly = why == Follow::sidesChanged;
    if (!db_ || !db_->isOpen() || (why == Follow::moved && fileIsTheOpenOne())) return;
    const std::string path = file_->string();
    const bool replaced = inPlace || (!sidesOnly && entryExists(path));
    const std::string staging = path + ".restore";
    std::error_code ec;
    const auto removeStaging = [&] {
        std::error_code ignored;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(staging + suffix, ignored);
    };
    const auto refuse = [&](const std::string& reason) {
        removeStaging();
        tell(Incident{Incident::Kind::notWrittenBack, std::nullopt, reason});
        const std::string what = sidesOnly ? "the write-ahead log of the library file " + path + " was removed or replaced"
                                           : "the library file " + path + " was " + (replaced ? "replaced" : "removed");
        return LibraryError::io(what + " while KOVA DJ was running and the library could not be written back: " +
                                reason);
    };
    // Through a link the place is in a folder of the user's own: a file put there that is no
    // library is theirs, not the store's to set aside.
    if (throughLink_ && replaced && !mayBeLibrary(path, false))
        throw refuse(path + " is not a KOVA DJ library; nothing was changed");
    // A staging file an earlier write-back or repair left is kept, never taken for this one's.
    setLeftoversAside(path);
    removeStaging();
    fs::create_directories(file_->parent_path(), ec);
    try {
        // Made with the open library's permissions before a byte of it is written: a private
        // library stays private in its new file.
        std::uint32_t mode = 0;
        {
            std::lock_guard guard(outcomeLock_);
            mode = fileModeSeen_;
        }
        if (mode != 0) makeFileWithMode(staging, mode);
        backupDatabase(*db_, staging);
    } catch (const LibraryError& error) {
        throw refuse(error.what());
    }
    // The log and shared memory left at the place are read by whatever opens a file there: the
    // store's own are let go (their content is in the copy), anything else is kept with the file
    // it belongs to.
    const auto isOurs = [&](const char* suffix) {
        std::optional<FileIdentity> ours;
        if (std::string_view(suffix) == "-wal") ours = walIdentity_;
        if (std::string_view(suffix) == "-shm") ours = shmIdentity_;
        const auto found = entryIdentity(path + suffix);
        return found && ours && FileIdentity{found->first, found->second} == *ours;
    };
    std::optional<fs::path> keptAt;
    try {
        keptAt = putInPlace(path, staging, Found{".replaced-", replaced, isOurs});
    } catch (const LibraryError& error) {
        throw refuse(error.what());
    }
    removeStaging();
    // Closed without removing a log or shared memory by name: those names are the new file's now.
    // Written over, the file it opened is the other library kept aside: the log is not folded
    // into it; nor into the file whose log was lost, which the copy has replaced.
    dropSideConnections();
    int persist = 1;
    sqlite3_file_control(db_->rawHandle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    if (inPlace || sidesOnly) sqlite3_db_config(db_->rawHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    db_->close();
    bool whole = true;
    try {
        // A page the connection no longer held came from the other library: the copy is checked.
        db_ = openConfigured(path, inPlace, migrationLimit_);
    } catch (const LibraryError& error) {
        if (!inPlace || !isDamage(error)) throw;
        db_ = openConfigured(path, false, migrationLimit_);
        whole = false;
    }
    dropSideConnections();
    tell(Incident{sidesOnly ? Incident::Kind::logWrittenBack : Incident::Kind::writtenBack, keptAt, {}});
    // Mended from what it still reads, and told as any damage is.
    if (!whole) recoverFromCorruption();
}

void LibraryStore::followFileAtClose() {
    // Under the store lock, with no statement running. SQLite folds no log into a file moved or
    // removed while open (and would fold a log into whatever took its place at the next open):
    // what the connection holds goes back to the place now, as the next write would put it.
    if (!db_ || !db_->isOpen() || !file_) return;
    if (!fileIsTheOpenOne()) followFile(Follow::moved);
    else if (!sidesAreTheOpenOnes()) followFile(Follow::sidesChanged);
    // The close folds the log into the file: not into another library written over this one, which
    // is kept aside as a write would keep it.
    else if (!fileLooksAsSeen() && fileChange() == FileChange::writtenOver) followFile(Follow::writtenOver);
}

void LibraryStore::tell(Incident incident) {
    std::lock_guard guard(outcomeLock_);
    untoldIncidents_.push_back(std::move(incident));
}

void LibraryStore::tellIncidents() {
    std::vector<Incident> incidents;
    std::function<void(const Incident&)> onIncident;
    {
        std::lock_guard guard(outcomeLock_);
        if (untoldIncidents_.empty()) return;
        incidents.swap(untoldIncidents_);
        onIncident = onIncident_;
    }
    if (!onIncident) return;
    for (const Incident& incident : incidents) {
        try {
            onIncident(incident);
        } catch (...) {
            // Telling is all this is for; the operation's own outcome stands.
        }
    }
}

namespace {

// The opening connection's handler while no migration reports its progress.
int stopOnceAbandoned(void* abandoned) {
    return static_cast<const std::atomic<bool>*>(abandoned)->load(std::memory_order_acquire) ? 1 : 0;
}

}  // namespace

std::unique_ptr<SQLiteDatabase> LibraryStore::openConfigured(const std::string& path,
                                                             bool checkIntegrity,
                                                             std::optional<std::int64_t> limit) {
    auto db = std::make_unique<SQLiteDatabase>(path);
    if (opening_.load(std::memory_order_acquire)) {
        // The check, the migration and a repair of an open in the background stop when the
        // application quits: the running statement fails as interrupted, its transaction rolls back.
        sqlite3_progress_handler(db->rawHandle(), 1000, stopOnceAbandoned, &abandoned_);
    }
    kept_.reset();
    try {
        // A library of a newer schema is refused before anything, even the journal mode, is
        // written to it: that file belongs to the newer build and must stay as it is.
        const std::int64_t found = db->scalarInt("PRAGMA user_version");
        if (found > schemaVersion) throw LibraryError::unsupportedSchema(found, schemaVersion);
        configure(*db, checkIntegrity);
        const std::int64_t version =
            migrate(*db, limit, migrationProgress_, opening_.load(std::memory_order_acquire) ? &abandoned_ : nullptr);
        trigramIndex_ = version >= 5;
        paddedSearchIndex_ = version >= 6;
        scopeIndexes_ = version >= 7;
        exactSearchIndex_ = version >= 8;
        tempoSearchIndex_ = version >= 9;
        playedIndex_ = version >= 10;
        titleSearchIndex_ = version >= 11;
        artistSearchIndex_ =
            version >= 11 && db->scalarInt("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND "
                                           "name = 'tracks_artist_search'") > 0;
        genreAlbumSearchIndexes_ = version >= 12;
        ruleListsInFile_ = version >= 13;
        scopeGenreIndexes_ = version >= 14;
        // Each row change this connection makes from here on, by table, so that an id list kept
        // between reads outlives the writes that cannot have touched what it read.
        kept_.reset();
        sqlite3_update_hook(
            db->rawHandle(),
            [](void* context, int, const char*, const char* table, sqlite3_int64 rowid) {
                static_cast<LibraryStore*>(context)->kept_.noteRowChange(table, rowid);
            },
            this);
    } catch (...) {
        // A log that holds anything beside a file that failed is left as found: not folded into it,
        // nor removed with the shared memory, whatever it holds (a damaged file is set aside with
        // both, a newer library's stays untouched). An empty one is the open's own, and goes.
        if (logHoldsBytes(path)) {
            int persist = 1;
            sqlite3_file_control(db->rawHandle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
            sqlite3_db_config(db->rawHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        }
        db->close();
        throw;
    }
    if (file_ && path == file_->string()) noteOpenFile(*db);
    return db;
}

void LibraryStore::configure(SQLiteDatabase& db, bool checkIntegrity) {
    registerFunctions(db);
    // A database that cannot use write-ahead logging (in memory) keeps its mode silently.
    db.forEachRow("PRAGMA journal_mode = WAL", {}, [](const SQLiteRow&) {});
    db.execute("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;");
    // The page cache, grown only as pages are read, up to 128 MiB. A listing of the history or
    // of a crate, and its count, reads its tracks' rows one by one, scattered over the whole
    // file; with 32 MiB the rows of a history of 24,000 plays did not fit, so each count read
    // them all from the file again (80 ms at a million tracks, 20 with this cache), and at
    // 100,000 tracks a walk given up evicted the rows the pass after it needed. The file itself
    // is read with read calls, never mapped: a file cut short under a map ends the process.
    // The integrity check below reads through this cache too and leaves it holding the pages it
    // read last, the scan indexes among them: the first smart crate preview then takes 57 ms at
    // a million tracks, against 400-760 ms after a check run with 8 MiB (which opened the file
    // about half a second sooner).
    db.execute("PRAGMA cache_size = -131072;");
    // The id lists and sorts of a large result (a page far down a search of a million tracks)
    // stay in memory, tens of megabytes at most, instead of spilling to temporary files, which
    // made such a page two to three times slower.
    db.execute("PRAGMA temp_store = MEMORY;");
    if (!checkIntegrity) return;
    const auto answers =
        db.query("PRAGMA quick_check(1)", {}, [](const SQLiteRow& row) { return row.string(0); });
    if (answers.empty()) throw LibraryError::sqlite(11, "integrity check failed");
    if (AsciiText::lowercased(answers.front()) != "ok") throw LibraryError::sqlite(11, answers.front());
}

void LibraryStore::registerFunctions(SQLiteDatabase& db) {
    const int registered = sqlite3_create_function_v2(
        db.rawHandle(), "contains_folded", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
        nullptr, containsFolded, nullptr, nullptr, nullptr);
    if (registered != SQLITE_OK) throw LibraryError::sqlite(registered, "cannot register contains_folded");
    const int every = sqlite3_create_function_v2(
        db.rawHandle(), "contains_every_folded", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
        nullptr, containsEveryFolded, nullptr, nullptr, nullptr);
    if (every != SQLITE_OK) throw LibraryError::sqlite(every, "cannot register contains_every_folded");
    const int idSet = sqlite3_create_function_v2(db.rawHandle(), "in_id_set", 2,
                                                 SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                                 inIDSet, nullptr, nullptr, nullptr);
    if (idSet != SQLITE_OK) throw LibraryError::sqlite(idSet, "cannot register in_id_set");
    if (const int bits = TrackIDBits::registerAggregate(db.rawHandle()); bits != SQLITE_OK)
        throw LibraryError::sqlite(bits, "cannot register id_bits");
    registerPrefixTrigram(db.rawHandle());
}

namespace {

// A migration step's statements in order, each with its share of the whole migration's work,
// in weighted rows, and the virtual-machine instructions it is expected to run (0: not known).
struct PlannedStatement {
    std::string sql;
    double weight = 0;
    double instructions = 0;
    bool buildsIndex = false;
};

struct PlannedStep {
    std::vector<PlannedStatement> statements;
    // The filling of the search index that follows the step, when it has one.
    double fillWeight = 0;
};

// What any statement costs apart from its rows (the schema's rewrite, a new b-tree), in rows.
constexpr double kStatementRows = 1000;
// Filling the search index reads and splits every track's text: about as long as four
// narrow index builds.
constexpr double kFillWeightPerRow = 4;

// An index build reads every row of its table, sorts the keys and writes them: at a million
// tracks a key of one column took about a third of the time of one of sixteen.
double indexWeight(double rows, int columns) {
    return (rows + kStatementRows) * (1 + columns / 8.0);
}

// Counted at 100,000 tracks: 6.4 instructions a row for a key of one column, 28 for sixteen.
double indexInstructions(double rows, int columns) { return rows * (5 + 1.5 * columns); }

// The statements of a script in order (a trigger's body is part of its statement).
std::vector<std::string> statementsOf(const std::string& script) {
    std::vector<std::string> statements;
    std::size_t start = 0;
    for (std::size_t end = script.find(';'); end != std::string::npos; end = script.find(';', end + 1)) {
        std::string statement = script.substr(start, end + 1 - start);
        if (!sqlite3_complete(statement.c_str())) continue;
        statements.push_back(std::move(statement));
        start = end + 1;
    }
    if (script.find_first_not_of(" \t\n", start) != std::string::npos) statements.push_back(script.substr(start));
    return statements;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\n");
    return text.substr(first, last + 1 - first);
}

struct IndexBuild {
    std::string table;
    int columns = 1;
};

// The table and the key's width of the index `statement` builds, when it builds one.
std::optional<IndexBuild> indexBuiltBy(std::string_view statement) {
    statement = trimmed(statement);
    if (!statement.starts_with("CREATE INDEX") && !statement.starts_with("CREATE UNIQUE INDEX")) return std::nullopt;
    const auto on = statement.find(" ON ");
    if (on == std::string_view::npos) return std::nullopt;
    const auto open = statement.find('(', on);
    if (open == std::string_view::npos) return std::nullopt;
    IndexBuild build{std::string(trimmed(statement.substr(on + 4, open - on - 4))), 1};
    int depth = 0;
    for (std::size_t at = open + 1; at < statement.size(); ++at) {
        const char c = statement[at];
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth == 0) break;
            --depth;
        } else if (c == ',' && depth == 0) {
            ++build.columns;
        }
    }
    return build;
}

// About how many rows `table` holds: its largest row id, read at once from the end of the table
// where a count reads every row; it only paces the progress. 0 for a table not yet made.
double rowsOf(SQLiteDatabase& db, const std::string& table) {
    if (db.scalarInt("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                     {SQLiteValue::text(table)}) == 0)
        return 0;
    try {
        return static_cast<double>(std::max<std::int64_t>(0, db.scalarInt("SELECT MAX(rowid) FROM \"" + table + "\"")));
    } catch (const LibraryError&) {
        return 0;  // a table without row ids
    }
}

// Tells a migration's progress: at the end of each statement that has a share of the work, and
// while one runs, from the instructions it has run against those it is expected to run, at most
// once per `gap` and never up to the statement's own end. Its handler calls nothing of SQLite; a
// report that throws stops the running statement, and that failure is thrown in its place.
// SQLite sorts an index's keys in one step of its virtual machine when its temporary data is held
// in memory: at a million tracks a step of four seconds for the sixteen-column scan index, in
// which nothing reports and the bar stands still. With temporary files it sorts them in runs the
// size of the page cache as the rows are read, and merges the runs as it writes the index: with a
// cache of 8 MiB no step took over a quarter of a second, and that build took 7.7 s instead of 11
// (on a loaded machine). A smaller cache made more runs to merge, a larger one longer steps. The
// store's own settings come back once the migration ends, however it ends.
class IndexBuildSettings {
public:
    explicit IndexBuildSettings(SQLiteDatabase& db) : db_(db) {
        // Temporary storage cannot change inside a transaction.
        if (db.transactionDepth >= 1) return;
        tempStore_ = db.scalarInt("PRAGMA temp_store");
        cacheSize_ = db.scalarInt("PRAGMA cache_size");
        db.execute("PRAGMA temp_store = FILE;");
    }
    ~IndexBuildSettings() {
        if (!tempStore_ || !db_.isOpen()) return;
        try {
            db_.execute("PRAGMA cache_size = " + std::to_string(cacheSize_) + ";");
            db_.execute("PRAGMA temp_store = " + std::to_string(*tempStore_) + ";");
        } catch (...) {
        }
    }
    IndexBuildSettings(const IndexBuildSettings&) = delete;
    IndexBuildSettings& operator=(const IndexBuildSettings&) = delete;

    // Around an index build: the runs' size; elsewhere the store's own cache.
    void building(bool index) {
        if (!tempStore_ || index == building_) return;
        building_ = index;
        db_.execute(index ? "PRAGMA cache_size = -8192;" : "PRAGMA cache_size = " + std::to_string(cacheSize_) + ";");
    }

private:
    SQLiteDatabase& db_;
    std::optional<std::int64_t> tempStore_;
    std::int64_t cacheSize_ = 0;
    bool building_ = false;
};

class MigrationMeter {
public:
    MigrationMeter(LibraryStore::MigrationProgress progress, const std::atomic<bool>* stop, int period,
                   std::chrono::milliseconds gap)
        : progress_(std::move(progress)), stop_(stop), period_(period), gap_(gap) {}

    void report(double fraction) {
        fraction = std::clamp(fraction, 0.0, 1.0);
        if (!progress_ || fraction <= last_) return;
        last_ = fraction;
        lastAt_ = std::chrono::steady_clock::now();
        progress_(fraction);
    }

    // Runs `sql`, whose share of the whole runs from `from` to `to`.
    void execute(SQLiteDatabase& db, const std::string& sql, double from, double to, double instructions) {
        from_ = from;
        to_ = to;
        expected_ = instructions;
        run_ = 0;
        try {
            db.execute(sql);
        } catch (...) {
            expected_ = 0;
            if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
            throw;
        }
        expected_ = 0;
    }

    static int tick(void* context) {
        auto& meter = *static_cast<MigrationMeter*>(context);
        if (meter.stop_ && meter.stop_->load(std::memory_order_acquire)) return 1;
        if (meter.expected_ <= 0) return 0;
        meter.run_ += meter.period_;
        if (std::chrono::steady_clock::now() - meter.lastAt_ < meter.gap_) return 0;
        // In step with the instructions while the estimate holds, then ever slower, so that a
        // statement that runs longer than expected still moves the bar without reaching its end.
        const double x = meter.run_ / meter.expected_;
        const double share = x <= 0.8 ? x : 1 - 0.2 * std::exp(-(x - 0.8) / 0.2);
        const double value = meter.from_ + (meter.to_ - meter.from_) * share;
        if (value >= meter.to_) return 0;
        try {
            meter.report(value);
        } catch (...) {
            meter.failure_ = std::current_exception();
            return 1;
        }
        return 0;
    }

private:
    LibraryStore::MigrationProgress progress_;
    const std::atomic<bool>* stop_;
    double period_;
    std::chrono::milliseconds gap_;
    double last_ = -1;
    std::chrono::steady_clock::time_point lastAt_{};
    double from_ = 0, to_ = 0, expected_ = 0, run_ = 0;
    std::exception_ptr failure_;
};

}  // namespace

std::int64_t LibraryStore::migrate(SQLiteDatabase& db, std::optional<std::int64_t> limit,
                                   const MigrationProgress& progress, const std::atomic<bool>* stop) {
    const std::int64_t current = db.scalarInt("PRAGMA user_version");
    if (current > schemaVersion) throw LibraryError::unsupportedSchema(current, schemaVersion);
    const std::int64_t target = (!limit || *limit > schemaVersion) ? schemaVersion : *limit;
    if (current >= target) return current;
    // Only a migration that rewrites every track (to version 5 or later) reports its progress:
    // each statement's share of it is its table's rows, weighted by what it does with them.
    const bool reports = progress && target >= 5;
    std::map<std::string, double> rows;
    const auto rowsIn = [&](const std::string& table) {
        if (!reports) return 0.0;
        const auto found = rows.find(table);
        return found != rows.end() ? found->second : rows.emplace(table, rowsOf(db, table)).first->second;
    };
    std::vector<PlannedStep> plan;
    double total = 0;
    for (std::int64_t v = current; v < target; ++v) {
        PlannedStep& step = plan.emplace_back();
        for (std::string& sql : statementsOf(migrations()[static_cast<std::size_t>(v)])) {
            PlannedStatement& statement = step.statements.emplace_back(PlannedStatement{std::move(sql)});
            if (const auto build = indexBuiltBy(statement.sql)) {
                statement.buildsIndex = true;
                const double count = rowsIn(build->table);
                statement.weight = indexWeight(count, build->columns);
                statement.instructions = indexInstructions(count, build->columns);
            }
            total += statement.weight;
        }
        if (v + 1 == 5 || v + 1 == 6 || v + 1 == 8) {
            step.fillWeight = kFillWeightPerRow * (rowsIn("tracks") + kStatementRows);
            total += step.fillWeight;
        }
    }
    MigrationMeter meter(reports ? progress : MigrationProgress{}, stop, migrationReportPeriod_.load(),
                         migrationReportGap_.load());
    if (reports) sqlite3_progress_handler(db.rawHandle(), migrationReportPeriod_.load(), MigrationMeter::tick, &meter);
    // The opening connection's own handler again, however the migration ends.
    struct HandlerBack {
        SQLiteDatabase& db;
        const std::atomic<bool>* stop;
        bool installed;
        ~HandlerBack() {
            if (!installed || !db.isOpen()) return;
            if (stop) sqlite3_progress_handler(db.rawHandle(), 1000, stopOnceAbandoned, const_cast<std::atomic<bool>*>(stop));
            else sqlite3_progress_handler(db.rawHandle(), 0, nullptr, nullptr);
        }
    } handlerBack{db, stop, reports};
    IndexBuildSettings settings(db);
    const auto share = [&](double weight) { return total > 0 ? weight / total : 0.0; };
    meter.report(0);
    double done = 0;
    for (std::int64_t v = current; v < target; ++v) {
        const bool ownTransaction = db.transactionDepth < 1;
        if (ownTransaction) {
            db.execute("BEGIN IMMEDIATE");
            db.transactionDepth = 1;
        }
        try {
            const PlannedStep& step = plan[static_cast<std::size_t>(v - current)];
            for (const PlannedStatement& statement : step.statements) {
                const double from = share(done);
                done += statement.weight;
                settings.building(statement.buildsIndex);
                meter.execute(db, statement.sql, from, share(done), statement.instructions);
                if (statement.weight > 0) meter.report(share(done));
            }
            settings.building(false);
            if (step.fillWeight > 0) {
                const double from = share(done);
                done += step.fillWeight;
                const double to = share(done);
                fillSearchIndex(db,
                                reports ? MigrationProgress([&](double fraction) {
                                    meter.report(from + (to - from) * fraction);
                                })
                                        : MigrationProgress{},
                                v + 1 == 5 ? "search_text" : "search_text || '  '");
            }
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
    meter.report(1);
    return target;
}

void LibraryStore::fillSearchIndex(SQLiteDatabase& db, const MigrationProgress& progress,
                                   const std::string& indexedText) {
    // Steps of a fixed number of tracks, in id order, so that a large library reports its
    // progress as it goes; all of them inside the migration's one transaction, so a file whose
    // migration is cut short keeps its previous version whole.
    constexpr std::int64_t kStep = 5000;
    const std::int64_t total = db.scalarInt("SELECT COUNT(*) FROM tracks");
    if (progress) progress(0);
    std::int64_t done = 0;
    std::int64_t after = std::numeric_limits<std::int64_t>::min();
    while (done < total) {
        const std::int64_t last =
            db.scalarInt("SELECT MAX(id) FROM (SELECT id FROM tracks WHERE id > ? ORDER BY id LIMIT ?)",
                         {SQLiteValue::integer(after), SQLiteValue::integer(kStep)});
        const std::int64_t added = db.run("INSERT INTO tracks_fts (rowid, search_text) SELECT id, " +
                                              indexedText + " FROM tracks WHERE id > ? AND id <= ?",
                                          {SQLiteValue::integer(after), SQLiteValue::integer(last)});
        if (added == 0) break;
        done += added;
        after = last;
        if (progress) progress(std::min(1.0, static_cast<double>(done) / static_cast<double>(total)));
    }
    if (progress) progress(1);
}

void LibraryStore::close() { closeTelling(true); }

void LibraryStore::closeTelling(bool listener) {
    if (abandoned_.load(std::memory_order_acquire) && isOpening()) {
        // The opening thread still owns the connection it makes; its owner closes it later.
        hub_->finishAll();
        return;
    }
    try {
        awaitOpen(true);
    } catch (const LibraryError&) {
        // A store whose open failed is closed all the same.
    }
    // The writes kept for another program's lock are tried a last time, on the connection.
    stopKeptWrites();
    // The side connections first: the last connection to the file to close folds the write-ahead
    // log into it, and that is the store's own, which may write.
    for (SideConnection* side : {&interface_, &listings_}) {
        std::lock_guard guard(side->lock);
        side->closed = true;
        if (side->db) side->db->close();
        side->db.reset();
    }
    std::vector<Incident> metAtClose;
    std::function<void(const Incident&)> onIncident;
    {
        std::lock_guard guard(lock_);
        if (db_ && db_->isOpen()) {
            try {
                followFileAtClose();
            } catch (...) {
                // Told as notWrittenBack below; the file stays as the close finds it.
            }
            {
                std::lock_guard outcome(outcomeLock_);
                metAtClose.swap(untoldIncidents_);
                if (listener) onIncident = onIncident_;
            }
            // No one is left to tell now: the next start tells what the close did.
            if (!onIncident)
                for (const Incident& incident : metAtClose) keepForNextStart(incident);
        }
        if (db_) db_->close();
    }
    if (onIncident)
        for (const Incident& incident : metAtClose) {
            try {
                onIncident(incident);
            } catch (...) {
            }
        }
    hub_->finishAll();
}

std::int64_t LibraryStore::currentSchemaVersion() {
    return read([](SQLiteDatabase& db) { return db.scalarInt("PRAGMA user_version"); });
}

// ---- Transactions -----------------------------------------------------------------------------

void LibraryStore::writeImpl(const std::function<void(SQLiteDatabase&)>& body) {
    awaitOpen();
    const TellAfter tellAfter{*this};
    bool recovered = false;
    const auto lockWaitEnds = std::chrono::steady_clock::now() + std::chrono::milliseconds(SQLiteDatabase::busyTimeoutMs);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        std::string lockedBy;
        try {
            if (writeOnce(body, lockedBy)) return;
        } catch (const LibraryError& error) {
            if (recovered) throw;
            const Recovery recovery = afterFailure(error);
            if (recovery == Recovery::none) throw;
            // A library set aside has changed under every screen; the failed write is not retried
            // on the fresh one.
            hub_->notifyChange();
            if (recovery == Recovery::setAside) throw;
            // Repaired in place with nothing lost: the write, rolled back, runs once more.
            recovered = true;
            continue;
        }
        // Another connection holds the write lock. Waited for here, with the store's lock let go,
        // as SQLite's own busy wait would, but never on the interface thread.
        const auto now = std::chrono::steady_clock::now();
        if (neverWait || now >= lockWaitEnds) throw LibraryError::sqlite(SQLITE_BUSY, lockedBy);
        if (lockWaitHook_) lockWaitHook_();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, lockWaitEnds - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

bool LibraryStore::beginImmediate(SQLiteDatabase& db, bool inPlace, std::string& lockedBy) {
    if (inPlace) {
        db.execute("BEGIN IMMEDIATE");
        return true;
    }
    sqlite3_busy_timeout(db.rawHandle(), 0);
    try {
        db.execute("BEGIN IMMEDIATE");
    } catch (const LibraryError& error) {
        sqlite3_busy_timeout(db.rawHandle(), SQLiteDatabase::busyTimeoutMs);
        if (!error.isBusy()) throw;
        lockedBy = error.message();
        return false;
    }
    sqlite3_busy_timeout(db.rawHandle(), SQLiteDatabase::busyTimeoutMs);
    return true;
}

LibraryStore::Recovery LibraryStore::afterFailure(const LibraryError& error) {
    if (!isCorruption(error)) return Recovery::none;
    std::lock_guard guard(lock_);
    if (operationDepth_ > 0) return Recovery::none;  // an enclosing operation still runs
    return recoverFromCorruption();
}

void LibraryStore::runWritingSearchIndex(SQLiteDatabase& db, const std::function<void()>& statement) {
    kept_.runWritingSearchIndex(db, statement);
}

bool LibraryStore::writeOnce(const std::function<void(SQLiteDatabase&)>& body, std::string& lockedBy) {
    bool outermost = false;
    bool begun = true;
    {
        std::unique_lock guard(lock_);
        const Depth here(onStoreConnection);
        ++writeDepth_;
        ++operationDepth_;
        outermost = writeDepth_ == 1;
        try {
            if (!db_ || !db_->isOpen()) throw LibraryError::closed();
            // The only operation running: a file put in the library's place is found here at the
            // latest, before anything is written to a file no one will open again.
            if (operationDepth_ == 1 && db_->transactionDepth < 1) checkFile();
            SQLiteDatabase& db = *db_;
            if (db.transactionDepth < 1) {
                // Another connection's lock is waited for with the store's lock let go, unless an
                // enclosing read of this thread holds it anyway (not on the interface thread).
                begun = beginImmediate(db, operationDepth_ > 1 && !neverWait, lockedBy);
                if (begun)
                    inBegunTransaction(db, body, [&](SQLiteDatabase& d) {
                        runWritingSearchIndex(d, [&] { d.execute("COMMIT"); });
                    });
            } else {
                // A nested write: its own savepoint, so a failure the enclosing body catches
                // does not leave half of this write in the enclosing transaction.
                runWritingSearchIndex(db, [&] { db.execute("SAVEPOINT kova_nested_write"); });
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
                runWritingSearchIndex(db, [&] { db.execute("RELEASE kova_nested_write"); });
            }
        } catch (...) {
            --writeDepth_;
            if (--operationDepth_ == 0) endOperation();
            guard.unlock();
            rethrowAsLibraryError();
        }
        --writeDepth_;
        if (--operationDepth_ == 0) endOperation();
    }
    if (!begun) return false;
    if (outermost) hub_->notifyChange();
    return true;
}

void LibraryStore::readImpl(const std::function<void(SQLiteDatabase&)>& body) {
    awaitOpen();
    const TellAfter tellAfter{*this};
    try {
        readOnce(body);
        return;
    } catch (const LibraryError& error) {
        const Recovery recovery = afterFailure(error);
        if (recovery == Recovery::none) throw;
        hub_->notifyChange();
        if (recovery == Recovery::setAside) throw;
    }
    readOnce(body);
}

void LibraryStore::readOnce(const std::function<void(SQLiteDatabase&)>& body) {
    if (onStoreConnection == 0) {
        if (neverWait && readOnSideConnection(interface_, body)) return;
        if (!neverWait && readingWholeListing > 0 && readOnSideConnection(listings_, body)) return;
    }
    std::lock_guard guard(lock_);
    const Depth here(onStoreConnection);
    ++operationDepth_;
    try {
        if (!db_ || !db_->isOpen()) throw LibraryError::closed();
        // The only operation running: a file written over in place is found here before the read
        // shows a mix of two libraries. Whatever the look finds, the read goes on.
        if (operationDepth_ == 1 && db_->transactionDepth < 1) {
            try {
                checkFile(true);
            } catch (const LibraryError&) {
            }
        }
        body(*db_);
        // The smart crates' lists the read set to be kept, written once it has ended.
        if (operationDepth_ == 1) kept_.keepRuleListsInFile(*db_);
    } catch (...) {
        kept_.dropRuleListsToKeep();
        if (--operationDepth_ == 0) endOperation();
        rethrowAsLibraryError();
    }
    if (--operationDepth_ == 0) endOperation();
}

std::int64_t LibraryStore::othersCommits() {
    // Asked of the store's connection whichever thread asks: on a side connection the store's
    // commits would count as another's.
    const Depth storeConnection(onStoreConnection);
    return read([](SQLiteDatabase& db) { return db.scalarInt("PRAGMA data_version"); });
}

bool LibraryStore::readOnSideConnection(SideConnection& side, const std::function<void(SQLiteDatabase&)>& body) {
    // A file written over in place since the store last looked is left to the store's connection,
    // which looks at it first: this one would read the other library's pages among this one's.
    if (!fileLooksAsSeen() && fileIsTheOpenOne()) return false;
    std::lock_guard guard(side.lock);
    if (side.closed) throw LibraryError::closed();
    if (!side.db) {
        // A store without a file has nothing a second connection could open; one whose file
        // cannot be opened again reads on its own connection, as before. Nor is one opened on a
        // file put in the library's place: it would read that file through the store's log; nor
        // beside a log gone from its place (or another's there): it would make a new one there,
        // or read that one, and take frames the shared memory counts from it.
        if (!file_ || side.unavailable || !fileIsTheOpenOne() || !sidesAreTheOpenOnes()) return false;
        try {
            side.db = openSideConnection(side.cacheKiB);
        } catch (const std::exception&) {
            side.unavailable = true;
            return false;
        }
    }
    const Depth here(onSideConnectionDepth);
    try {
        body(*side.db);
    } catch (...) {
        rethrowAsLibraryError();
    }
    return true;
}

std::unique_ptr<SQLiteDatabase> LibraryStore::openSideConnection(int cacheKiB) const {
    auto db = std::make_unique<SQLiteDatabase>(file_->string());
    try {
        // Only beside a write-ahead log: with a rollback journal a long read here would keep the
        // store's connection from writing.
        const auto mode = db->query("PRAGMA journal_mode", {}, [](const SQLiteRow& row) { return row.string(0); });
        if (mode.empty() || AsciiText::lowercased(mode.front()) != "wal")
            throw LibraryError::io("the library is not kept with a write-ahead log");
        registerFunctions(*db);
        // It reads what the store's connection migrated and wrote, and writes nothing.
        db->execute("PRAGMA query_only = ON; PRAGMA temp_store = MEMORY; PRAGMA cache_size = -" +
                    std::to_string(cacheKiB) + ";");
    } catch (...) {
        db->close();
        throw;
    }
    return db;
}

void LibraryStore::dropSideConnections() {
    for (SideConnection* side : {&interface_, &listings_}) {
        std::lock_guard guard(side->lock);
        if (side->db) side->db->close();
        side->db.reset();
        side->unavailable = false;
    }
}

}  // namespace kova
