/*
 * Copies a file or compares two byte by byte, reading them through SQLite's file layer instead of
 * descriptors of its own. On POSIX systems closing a descriptor of a file drops the process's
 * locks on it, and SQLite's layer puts off such a close while its connections hold any.
 * FileThroughSQLite owns one open file; both functions ask its size once and then read in chunks
 * within it. Errors leave as std::system_error, so false means just that the target exists or the
 * bytes differ.
 */
#include "library/SQLiteFileRead.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace kova {

namespace {

[[noreturn]] void fail(int error) { throw std::system_error(error, std::generic_category()); }

constexpr std::size_t kChunk = 1 << 16;

// One regular file open, read-only, through SQLite's default file layer: the one every
// connection here opens its files with, which knows what the process's connections hold.
class FileThroughSQLite {
public:
    explicit FileThroughSQLite(const std::filesystem::path& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) fail(errno);
        // A link, a named pipe or anything else another program put there is not opened: a pipe
        // would wait for its writer.
        if (!S_ISREG(info.st_mode)) fail(EINVAL);
        mode_ = info.st_mode & 0777;
        vfs_ = sqlite3_vfs_find(nullptr);
        if (vfs_ == nullptr) fail(ENOSYS);
        // The name as the layer expects a database's: it keeps it for as long as the file is open.
        name_ = sqlite3_create_filename(std::filesystem::absolute(path).c_str(), "", "", 0, nullptr);
        if (name_ == nullptr) fail(ENOMEM);
        // Room for the layer's own file type, rounded up to whole aligned units: 120 bytes in
        // 16-byte units take (120 + 15) / 16 = 8 of them.
        storage_ = std::make_unique<std::max_align_t[]>(
            (static_cast<std::size_t>(vfs_->szOsFile) + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
        file_ = reinterpret_cast<sqlite3_file*>(storage_.get());
        // Zeroed so that pMethods stays null unless xOpen sets it, which tells whether there is
        // anything to close.
        std::memset(file_, 0, static_cast<std::size_t>(vfs_->szOsFile));
        errno = 0;
        int flags = 0;
        if (vfs_->xOpen(vfs_, name_, file_, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &flags) != SQLITE_OK) {
            // The destructor does not run for a constructor that throws, so the opening is undone
            // here. errno is taken first, as the close may change it.
            const int error = errno != 0 ? errno : EIO;
            if (file_->pMethods != nullptr) file_->pMethods->xClose(file_);
            sqlite3_free_filename(name_);
            fail(error);
        }
    }
    ~FileThroughSQLite() {
        if (file_->pMethods != nullptr) file_->pMethods->xClose(file_);
        sqlite3_free_filename(name_);
    }
    FileThroughSQLite(const FileThroughSQLite&) = delete;
    FileThroughSQLite& operator=(const FileThroughSQLite&) = delete;

    mode_t mode() const { return mode_; }
    std::int64_t size() {
        sqlite3_int64 size = 0;
        if (file_->pMethods->xFileSize(file_, &size) != SQLITE_OK) fail(EIO);
        return size;
    }
    // Reads `bytes` bytes at `offset`, all within the file's size as asked before.
    void read(char* into, std::size_t bytes, std::int64_t offset) {
        // A short read is an error too: a file cut since its size was asked must not go on as
        // zeros.
        if (file_->pMethods->xRead(file_, into, static_cast<int>(bytes), offset) != SQLITE_OK) fail(EIO);
    }

private:
    sqlite3_vfs* vfs_ = nullptr;
    sqlite3_filename name_ = nullptr;
    std::unique_ptr<std::max_align_t[]> storage_;
    sqlite3_file* file_ = nullptr;
    mode_t mode_ = 0;
};

}  // namespace

bool copyThroughSQLite(const std::filesystem::path& from, const std::filesystem::path& to) {
    FileThroughSQLite in(from);
    const std::int64_t size = in.size();
    // O_EXCL makes the file or fails, so an existing one is never overwritten and the clean-up
    // below removes just what this call made. Its mode stays owner-only until the contents are in.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (out < 0) {
        if (errno == EEXIST) return false;
        fail(errno);
    }
    const auto failed = [&](int error) {
        ::close(out);
        ::unlink(to.c_str());
        fail(error);
    };
    std::vector<char> buffer(kChunk);
    // 150,000 bytes go as 65,536, 65,536 and 18,928; an empty file skips the loop and gives an
    // empty copy.
    for (std::int64_t at = 0; at < size;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(kChunk, size - at));
        try {
            in.read(buffer.data(), n, at);
        } catch (const std::system_error& error) {
            failed(error.code().value());
        }
        // write may take fewer bytes than given, or be interrupted by a signal before taking any;
        // the rest is offered again.
        for (std::size_t done = 0; done < n;) {
            const ssize_t written = ::write(out, buffer.data() + done, n - done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) failed(written < 0 ? errno : EIO);
            done += static_cast<std::size_t>(written);
        }
        at += static_cast<std::int64_t>(n);
    }
    if (::fchmod(out, in.mode()) != 0 || ::fsync(out) != 0) failed(errno);
    // Not through `failed`, which would close the descriptor a second time, when its number may
    // already belong to another file.
    if (::close(out) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        fail(error);
    }
    return true;
}

bool sameBytesThroughSQLite(const std::filesystem::path& a, const std::filesystem::path& b) {
    FileThroughSQLite first(a);
    FileThroughSQLite second(b);
    const std::int64_t size = first.size();
    if (second.size() != size) return false;
    std::vector<char> one(kChunk);
    std::vector<char> other(kChunk);
    for (std::int64_t at = 0; at < size;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(kChunk, size - at));
        first.read(one.data(), n, at);
        second.read(other.data(), n, at);
        if (std::memcmp(one.data(), other.data(), n) != 0) return false;
        at += static_cast<std::int64_t>(n);
    }
    return true;
}

}  // namespace kova
