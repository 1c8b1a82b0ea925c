// The library's file under the open store: how the store tells the file as its own connection
// last wrote it from one another program put in its place or wrote over, and how it looks before
// it writes a file in the library's place.
#include "library/LibraryStore.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    logFoldedSeen_ = writeAheadLog_ ? SQLiteDatabase::logFolded(handle) : std::nullopt;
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
    if (SQLiteDatabase::logFolded(handle) != logFoldedSeen_) {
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
    if (fileLooksAsSeen()) return;
    if (!fileIsTheOpenOne()) {
        // A read goes on with the library the connection holds, whole: the file it opened is still
        // open, if gone from its place.
        if (!beforeRead) followFile();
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
        followFile(true);
        return;
    }
    struct stat info {};
    if (::stat(file_->c_str(), &info) != 0) return;
    const FileLook look{static_cast<std::int64_t>(info.st_size), nanosecondsOf(info.st_mtim),
                        nanosecondsOf(info.st_ctim)};
    if (writeBackFailedFor_ == look) return;
    try {
        followFile(true);
    } catch (const LibraryError&) {
        writeBackFailedFor_ = look;  // told; tried again by the next write
    }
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
