#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace kova::test {

// The bytes this process has read from files and sockets so far, whichever thread read them
// (Linux's /proc/self/io "rchar"): what a reader took, whether or not a disk was touched, so a
// sparse file's holes count in full. -1 where the kernel does not say.
inline std::int64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

// A file of `bytes` zeros that takes no room on the disk: one hole.
inline void makeSparseZeros(const std::filesystem::path& path, std::uintmax_t bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).flush();
    std::filesystem::resize_file(path, bytes);
}

}  // namespace kova::test
