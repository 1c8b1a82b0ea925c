#include "files/ReplacementFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

namespace kova {

namespace {

[[noreturn]] void fail(int error) {
    throw std::system_error(error, std::generic_category());
}

std::string randomSuffix() {
    std::random_device device;
    const std::uint64_t token = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    char hex[18];
    std::snprintf(hex, sizeof hex, "-%016llx", static_cast<unsigned long long>(token));
    return hex;
}

// The longest file name the folder takes, in bytes.
std::size_t longestName(const std::filesystem::path& folder) {
    errno = 0;
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

// `name` cut to at most `limit` bytes, between UTF-8 characters.
std::string fitted(std::string name, std::size_t limit) {
    if (name.size() <= limit) return name;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
    return name;
}

// The permission bits of the regular file at `target`, not following a link: a link, a pipe or
// nothing there has none to keep.
std::optional<mode_t> keptMode(const std::filesystem::path& target) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return info.st_mode & 0777;
}

}  // namespace

ReplacementFile::ReplacementFile(std::filesystem::path target, Options options)
    : target_(std::move(target)) {
    mode_ = keptMode(target_);
    if (!mode_) mode_ = options.mode;
    const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : ".";
    const std::string first = options.firstName.empty()
                                  ? "." + target_.filename().string() + ".tmp-" + std::to_string(::getpid())
                                  : options.firstName;
    // The temporary name adds to the target's: near the longest name the folder takes, it is cut
    // so that it fits with the suffix a clash adds.
    const std::size_t longest = longestName(folder);
    // Private while it is written when it is to end with permissions of its own; an ordinary
    // document otherwise.
    const mode_t creation = mode_ ? 0600 : 0666;
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        const std::string suffix = attempt == 0 ? std::string() : randomSuffix();
        path_ = folder / (fitted(first, longest - std::min(longest, suffix.size())) + suffix);
        fd_ =
            ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, creation);
        if (fd_ >= 0) return;
        // Anything at the name, a link or a pipe included, is somebody else's: another name.
        if (errno != EEXIST) fail(errno);
    }
    fail(EEXIST);
}

ReplacementFile::~ReplacementFile() {
    if (!committed_) discard();
}

void ReplacementFile::discard() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Once: the name may be somebody else's again afterwards.
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

void ReplacementFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (n == 0) fail(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ReplacementFile::commit() {
    const auto failed = [this](int error) {
        discard();
        fail(error);
    };
    // Set on the descriptor, past the umask, before the file takes the old one's name.
    if (mode_ && ::fchmod(fd_, *mode_) != 0) failed(errno);
    if (::fsync(fd_) != 0) failed(errno);
    const int closing = ::close(fd_);
    fd_ = -1;
    if (closing != 0) failed(errno);
    if (::rename(path_.c_str(), target_.c_str()) != 0) failed(errno);
    committed_ = true;
}

namespace {

// Copies the regular file `from` to a file made new at `to`. False when `to` is taken.
bool copyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Another program may have put anything at `from`: a named pipe opens at once without its
    // writer here, and is refused as no file.
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (in < 0) fail(errno);
    struct stat info {};
    if (::fstat(in, &info) != 0) {
        const int error = errno;
        ::close(in);
        fail(error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(in);
        fail(EINVAL);
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        if (error == EEXIST) return false;
        fail(error);
    }
    const auto failed = [&](int error) {
        ::close(in);
        ::close(out);
        ::unlink(to.c_str());
        fail(error);
    };
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed(errno);
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t written = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) failed(written < 0 ? errno : EIO);
            done += written;
        }
    }
    if (::fchmod(out, info.st_mode & 0777) != 0 || ::fsync(out) != 0) failed(errno);
    ::close(in);
    if (::close(out) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        fail(error);
    }
    return true;
}

}  // namespace

bool keepUnderSecondName(const std::filesystem::path& from, const std::filesystem::path& to,
                         const CopyToNewFile& copy) {
    if (::link(from.c_str(), to.c_str()) == 0) return true;
    const int error = errno;
    if (error == EEXIST) return false;
    // File systems without hard links (FAT, some network and FUSE ones) get a copy.
    if (error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS || error == EXDEV)
        return copy ? copy(from, to) : copyToNewFile(from, to);
    fail(error);
}

void replaceFileContents(const std::filesystem::path& target, std::string_view bytes,
                         ReplacementFile::Options options) {
    ReplacementFile file(target, std::move(options));
    file.write(bytes);
    file.commit();
}

}  // namespace kova
