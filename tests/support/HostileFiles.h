#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

}  // namespace kova::test
