#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/UnixSocket.h"

namespace kova::test {

// The outside files a loader must refuse without blocking or reading without end, beside one
// good file, made in `folder` with the extension a loader looks for. `tooLargeBytes` is the size
// of the file that is over the loader's cap.
struct HostileFile {
    std::string what;  // "fifo", "folder", "zero", "dangling", "loop", "large", "good"
    std::filesystem::path path;
};

inline std::vector<HostileFile> makeHostileFiles(const std::filesystem::path& folder, const std::string& extension,
                                                 std::uint64_t tooLargeBytes, const std::string& goodText) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    const auto at = [&](const std::string& name) { return folder / (name + extension); };
    std::vector<HostileFile> files;
    files.push_back({"fifo", at("fifo")});
    ::mkfifo(files.back().path.c_str(), 0600);
    files.push_back({"folder", at("folder")});
    fs::create_directory(files.back().path);
    files.push_back({"zero", at("zero")});
    fs::create_symlink("/dev/zero", files.back().path);
    files.push_back({"dangling", at("dangling")});
    fs::create_symlink(folder / "nowhere", files.back().path);
    files.push_back({"loop", at("loop")});
    fs::create_symlink(files.back().path, files.back().path);
    files.push_back({"large", at("large")});
    std::ofstream(files.back().path, std::ios::binary) << std::string(tooLargeBytes, 'a');
    files.push_back({"good", at("good")});
    std::ofstream(files.back().path, std::ios::binary) << goodText;
    return files;
}

// Something other than a regular file, put at a path where another program could leave it in
// place of a file (the path must be free). A named pipe comes with a writer that never writes,
// held here: a reader that opens it by name then waits in its read, where one without a writer
// would wait in its open. A socket is bound and held. Going, the object closes both, so a
// reader still waiting on them (code that does not refuse them) is let go with an end of file.
class NotAFile {
public:
    enum class Kind { pipe, folder, device, socket };
    static constexpr Kind every[] = {Kind::pipe, Kind::folder, Kind::device, Kind::socket};

    NotAFile(const std::filesystem::path& path, Kind kind) {
        switch (kind) {
            case Kind::pipe:
                if (::mkfifo(path.c_str(), 0600) == 0) fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                break;
            case Kind::folder: std::filesystem::create_directory(path); break;
            case Kind::device: std::filesystem::create_symlink("/dev/zero", path); break;
            case Kind::socket: fd_ = UnixSocketPath(path).bind(false); break;
        }
    }
    ~NotAFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    NotAFile(const NotAFile&) = delete;
    NotAFile& operator=(const NotAFile&) = delete;

    // How a refusal names it.
    static const char* noun(Kind kind) {
        switch (kind) {
            case Kind::pipe: return "a named pipe";
            case Kind::folder: return "a folder";
            case Kind::device: return "a device";
            case Kind::socket: return "a socket";
        }
        return "";
    }

private:
    int fd_ = -1;
};

}  // namespace kova::test
