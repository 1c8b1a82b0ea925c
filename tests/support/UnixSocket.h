#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

namespace kova::test {

// Socket files made and reached by the tests wherever the temporary folder lies. A socket's
// address holds a path of at most 107 bytes, fewer than a file in a long temporary folder takes:
// the file is named through its open folder instead (/proc/self/fd/N/name), or, in a child that
// may not read this process's /proc entry, relative to the folder it moved into.
class UnixSocketPath {
public:
    explicit UnixSocketPath(const std::filesystem::path& path)
        : folder_(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
          name_(path.filename().string()) {}
    ~UnixSocketPath() {
        if (folder_ >= 0) ::close(folder_);
    }
    UnixSocketPath(const UnixSocketPath&) = delete;
    UnixSocketPath& operator=(const UnixSocketPath&) = delete;

    // A new socket bound at the path (and listening, when asked); its descriptor, or -1.
    int bind(bool listen) const { return open(listen, true); }
    // A new socket connected to the one listening at the path; its descriptor, or -1.
    int connect() const { return open(false, false); }
    // The same in a forked child, through the folder: it moves the child into the folder. Only
    // system calls, as a child of a threaded process may make.
    int bindInChild(bool listen) const {
        if (folder_ < 0 || ::fchdir(folder_) != 0) return -1;
        return openAt(name_, listen, true);
    }

private:
    int open(bool listen, bool bind) const {
        if (folder_ < 0) return -1;
        return openAt("/proc/self/fd/" + std::to_string(folder_) + "/" + name_, listen, bind);
    }
    static int openAt(const std::string& where, bool listen, bool bind) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (where.size() >= sizeof address.sun_path) return -1;
        std::memcpy(address.sun_path, where.c_str(), where.size());
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + where.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        const bool done = bind ? ::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0 &&
                                     (!listen || ::listen(fd, 16) == 0)
                               : ::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0;
        if (done) return fd;
        ::close(fd);
        return -1;
    }

    int folder_;
    std::string name_;
};

}  // namespace kova::test
