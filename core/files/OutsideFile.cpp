#include "files/OutsideFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kova {

namespace {

using Kind = OutsideFileError::Kind;

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The failure of open() in the user's terms; a missing target of a link is told apart from a
// missing file.
OutsideFileError openFailure(const std::filesystem::path& path, int error) {
    if (error == ELOOP) return {Kind::linkLoop, "it is a link that leads back to itself"};
    if (error == ENOENT) {
        struct stat link {};
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return {Kind::danglingLink, "it is a link to a file that does not exist"};
        return {Kind::missing, std::strerror(error)};
    }
    if (error == EISDIR) return {Kind::folder, "it is a folder, not a file"};
    return {Kind::unreadable, std::strerror(error)};
}

OutsideFileError tooLarge(std::uint64_t maxBytes) {
    return {Kind::tooLarge, "the file is larger than " + outsideFileSizeText(maxBytes)};
}

}  // namespace

std::string outsideFileSizeText(std::uint64_t bytes) {
    constexpr std::uint64_t mega = 1024 * 1024;
    if (bytes >= mega && bytes % mega == 0) return std::to_string(bytes / mega) + " MB";
    return std::to_string((bytes + 1023) / 1024) + " KB";
}

std::string readOutsideFile(const std::filesystem::path& path, std::uint64_t maxBytes, std::stop_token stop) {
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; it is refused below.
    const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) throw openFailure(path, errno);
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) throw OutsideFileError(Kind::unreadable, std::strerror(errno));
    if (S_ISDIR(info.st_mode)) throw OutsideFileError(Kind::folder, "it is a folder, not a file");
    if (S_ISFIFO(info.st_mode)) throw OutsideFileError(Kind::notRegular, "it is a named pipe, not a file");
    if (S_ISSOCK(info.st_mode)) throw OutsideFileError(Kind::notRegular, "it is a socket, not a file");
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        throw OutsideFileError(Kind::notRegular, "it is a device, not a file");
    if (!S_ISREG(info.st_mode)) throw OutsideFileError(Kind::notRegular, "it is not a regular file");
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes) throw tooLarge(maxBytes);

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        if (stop.stop_requested()) throw OutsideFileError(Kind::cancelled, "the read was cancelled");
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw OutsideFileError(Kind::unreadable, std::strerror(errno));
        if (n == 0) break;
        // A file that grows while it is read is cut off at the cap, never followed.
        if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) throw tooLarge(maxBytes);
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

}  // namespace kova
