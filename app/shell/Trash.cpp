#include "shell/Trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>

#include "design/UserText.h"

namespace kova::Trash {

namespace {

[[noreturn]] void fail(const std::filesystem::path& file, int error) {
    throw TrashError("\"" + UserText::name(file.filename().string()) + "\" could not be moved to the Trash: " +
                     std::generic_category().message(error) + ".");
}

std::filesystem::path homeTrash() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return std::filesystem::path(data) / "Trash";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/") / ".local/share/Trash";
}

// The mount point of the device: the highest ancestor still on it.
std::filesystem::path topDirectory(const std::filesystem::path& start, dev_t device) {
    std::filesystem::path top = start;
    while (top.has_relative_path()) {
        const std::filesystem::path parent = top.parent_path();
        struct stat info {};
        if (::stat(parent.c_str(), &info) != 0 || info.st_dev != device) break;
        top = parent;
    }
    return top;
}

// Percent-encodes everything but unreserved characters and "/", as the Path key expects.
std::string encoded(const std::string& path) {
    std::string out;
    for (const unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("-_.~/", c)) {
            out += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string deletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buffer[32];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
    return std::string(buffer, length);
}

bool makeFolders(const std::filesystem::path& trash) {
    std::error_code error;
    const bool existed = std::filesystem::exists(trash, error);
    for (const char* sub : {"files", "info"}) {
        std::filesystem::create_directories(trash / sub, error);
        if (error) return false;
    }
    // A Trash made here holds the user's files only; no one else may read them.
    if (!existed) ::chmod(trash.c_str(), 0700);
    return true;
}

}  // namespace

std::filesystem::path moveToTrash(const std::filesystem::path& given) {
    std::error_code error;
    const std::filesystem::path file = std::filesystem::absolute(given, error).lexically_normal();
    struct stat source {};
    if (error || ::lstat(file.c_str(), &source) != 0) fail(given, error ? error.value() : errno);

    std::filesystem::path trash = homeTrash();
    std::string recordedPath = file.string();
    struct stat home {};
    const bool sameDevice = makeFolders(trash) && ::stat(trash.c_str(), &home) == 0 && home.st_dev == source.st_dev;
    if (!sameDevice) {
        const std::filesystem::path top = topDirectory(file.parent_path(), source.st_dev);
        trash = top / (".Trash-" + std::to_string(::getuid()));
        if (!makeFolders(trash)) fail(given, EACCES);
        // In a trash at the top of a device the path is relative to that top.
        recordedPath = file.lexically_relative(top).string();
    }

    const std::string stem = file.filename().string();
    const std::string contents =
        "[Trash Info]\nPath=" + encoded(recordedPath) + "\nDeletionDate=" + deletionDate() + "\n";
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const std::string name = attempt == 1 ? stem : stem + "." + std::to_string(attempt);
        const std::filesystem::path info = trash / "info" / (name + ".trashinfo");
        const std::filesystem::path target = trash / "files" / name;
        const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            fail(given, errno);
        }
        const bool written = ::write(fd, contents.data(), contents.size()) == ssize_t(contents.size());
        const int writeError = errno;
        ::close(fd);
        if (!written) {
            ::unlink(info.c_str());
            fail(given, writeError);
        }
        // A file of that name left in "files" without its info is someone else's; keep looking.
        // The move never replaces one: one that came since the look is left as it is too.
        struct stat existing {};
        if (::lstat(target.c_str(), &existing) == 0) {
            ::unlink(info.c_str());
            continue;
        }
        int moved = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        // A file system that cannot promise it: the look above stands for it.
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS))
            moved = ::rename(file.c_str(), target.c_str());
        if (moved != 0) {
            const int renameError = errno;
            ::unlink(info.c_str());
            if (renameError == EEXIST) continue;
            fail(given, renameError);
        }
        return target;
    }
    fail(given, EEXIST);
}

}  // namespace kova::Trash
