// The library's place: how a new file takes it (a repair, a write-back, a new library beside a
// damaged one), so that the name names a whole library at every moment whatever ends the process,
// and how the open finishes what an earlier run left half done.
#include "library/LibraryStore.h"

#include "files/ReplacementFile.h"
#include "library/SQLiteFileRead.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <system_error>

namespace kova {

namespace fs = std::filesystem;

namespace {
namespace place {

// SQLite's files beside a database, named after it; SQLite reads each as the database's own.
constexpr const char* kSides[] = {"-wal", "-shm", "-journal"};
// The files a replacement builds beside the library before one takes its place: the library
// written back, the rows a repair salvaged, the copy a repair mends (made from what a running
// store's connection reads, or from the file in the library's place as it stands), a new empty
// library.
constexpr const char* kStagings[] = {".restore", ".salvage", ".repair", ".salvage-file", ".repair-file", ".fresh"};
constexpr const char* kDamagedMark = ".corrupt-";
constexpr const char* kFoundMark = ".replaced-";

bool present(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Whether a log or journal holds anything: a database with one is not yet whole on its own.
bool holdsBytes(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && info.st_size > 0;
}

std::int64_t modifiedNs(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// Local time as yyyyMMdd-HHmmss, independent of the C library's locale.
std::string stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
    return buffer;
}

LibraryError failure(const std::string& what, int error) {
    return LibraryError::io(what + ": " + std::strerror(error));
}

// Flushes the folder holding `path`, so that a rename in it survives a power cut. Best effort: the
// rename itself is done.
void syncFolderOf(const std::string& path) {
    const fs::path folder = fs::path(path).parent_path();
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

void syncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const int error = errno;
        throw failure("cannot read " + path, error);
    }
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced) throw failure("cannot write " + path, error);
}

bool isSharedMemory(const std::string& path) { return path.ends_with("-shm"); }

// Gives the file at `from` a second name, `to`: a hard link, or where the file system makes none
// (or `linksRefused`) a copy, read through SQLite's own file layer, as SQLite's connections in this
// process may hold the file. The shared memory is SQLite's index of the log, which whoever opens
// the file next builds again from the log: a copy of it keeps nothing. False when something
// already holds `to`.
bool secondName(const std::string& from, const std::string& to, bool linksRefused) {
    const auto copy = [](const fs::path& source, const fs::path& target) {
        return isSharedMemory(source.string()) || copyThroughSQLite(source, target);
    };
    try {
        return linksRefused ? copy(from, to) : keepUnderSecondName(from, to, copy);
    } catch (const std::system_error& error) {
        throw LibraryError::io("cannot keep " + from + " as " + to + ": " + error.code().message());
    }
}

void removeWithSides(const std::string& path) {
    ::unlink(path.c_str());
    for (const char* suffix : kSides) ::unlink((path + suffix).c_str());
}

// The entry at `path`, not following a link.
std::optional<std::pair<dev_t, ino_t>> identityOf(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return std::pair(info.st_dev, info.st_ino);
}

bool isSideName(const std::string& name) {
    for (const char* suffix : kSides) {
        const std::size_t length = std::strlen(suffix);
        if (name.size() > length && name.compare(name.size() - length, length, suffix) == 0) return true;
    }
    return false;
}

// The set-aside files beside `path` (its name, a mark, a time stamp), their side files left out.
std::vector<std::string> setAsideBeside(const std::string& path) {
    const fs::path file(path);
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    const std::string name = file.filename().string();
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (entry.rfind(name + kDamagedMark, 0) != 0 && entry.rfind(name + kFoundMark, 0) != 0) continue;
        if (!isSideName(entry)) found.push_back((folder / entry).string());
    }
    return found;
}

// A set-aside name beside `path` that is a second name of the very file at `path`.
std::optional<std::string> keptUnderAnotherName(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink < 2) return std::nullopt;
    for (const std::string& aside : setAsideBeside(path))
        if (identityOf(aside) == std::pair(info.st_dev, info.st_ino)) return aside;
    return std::nullopt;
}

// Whether the regular files at `a` and `b` hold the same bytes; false when either cannot be read.
bool sameBytes(const std::string& a, const std::string& b) {
    try {
        return sameBytesThroughSQLite(a, b);
    } catch (const std::system_error&) {
        return false;
    }
}

// Which side files at `path` go with `kept`, a name the file at `path` is kept under already (a
// second name, or where the file system makes none a copy): its own side files, under that name
// too or copied there. The shared memory is SQLite's index of the log, which it builds again from
// the log: it is never kept apart from its file.
std::function<bool(const char* suffix)> sidesKeptWith(const std::string& path, const std::string& kept) {
    return [path, kept](const char* suffix) {
        const auto side = identityOf(path + suffix);
        return side && (isSharedMemory(suffix) || identityOf(kept + suffix) == side ||
                        sameBytes(kept + suffix, path + suffix));
    };
}

// A name of the form `path` + `mark` + stamp [+ "-n"] that neither the file nor any of its side
// files holds, taken for `from` and its side files by a rename that never replaces anything.
std::optional<std::string> renameAside(const std::string& from, const std::string& path, const char* mark) {
    const std::string base = path + mark + stamp();
    for (int n = 1; n < 1000; ++n) {
        const std::string candidate = n == 1 ? base : base + "-" + std::to_string(n);
        bool taken = present(candidate);
        for (const char* suffix : kSides) taken = taken || present(candidate + suffix);
        if (taken) continue;
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        for (const char* suffix : kSides)
            if (present(from + suffix))
                (void)::renameat2(AT_FDCWD, (from + suffix).c_str(), AT_FDCWD, (candidate + suffix).c_str(),
                                  RENAME_NOREPLACE);
        return candidate;
    }
    return std::nullopt;
}

}  // namespace place
}  // namespace

namespace {

// The tables the library's first schema version made; every later version keeps them.
const std::vector<std::string>& firstVersionTables() {
    static const std::vector<std::string> tables = [] {
        SQLiteDatabase db(":memory:");
        db.execute(LibraryStore::migrations().front());
        return db.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
                        {}, [](const SQLiteRow& row) { return row.string(0); });
    }();
    return tables;
}

}  // namespace

bool LibraryStore::mayBeLibrary(const std::string& path, bool itsOwnLog) {
    struct stat info {};
    // Nothing there, or nothing this process may look at: SQLite's own open says what it finds.
    if (::stat(path.c_str(), &info) != 0) return true;
    // Another program may have put anything there: a named pipe would be waited on, and is no
    // library.
    if (!S_ISREG(info.st_mode)) return false;
    if (info.st_size == 0) return true;  // a library not yet written
    try {
        // Its own schema, read as the file stands and before anything is written to it, with
        // nothing opened or made beside it: another program's database keeps its log and shared
        // memory as that program has them (a read of its log would make its shared memory, and
        // hold the log as that program closes, so that it could not remove it).
        SQLiteDatabase db(path, SQLiteDatabase::ReadOnly{true});
        const std::int64_t version = db.scalarInt("PRAGMA user_version");
        if (version == 0) {
            // A library not yet written: the first tables come with the first schema version, in
            // one transaction; and no program has marked the file as its own.
            if (db.scalarInt("SELECT COUNT(*) FROM sqlite_master") != 0 || db.scalarInt("PRAGMA application_id") != 0)
                return false;
            // Empty as it stands, a database whose log holds anything has its schema there, which
            // only a connection beside it would read.
            return !(itsOwnLog && place::holdsBytes(path + "-wal"));
        }
        std::set<std::string> tables;
        db.forEachRow("SELECT name FROM sqlite_master WHERE type = 'table'", {},
                      [&](const SQLiteRow& row) { tables.insert(row.string(0)); });
        const std::vector<std::string>& first = firstVersionTables();
        return std::all_of(first.begin(), first.end(), [&](const std::string& table) { return tables.count(table) > 0; });
    } catch (const LibraryError& error) {
        // One SQLite cannot open (its permissions) or must wait for: its own open says so. Any
        // other failure to read the schema is no library's.
        const int primary = error.kind() == LibraryError::Kind::sqlite ? error.code() & 0xFF : 0;
        return primary == SQLITE_CANTOPEN || primary == SQLITE_BUSY;
    }
}

std::optional<fs::path> LibraryStore::putInPlace(const std::string& path, const std::string& staging,
                                                 const Found& found) {
    using namespace place;
    syncFile(staging);
    syncFolderOf(staging);
    // The store's own side files go first: what they held is in the new file, and any moment they
    // stayed beside another file found in the place, they would be kept as that one's.
    if (found.ownSide) {
        for (const char* suffix : kSides) {
            if (!present(path + suffix) || !found.ownSide(suffix) || ::unlink((path + suffix).c_str()) == 0)
                continue;
            const int error = errno;
            if (error != ENOENT) throw failure("cannot remove " + path + suffix, error);
        }
    }
    reached("staged");
    const bool keepFile = found.keepFile && present(path);
    // The others at the place, kept with the file: SQLite would read them as the new file's.
    std::vector<const char*> kept;
    for (const char* suffix : kSides)
        if (present(path + suffix)) kept.push_back(suffix);
    // What is kept gets its second name before anything leaves the place.
    std::optional<std::string> aside;
    std::vector<std::string> made;
    const auto forgetAside = [&] {
        // Each is a second name, or a copy, of what is still in the place.
        for (const std::string& name : made) ::unlink(name.c_str());
        made.clear();
    };
    if (keepFile || !kept.empty()) {
        const std::string base = path + found.mark + stamp();
        for (int n = 1; !aside; ++n) {
            if (n >= 1000)
                throw LibraryError::io("cannot keep " + path + " aside: every name for it is taken");
            const std::string candidate = n == 1 ? base : base + "-" + std::to_string(n);
            bool taken = !keepFile && present(candidate);
            for (const char* suffix : kept) taken = taken || present(candidate + suffix);
            if (taken) continue;
            if (keepFile) {
                if (!secondName(path, candidate, hardLinksRefused_)) continue;
                made.push_back(candidate);
            }
            try {
                for (const char* suffix : kept) {
                    if (!secondName(path + suffix, candidate + suffix, hardLinksRefused_))
                        throw LibraryError::io("cannot keep " + path + suffix + " aside: " + candidate +
                                               suffix + " is taken");
                    made.push_back(candidate + suffix);
                }
            } catch (...) {
                forgetAside();
                throw;
            }
            aside = candidate;
        }
    }
    reached("keptAside");
    std::vector<const char*> removed;
    const auto undo = [&] {
        // The side files go back to the place, with the file they belong to.
        for (const char* suffix : removed) (void)::link((*aside + suffix).c_str(), (path + suffix).c_str());
        forgetAside();
    };
    for (const char* suffix : kept) {
        if (::unlink((path + suffix).c_str()) != 0 && errno != ENOENT) {
            const int error = errno;
            undo();
            throw failure("cannot remove " + path + suffix, error);
        }
        removed.push_back(suffix);
    }
    reached("sidesCleared");
    if (::rename(staging.c_str(), path.c_str()) != 0) {
        const int error = errno;
        undo();
        throw failure("cannot put the new library file in place of " + path, error);
    }
    syncFolderOf(path);
    reached("replaced");
    // Side files kept alone are no file a user can open: what is told is where the file went.
    if (!aside || !keepFile) return std::nullopt;
    return fs::path(*aside);
}

std::optional<fs::path> LibraryStore::startFreshLibrary(const std::string& path,
                                                        std::optional<std::int64_t> limit) {
    const std::string fresh = path + ".fresh";
    place::removeWithSides(fresh);
    try {
        // Made whole and closed before it takes the place, with the damaged file's permissions.
        if (const std::optional<std::uint32_t> mode = modeOf(path)) makeFileWithMode(fresh, *mode);
        SQLiteDatabase db(fresh);
        configure(db, false);
        migrate(db, limit);
    } catch (...) {
        place::removeWithSides(fresh);
        throw;
    }
    try {
        return putInPlace(path, fresh, Found{place::kDamagedMark, true, {}});
    } catch (...) {
        place::removeWithSides(fresh);
        throw;
    }
}

bool LibraryStore::holdsWholeLibrary(const std::string& path) {
    try {
        SQLiteDatabase db(path);
        registerFunctions(db);
        const std::int64_t version = db.scalarInt("PRAGMA user_version");
        if (version < 1 || version > schemaVersion) return false;
        if (db.scalarInt("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'tracks'") != 1)
            return false;
        const auto answers =
            db.query("PRAGMA integrity_check", {}, [](const SQLiteRow& row) { return row.string(0); });
        return answers.size() == 1 && answers.front() == "ok";
    } catch (const LibraryError&) {
        return false;
    }
}

void LibraryStore::setLeftoverAside(const std::string& staging, const std::string& path, bool whole) {
    using namespace place;
    struct stat info {};
    if (::lstat(staging.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    // A library written back or a new empty one that was not written whole holds nothing: the
    // first is one transaction, rolled back by its journal; the second has no rows. Nor does a
    // repair's copy made from the file in the library's place as it stands, while that file is
    // there: the next open repairs it again from there.
    const bool restoreOrFresh = staging == path + ".restore" || staging == path + ".fresh";
    const bool fromThePlace = (staging == path + ".repair-file" || staging == path + ".salvage-file") && present(path);
    if (info.st_size == 0 || (!whole && (restoreOrFresh || fromThePlace))) {
        removeWithSides(staging);
        return;
    }
    // Any other may hold the only copy of rows (read from a file since lost): it is kept, whole
    // as a found library, else as a damaged one, and never taken for this run's own.
    if (!renameAside(staging, path, whole ? kFoundMark : kDamagedMark))
        std::fprintf(stderr, "KOVA DJ: %s could not be kept aside and stays where it is\n", staging.c_str());
}

void LibraryStore::setLeftoversAside(const std::string& path) {
    for (const char* suffix : place::kStagings) {
        const std::string staging = path + suffix;
        if (!place::present(staging)) continue;
        const bool whole = !place::holdsBytes(staging + "-wal") && !place::holdsBytes(staging + "-journal") &&
                           holdsWholeLibrary(staging);
        setLeftoverAside(staging, path, whole);
        // A name still held (it could not be moved) is not this run's to write: the operation
        // that needs it fails, and the file stays.
    }
}

void LibraryStore::finishInterruptedReplacement(const fs::path& file) {
    using namespace place;
    const std::string path = file.string();
    struct Staging {
        std::string suffix;
        std::string at;
        std::int64_t modified = 0;
        bool whole = false;
    };
    std::vector<Staging> left;
    for (const char* suffix : kStagings) {
        struct stat info {};
        if (::lstat((path + suffix).c_str(), &info) == 0 && S_ISREG(info.st_mode))
            left.push_back({suffix, path + suffix, modifiedNs(info), false});
    }
    const bool libraryThere = present(path);
    // The usual start: nothing was left half done.
    if (left.empty() && libraryThere && !keptUnderAnotherName(path)) return;

    // A staging file is whole once it was written and closed: no log or journal beside it, and it
    // reads as a whole library. The newest such was about to take the library's place when the
    // last run ended: that is finished now, whatever is in the place kept as the run would have.
    for (Staging& staging : left)
        staging.whole = !holdsBytes(staging.at + "-wal") && !holdsBytes(staging.at + "-journal") &&
                        holdsWholeLibrary(staging.at);
    const Staging* chosen = nullptr;
    for (const Staging& staging : left)
        if (staging.whole && (chosen == nullptr || staging.modified > chosen->modified)) chosen = &staging;
    std::optional<Incident> finished;
    if (chosen != nullptr) {
        const bool writtenBack = chosen->suffix == ".restore";
        const char* mark = writtenBack ? kFoundMark : kDamagedMark;
        // Ended after the file in the place got its second name: it is kept already, its side
        // files too when they got theirs.
        std::optional<std::string> keptAlready = libraryThere ? keptUnderAnotherName(path) : std::nullopt;
        // Where the file system makes no hard link, the second name was a copy: one of the same
        // bytes under this replacement's mark.
        if (libraryThere && !keptAlready)
            for (const std::string& aside : setAsideBeside(path))
                if (aside.rfind(path + mark, 0) == 0 && sameBytes(aside, path)) keptAlready = aside;
        Found found{mark, libraryThere && !keptAlready, {}};
        if (keptAlready) found.ownSide = sidesKeptWith(path, *keptAlready);
        std::optional<fs::path> keptAt = putInPlace(path, chosen->at, found);
        if (keptAlready) keptAt = fs::path(*keptAlready);
        const Incident::Kind kind = writtenBack                  ? Incident::Kind::resumed
                                    : chosen->suffix == ".fresh" ? Incident::Kind::setAside
                                                                 : Incident::Kind::repairedWithLoss;
        finished = Incident{kind, keptAt, {}};
    }
    for (const Staging& staging : left)
        if (&staging != chosen) setLeftoverAside(staging.at, path, staging.whole);

    // No library at all, and nothing the last run was putting in place: the newest whole library
    // kept beside it (set aside as damaged, or found in its place) is copied in; it stays kept.
    if (!finished && !present(path)) {
        std::vector<std::pair<std::int64_t, std::string>> candidates;
        for (const std::string& aside : setAsideBeside(path)) {
            struct stat info {};
            if (::lstat(aside.c_str(), &info) == 0 && S_ISREG(info.st_mode))
                candidates.emplace_back(modifiedNs(info), aside);
        }
        std::sort(candidates.rbegin(), candidates.rend());
        for (const auto& [modified, aside] : candidates) {
            if (!holdsWholeLibrary(aside)) continue;
            const std::string staging = path + ".restore";
            // A name still held by what could not be kept aside above is not this start's to write.
            if (present(staging)) break;
            try {
                if (const std::optional<std::uint32_t> mode = modeOf(aside)) makeFileWithMode(staging, *mode);
                {
                    SQLiteDatabase from(aside);
                    backupDatabase(from, staging);
                }
                putInPlace(path, staging, Found{kFoundMark, false, {}});
            } catch (const LibraryError&) {
                removeWithSides(staging);
                throw;
            }
            finished = Incident{Incident::Kind::takenIn, fs::path(aside), {}};
            break;
        }
    }
    // The library in its place is a second name of a file kept beside it (the last run ended after
    // it gave the file found there that name, and what it was putting in place is gone): a write
    // to the library would change the kept file. The library gets a file of its own first.
    if (!finished)
        if (const std::optional<std::string> kept = keptUnderAnotherName(path)) partFromKeptName(path, *kept);
    if (finished) {
        std::lock_guard guard(outcomeLock_);
        startIncident_ = std::move(finished);
    }
}

void LibraryStore::partFromKeptName(const std::string& path, const std::string& kept) {
    using namespace place;
    const std::string staging = path + ".restore";
    if (present(staging))
        throw LibraryError::io("cannot give " + path + " a file of its own apart from " + kept + ": " + staging +
                               " is taken");
    try {
        if (const std::optional<std::uint32_t> mode = modeOf(path)) makeFileWithMode(staging, *mode);
        {
            // Read only: a connection that may write folds the log into the file at its close,
            // the kept file's log into the kept file.
            SQLiteDatabase from(path, SQLiteDatabase::ReadOnly{!holdsBytes(path + "-wal")});
            backupDatabase(from, staging);
        }
        putInPlace(path, staging,
                   Found{kept.rfind(path + kFoundMark, 0) == 0 ? kFoundMark : kDamagedMark, false,
                         sidesKeptWith(path, kept)});
    } catch (const LibraryError&) {
        removeWithSides(staging);
        throw;
    }
}

}  // namespace kova
