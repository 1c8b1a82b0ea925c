#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "engine/CAFWriter.h"

namespace kova::test {

// The sample of one channel at one frame.
using TakeSignal = std::function<float(int channel, std::int64_t frame)>;

inline float quietTone(int channel, std::int64_t frame) {
    return static_cast<float>((channel == 0 ? 0.3 : 0.2) *
                              std::sin(2 * std::numbers::pi * 440.0 * double(frame) / 48000.0));
}

// A finished stereo take as the recorder writes it: 32-bit float CAF, closed.
inline void writeTake(const std::filesystem::path& file, std::int64_t frames, const TakeSignal& signal = quietTone,
                      double rate = 48000, int channels = 2) {
    std::filesystem::create_directories(file.parent_path());
    CAFWriter writer(file, rate, channels);
    std::vector<float> block;
    for (std::int64_t start = 0; start < frames; start += 8192) {
        const std::int64_t n = std::min<std::int64_t>(8192, frames - start);
        block.resize(static_cast<std::size_t>(n * channels));
        for (std::int64_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c) block[static_cast<std::size_t>(i * channels + c)] = signal(c, start + i);
        ASSERT_EQ(writer.append(block.data(), n), 0);
    }
    ASSERT_EQ(writer.close(), 0);
}

inline std::vector<char> fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::filesystem::path& file, const std::vector<char>& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// Where the data chunk's 8-byte size sits in a CAF file written by CAFWriter.
inline std::size_t dataSizeOffset(const std::vector<char>& bytes) {
    const std::string text(bytes.begin(), bytes.end());
    return text.find("data") + 4;
}

// Rewrites the data chunk's size, as a take cut off mid-recording (-1) or a damaged one has it.
inline void setDataSize(const std::filesystem::path& file, std::int64_t size) {
    std::vector<char> bytes = fileBytes(file);
    const std::size_t at = dataSizeOffset(bytes);
    for (int i = 0; i < 8; ++i) bytes[at + std::size_t(i)] = char((std::uint64_t(size) >> (56 - 8 * i)) & 0xff);
    writeBytes(file, bytes);
}

// Appends one more chunk after the data chunk.
inline void appendChunk(const std::filesystem::path& file, const std::string& type, std::int64_t size) {
    std::vector<char> bytes = fileBytes(file);
    bytes.insert(bytes.end(), type.begin(), type.end());
    for (int i = 0; i < 8; ++i) bytes.push_back(char((std::uint64_t(size) >> (56 - 8 * i)) & 0xff));
    bytes.insert(bytes.end(), std::size_t(size), '\0');
    writeBytes(file, bytes);
}

// Sets a file's modification time in whole seconds since the Unix epoch.
inline void setModified(const std::filesystem::path& file, std::int64_t unixSeconds) {
    std::filesystem::last_write_time(
        file, std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds(unixSeconds)}));
}

}  // namespace kova::test
