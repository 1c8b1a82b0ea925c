// The library's file under the open store: how the store tells the file as its own connection
// last wrote it from one another program put in its place or wrote over, and how it looks before
// it writes a file in the library's place.
#include "library/LibraryStore.h"

#include "library/ImmediateTransaction.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kova {

namespace fs = std::filesystem;

namespace {

// SQLite's own measure for folding the write-ahead log into the file, in pages of the log.
constexpr int kFoldLogAtPages = 1000;

// The database header: page size, change counter, page count, free pages, schema cookie and the
// rest. Two libraries of one size can share it, but a file cut short keeps it. Read through the
// store connection's own descriptor: closing another would let go of SQLite's locks on the file,
// and another program's connection would then take itself for the file's last one.
constexpr std::size_t kDatabaseHeaderBytes = 100;

std::int64_t nanosecondsOf(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

bool LibraryStore::fileIsTheOpenOne() const {
    std::optional<FileIdentity> opened;
    {
        std::lock_guard guard(outcomeLock_);
        opened = fileIdentity_;
    }
    if (!file_ || !opened) return true;
    struct stat info {};
    // Gone, or a file now stands where its folder was; anything else unknown is taken as it was.
    if (::lstat(file_->c_str(), &info) != 0) return errno != ENOENT && errno != ENOTDIR;
    return S_ISREG(info.st_mode) && FileIdentity{info.st_dev, info.st_ino} == *opened;
}

bool LibraryStore::fileLooksAsSeen() const {
    if (!file_) return true;
    struct stat info {};
    if (::lstat(file_->c_str(), &info) != 0) return errno != ENOENT && errno != ENOTDIR;
    const FileLook look{static_cast<std::int64_t>(info.st_size), nanosecondsOf(info.st_mtim),
                        nanosecondsOf(info.st_ctim)};
    std::lock_guard guard(outcomeLock_);
    if (!fileIdentity_) return true;
    return S_ISREG(info.st_mode) && FileIdentity{info.st_dev, info.st_ino} == *fileIdentity_ && look == fileSeen_;
}

void LibraryStore::noteFileAsSeen(sqlite3* handle) {
    if (!file_) return;
    // Looked at after each write of the store's own, which also makes the next change of the
    // file's times, on a file system that keeps them finer only once they were looked at, one a
    // later write by anyone else cannot share.
    struct stat info {};
    if (::stat(file_->c_str(), &info) != 0) return;
    std::string header = SQLiteDatabase::readOwnFile(handle, 0, kDatabaseHeaderBytes);
    logSeen_ = writeAheadLog_ ? SQLiteDatabase::logState(handle) : std::nullopt;
    std::lock_guard guard(outcomeLock_);
    fileSeen_ = FileLook{static_cast<std::int64_t>(info.st_size), nanosecondsOf(info.st_mtim),
                         nanosecondsOf(info.st_ctim)};
    fileHeaderSeen_ = std::move(header);
    fileModeSeen_ = static_cast<std::uint32_t>(info.st_mode & 0777);
}

void LibraryStore::noteOpenFile(SQLiteDatabase& db) {
    const auto identity = [&](const char* suffix) -> std::optional<FileIdentity> {
        struct stat info {};
        if (!file_ || ::lstat((file_->string() + suffix).c_str(), &info) != 0) return std::nullopt;
        return FileIdentity{info.st_dev, info.st_ino};
    };
    {
        std::lock_guard guard(outcomeLock_);
        fileIdentity_ = identity("");
        walIdentity_ = identity("-wal");
        shmIdentity_ = identity("-shm");
    }
    writeBackFailedFor_.reset();
    const auto mode = db.query("PRAGMA journal_mode", {}, [](const SQLiteRow& row) { return row.string(0); });
    writeAheadLog_ = !mode.empty() && (mode.front() == "wal" || mode.front() == "WAL");
    noteFileAsSeen(db.rawHandle());
    sqlite3_file_control(db.rawHandle(), "main", SQLITE_FCNTL_DATA_VERSION, &dataVersionSeen_);
    // SQLite folds the log into the file after a commit once it holds 1000 pages; this hook does
    // the same, but never into a file another program wrote since the store last saw it.
    if (writeAheadLog_) sqlite3_wal_hook(db.rawHandle(), afterCommit, this);
}

void LibraryStore::noteDataVersion() {
    if (db_ && db_->isOpen())
        sqlite3_file_control(db_->rawHandle(), "main", SQLITE_FCNTL_DATA_VERSION, &dataVersionSeen_);
}

bool LibraryStore::foldedSince(const std::optional<SQLiteDatabase::LogState>& seen,
                               const std::optional<SQLiteDatabase::LogState>& now) {
    if (!seen || !now) return seen != now;
    // The same log: a fold moves its counters on, and only a fold does.
    if (seen->salt[0] == now->salt[0] && seen->salt[1] == now->salt[1])
        return now->folded != seen->folded || now->attempted != seen->attempted;
    // Started over since: a writer does that only once every frame was folded, and the store's own
    // writes are noted as they end, so frames of the old log still unfolded when last seen were
    // folded by another; a fold of the new one moves its counters from 0. A log started over with
    // nothing left to fold wrote nothing to the file.
    return now->folded > 0 || now->attempted > 0 || seen->folded < seen->frames;
}

void LibraryStore::noteLogAfterOperation() {
    // Under the store lock, as the outermost operation ends.
    if (!writeAheadLog_ || !file_ || !db_ || !db_->isOpen() || !logSeen_) return;
    // The log first, then the file: a fold between the two is then found by the next look.
    const std::optional<SQLiteDatabase::LogState> now = SQLiteDatabase::logState(db_->rawHandle());
    if (!now || *now == *logSeen_) return;
    const bool sameLog = now->salt[0] == logSeen_->salt[0] && now->salt[1] == logSeen_->salt[1];
    // Only frames added, by the store's own commits (another connection's move the data version):
    // nothing to look at.
    if (sameLog && now->folded == logSeen_->folded && now->attempted == logSeen_->attempted) {
        logSeen_->frames = now->frames;
        return;
    }
    if (fileLooksAsSeen()) {
        logSeen_ = now;
        return;
    }
    // The file was written since the store last looked: the next operation looks at it with what
    // the log was then, plus the frames the store's own commits added since.
    if (sameLog) {
        logSeen_->frames = std::max(logSeen_->frames, now->frames);
        return;
    }
    // The store's own write started the log over, which it does only once every frame was folded:
    // what tells whether another connection folded is about to be lost, so it is told here.
    if (foldedSince(logSeen_, now)) noteFileAsSeen(db_->rawHandle());
    else logSeen_ = now;
}

void LibraryStore::endOperation() {
    noteDataVersion();
    noteLogAfterOperation();
}

int LibraryStore::afterCommit(void* context, sqlite3* handle, const char* schema, int pages) {
    auto* store = static_cast<LibraryStore*>(context);
    if (pages < kFoldLogAtPages) return SQLITE_OK;
    // This library's pages in another's file would make a mix of both, which no one can read: the
    // log keeps them until the next operation has found that file and written the library back.
    if (!store->fileLooksAsSeen()) return SQLITE_OK;
    sqlite3_wal_checkpoint_v2(handle, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    store->noteFileAsSeen(handle);
    return SQLITE_OK;
}

LibraryStore::FileChange LibraryStore::fileChange() {
    // Under the store lock, with no statement running.
    if (!file_ || !db_ || !db_->isOpen()) return FileChange::none;
    struct stat info {};
    if (::stat(file_->c_str(), &info) != 0) return FileChange::none;
    const FileLook now{static_cast<std::int64_t>(info.st_size), nanosecondsOf(info.st_mtim),
                       nanosecondsOf(info.st_ctim)};
    FileLook seen;
    std::string headerSeen;
    {
        std::lock_guard guard(outcomeLock_);
        seen = fileSeen_;
        headerSeen = fileHeaderSeen_;
    }
    if (now == seen) return FileChange::none;
    if (!writeAheadLog_) {
        // Kept with a rollback journal, the file is written by every commit, this store's too:
        // only a file shorter than any the store has seen (it never shrinks it) is told apart.
        if (now.size < seen.size) return FileChange::cutShort;
        noteFileAsSeen(db_->rawHandle());
        return FileChange::none;
    }
    // Another connection to the library committed since the store's last operation (a read
    // transaction finds it): what it folded into the file, the store's own log included, is the
    // library as both see it.
    sqlite3* handle = db_->rawHandle();
    db_->scalarInt("PRAGMA data_version");
    const unsigned int versionSeen = dataVersionSeen_;
    noteDataVersion();
    if (dataVersionSeen_ != versionSeen) {
        noteFileAsSeen(handle);
        return FileChange::none;
    }
    // A connection folded the log into the file, without a commit (another program's checkpoint):
    // it wrote only pages of the library this connection reads already.
    if (foldedSince(logSeen_, SQLiteDatabase::logState(handle))) {
        noteFileAsSeen(handle);
        return FileChange::none;
    }
    const std::string header = SQLiteDatabase::readOwnFile(handle, 0, kDatabaseHeaderBytes);
    if (header == headerSeen && now.size == seen.size && now.modifiedNs == seen.modifiedNs) {
        noteFileAsSeen(handle);  // its mode, its owner or its links changed, not a byte of it
        return FileChange::none;
    }
    if (header == headerSeen && now.size < seen.size) return FileChange::cutShort;
    return FileChange::writtenOver;
}

void LibraryStore::checkFile(bool beforeRead) {
    // Under the store lock, with no statement running.
    if (!db_ || !db_->isOpen() || !file_) return;
    const bool sidesAreOurs = sidesAreTheOpenOnes();
    if (sidesAreOurs && fileLooksAsSeen()) return;
    if (!fileIsTheOpenOne()) {
        // A read goes on with the library the connection holds, whole: the file it opened is still
        // open, if gone from its place.
        if (!beforeRead) followFile(Follow::moved);
        return;
    }
    if (!sidesAreOurs) {
        // The connection reads and writes its log through descriptors of its own, whatever is at
        // its name now; but a commit there is lost with the process, and the next open would read
        // whatever log is at the name. A read goes on; a write first puts the library back whole.
        if (!beforeRead) followFile(Follow::sidesChanged);
        return;
    }
    switch (fileChange()) {
    case FileChange::none: return;
    case FileChange::cutShort:
        // Pages the store's connection may not hold are gone from the file; a read that reaches
        // one later fails, and the close would fold the log into what is left. It is repaired at
        // the next write (or a read that meets the damage), from everything the connection still
        // reads.
        if (beforeRead) return;
        if (recoverFromCorruption() == Recovery::setAside)
            throw LibraryError::io("the library file was cut short while KOVA DJ was running and could not be "
                                   "repaired; it was set aside");
        return;
    case FileChange::writtenOver: break;
    }
    // Another library written over this one, in place (a copy of a backup over it): a read would
    // show a mix of both, and the log folded into it would leave neither.
    if (!beforeRead) {
        followFile(Follow::writtenOver);
        return;
    }
    struct stat info {};
    if (::stat(file_->c_str(), &info) != 0) return;
    const FileLook look{static_cast<std::int64_t>(info.st_size), nanosecondsOf(info.st_mtim),
                        nanosecondsOf(info.st_ctim)};
    if (writeBackFailedFor_ == look) return;
    try {
        followFile(Follow::writtenOver);
    } catch (const LibraryError&) {
        writeBackFailedFor_ = look;  // told; tried again by the next write
    }
}

bool LibraryStore::sidesAreTheOpenOnes() const {
    std::optional<FileIdentity> log;
    std::optional<FileIdentity> sharedMemory;
    {
        std::lock_guard guard(outcomeLock_);
        log = walIdentity_;
        sharedMemory = shmIdentity_;
    }
    const auto isTheOpenOne = [&](const char* suffix, const std::optional<FileIdentity>& opened) {
        if (!file_ || !opened) return true;
        struct stat info {};
        if (::lstat((file_->string() + suffix).c_str(), &info) != 0) return errno != ENOENT && errno != ENOTDIR;
        return S_ISREG(info.st_mode) && FileIdentity{info.st_dev, info.st_ino} == *opened;
    };
    return isTheOpenOne("-wal", log) && isTheOpenOne("-shm", sharedMemory);
}

namespace {

// The note a close that wrote the library back leaves in it for the next start: the incident's
// kind, a line break, and where the file found in the library's place was kept (empty when none).
constexpr const char* kLastCloseNote = "kova.library.writtenBackAtClose";
constexpr std::string_view kWrittenBack = "writtenBack";
constexpr std::string_view kLogWrittenBack = "logWrittenBack";

}  // namespace

void LibraryStore::keepForNextStart(const Incident& incident) {
    // Under the store lock, at the close, on the connection to the file written back: the note
    // goes with the library wherever it is taken.
    if (incident.kind != Incident::Kind::writtenBack && incident.kind != Incident::Kind::logWrittenBack) return;
    if (!db_ || !db_->isOpen()) return;
    const std::string note = std::string(incident.kind == Incident::Kind::writtenBack ? kWrittenBack : kLogWrittenBack) +
                             "\n" + (incident.keptAt ? incident.keptAt->string() : std::string());
    try {
        inImmediateTransaction(*db_, [&](SQLiteDatabase& db) {
            db.run("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = "
                   "excluded.value",
                   {SQLiteValue::text(kLastCloseNote), SQLiteValue::text(note)});
        });
    } catch (const LibraryError& error) {
        std::fprintf(stderr, "KOVA DJ: what the close did to the library could not be noted for the next start: %s\n",
                     error.what());
    }
}

void LibraryStore::takeWhatTheLastCloseLeft() {
    // At the open, on the store's connection, before anyone else can use it.
    if (!db_ || !db_->isOpen()) return;
    std::optional<std::string> note;
    try {
        db_->forEachRow("SELECT value FROM settings WHERE key = ?", {SQLiteValue::text(kLastCloseNote)},
                        [&](const SQLiteRow& row) { note = row.string(0); });
        if (!note) return;
        inImmediateTransaction(*db_, [](SQLiteDatabase& db) {
            db.run("DELETE FROM settings WHERE key = ?", {SQLiteValue::text(kLastCloseNote)});
        });
        noteFileAsSeen(db_->rawHandle());
    } catch (const LibraryError&) {
        // A library without settings yet (opened below their schema version), or one this process
        // may not write: there is nothing to tell, or it is told at a start that can take it.
        return;
    }
    const std::size_t lineBreak = note->find('\n');
    const std::string_view kind = std::string_view(*note).substr(0, lineBreak);
    const std::string keptAt = lineBreak == std::string::npos ? std::string() : note->substr(lineBreak + 1);
    if (kind != kWrittenBack && kind != kLogWrittenBack) return;
    Incident incident{kind == kWrittenBack ? Incident::Kind::writtenBack : Incident::Kind::logWrittenBack,
                      keptAt.empty() ? std::nullopt : std::optional<fs::path>(keptAt), {}};
    std::lock_guard guard(outcomeLock_);
    // What the open itself finished comes first; it is the newer news.
    if (!startIncident_) startIncident_ = std::move(incident);
}

void LibraryStore::makeFileWithMode(const std::string& path, std::uint32_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw LibraryError::io("cannot create " + path + ": " + std::strerror(errno));
    // The bits of the file it replaces, not those the process's mask would leave.
    const bool set = ::fchmod(fd, static_cast<mode_t>(mode & 0777)) == 0;
    const int error = errno;
    ::close(fd);
    if (!set) {
        ::unlink(path.c_str());
        throw LibraryError::io("cannot set the permissions of " + path + ": " + std::strerror(error));
    }
}

std::optional<std::uint32_t> LibraryStore::modeOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint32_t>(info.st_mode & 0777);
}

}  // namespace kova
