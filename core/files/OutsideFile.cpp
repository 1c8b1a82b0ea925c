/*
 * Opens what the user named without waiting on it, refuses anything but a regular file, and reads
 * the rest by position or whole. The type check is made on the open descriptor, so the file
 * checked is the file read. A whole read goes through readWhole, either on the caller's thread or
 * inside LetGoCall when the stop token can be triggered. Failures leave as OutsideFileError, with
 * the system's errno turned into a kind and a short reason. The test seams are the only state
 * shared between calls, kept behind a mutex and an atomic flag.
 */
#include "files/OutsideFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "files/LetGoCall.h"

namespace kova {

namespace {

using Kind = OutsideFileError::Kind;

// The failure of open() in the user's terms; a missing target of a link is told apart from a
// missing file.
OutsideFileError openFailure(const std::filesystem::path& path, int error) {
    // The code comes in as an argument because the lstat and stat calls below may overwrite errno.
    if (error == ELOOP) return {Kind::linkLoop, "it is a link that leads back to itself"};
    if (error == ENOENT) {
        // lstat looks at the link itself, where open() had followed it to a target that is not
        // there.
        struct stat link {};
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return {Kind::danglingLink, "it is a link to a file that does not exist"};
        return {Kind::missing, std::strerror(error)};
    }
    if (error == EISDIR) return {Kind::folder, "it is a folder, not a file", "a folder"};
    // A socket cannot be opened at all; nothing was, and what is there is only named.
    struct stat info {};
    // ENXIO can also come from a device, so stat has to confirm a socket; it follows links as
    // open() did, so a link to a socket is named as one too.
    if (error == ENXIO && ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
        return {Kind::notRegular, "it is a socket, not a file", "a socket"};
    return {Kind::unreadable, std::strerror(error)};
}

OutsideFileError tooLarge(std::uint64_t maxBytes) {
    return {Kind::tooLarge, "the file is larger than " + outsideFileSizeText(maxBytes)};
}

OutsideFileError cancelled() { return {Kind::cancelled, "the read was cancelled"}; }

// Never destroyed: a reading thread let go may still ask for them while the process ends.
struct Seams {
    // Spares an ordinary read the lock and the copy of two std::function objects.
    std::atomic<bool> armed{false};
    std::mutex lock;
    OutsideFileSeams seams;
};

Seams& seams() {
    static auto* installed = new Seams;
    return *installed;
}

OutsideFileSeams armedSeams() {
    Seams& s = seams();
    // Relaxed: a test arms the seams before it starts the reads they are for.
    if (!s.armed.load(std::memory_order_relaxed)) return {};
    std::lock_guard guard(s.lock);
    // A copy, so that a hook runs with the lock released: one that blocks holds up neither other
    // readers nor a change of the seams.
    return s.seams;
}

void beforeRead(int fd) {
    if (const OutsideFileSeams armed = armedSeams(); armed.beforeRead) armed.beforeRead(fd);
}

std::string readWhole(const std::filesystem::path& path, std::uint64_t maxBytes, const std::stop_token& stop) {
    const OutsideFile file = OutsideFile::open(path);
    // Checked before the reserve, which therefore never asks for more than maxBytes. A file of
    // exactly maxBytes passes.
    if (file.size() > maxBytes) throw tooLarge(maxBytes);

    std::string bytes;
    // Only a hint: the loop reads to the end of the file, so one that shrank gives a shorter
    // string and one that reports size 0 is still read.
    bytes.reserve(static_cast<std::size_t>(file.size()));
    char buffer[65536];
    for (;;) {
        // Tested between reads of at most 64 KB; a read that is already blocked is not interrupted
        // from here.
        if (stop.stop_requested()) throw cancelled();
        beforeRead(file.descriptor());
        const ssize_t n = ::read(file.descriptor(), buffer, sizeof buffer);
        // Goes back through the stop test, so a signal that arrives with a stop request ends the
        // read.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw OutsideFileError(Kind::unreadable, std::strerror(errno));
        if (n == 0) break;
        // A file that grows while it is read is cut off at the cap, never followed.
        if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) throw tooLarge(maxBytes);
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

}  // namespace

void setOutsideFileSeamsForTesting(OutsideFileSeams seams) {
    Seams& s = ::kova::seams();
    std::lock_guard guard(s.lock);
    // Worked out before the move below, which leaves the argument's members unspecified. Two empty
    // members disarm the seams.
    s.armed.store(seams.beforeOpen || seams.beforeRead, std::memory_order_relaxed);
    s.seams = std::move(seams);
}

std::string outsideFileSizeText(std::uint64_t bytes) {
    // Only whole megabytes are written as MB; the rest is rounded up to KB. 4194304 gives "4 MB",
    // 1572864 gives "1536 KB" and a single byte "1 KB".
    constexpr std::uint64_t mega = 1024 * 1024;
    if (bytes >= mega && bytes % mega == 0) return std::to_string(bytes / mega) + " MB";
    return std::to_string((bytes + 1023) / 1024) + " KB";
}

OutsideFile OutsideFile::open(const std::filesystem::path& path) {
    if (const OutsideFileSeams armed = armedSeams(); armed.beforeOpen) armed.beforeOpen(path);
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; it is refused below. On
    // a regular file the flag changes nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw openFailure(path, errno);
    // Owns the descriptor from here on, so each throw below closes it; the size is filled in once
    // the type has passed.
    OutsideFile file(fd, 0);
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw OutsideFileError(Kind::unreadable, std::strerror(errno));
    if (S_ISDIR(info.st_mode)) throw OutsideFileError(Kind::folder, "it is a folder, not a file", "a folder");
    if (S_ISFIFO(info.st_mode))
        throw OutsideFileError(Kind::notRegular, "it is a named pipe, not a file", "a named pipe");
    if (S_ISSOCK(info.st_mode)) throw OutsideFileError(Kind::notRegular, "it is a socket, not a file", "a socket");
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        throw OutsideFileError(Kind::notRegular, "it is a device, not a file", "a device");
    if (!S_ISREG(info.st_mode)) throw OutsideFileError(Kind::notRegular, "it is not a regular file");
    file.size_ = static_cast<std::uint64_t>(info.st_size);
    return file;
}

OutsideFile::OutsideFile(OutsideFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

OutsideFile& OutsideFile::operator=(OutsideFile&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

OutsideFile::~OutsideFile() {
    if (fd_ >= 0) ::close(fd_);
}

long OutsideFile::readSomeAt(std::uint64_t offset, void* out, std::size_t count) const noexcept {
    // Runs once per call, not per retry. The method is noexcept, so a hook that throws here ends
    // the process.
    beforeRead(fd_);
    for (;;) {
        const ssize_t n = ::pread(fd_, out, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

bool OutsideFile::readAt(std::uint64_t offset, void* out, std::size_t count) const noexcept {
    auto* to = static_cast<char*>(out);
    // A short read is carried on: 60 of 100 bytes leave 40 to read at offset + 60. On false, the
    // start of `out` may already be overwritten; a count of 0 is true without a read.
    while (count > 0) {
        const long n = readSomeAt(offset, to, count);
        if (n <= 0) return false;
        to += n;
        offset += static_cast<std::uint64_t>(n);
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string readOutsideFile(const std::filesystem::path& path, std::uint64_t maxBytes, std::stop_token stop) {
    // A default token can never be triggered, so nothing is gained by letting go, and the read
    // stays on this thread.
    if (!stop.stop_possible()) return readWhole(path, maxBytes, stop);
    if (stop.stop_requested()) throw cancelled();
    // Path and cap are captured by value: a call that was let go may still use them after this
    // function has returned.
    std::optional<std::string> bytes =
        LetGoCall::run([path, maxBytes](std::stop_token own) { return readWhole(path, maxBytes, own); }, stop);
    if (!bytes) throw cancelled();
    return std::move(*bytes);
}

}  // namespace kova
