#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kova {

class OutsideFile;

// Writes a Core Audio Format file of interleaved little-endian 32-bit float. The data chunk's
// size stays -1 ("runs to the end of the file", which the format allows) until close(), and
// every append goes straight to the operating system, so when the program dies mid-take the
// file still holds every frame appended so far and any CAF reader can play it.
//
// Not thread-safe: one owner at a time. append() neither allocates nor throws.
class CAFWriter {
public:
    // Creates the file and writes the header; an existing file is never replaced (the error is
    // then std::errc::file_exists). Throws std::system_error.
    CAFWriter(const std::filesystem::path& path, double sampleRate, int channels);
    // Closes the file as close() does when that has not happened yet.
    ~CAFWriter();
    CAFWriter(const CAFWriter&) = delete;
    CAFWriter& operator=(const CAFWriter&) = delete;

    // Appends frames of `channels` interleaved samples. 0 on success, else the errno of the
    // failure; frames only partly written are not counted.
    int append(const float* interleaved, std::int64_t frames) noexcept;
    // Whole frames in the file.
    std::int64_t frameLength() const noexcept { return frames_; }
    double sampleRate() const noexcept { return sampleRate_; }
    // Writes the data chunk's final size, drops any torn frame, flushes to disk and closes.
    // 0 on success, else an errno. Safe to repeat.
    int close() noexcept;

    static constexpr std::int64_t headerBytes = 68;

private:
    int fd_ = -1;
    double sampleRate_;
    int channels_;
    std::int64_t frames_ = 0;
};

// What a CAF file of linear PCM says about itself.
struct CAFInfo {
    double sampleRate = 0;
    int channels = 0;
    int bitsPerChannel = 0;
    bool isFloat = false;
    bool littleEndian = false;
    std::int64_t bytesPerFrame = 0;
    std::int64_t dataOffset = 0;  // where the first frame starts in the file
    std::int64_t frames = 0;   // whole frames of audio present
    bool finished = false;     // false when the data chunk's size was never written (cut off)
};

// Reads the header of a CAF file; absent when it is not a readable linear-PCM CAF file. The path
// is opened as an outside file: absent, too, for anything but a regular file.
std::optional<CAFInfo> inspectCAF(const OutsideFile& file);
std::optional<CAFInfo> inspectCAF(const std::filesystem::path& path);

}  // namespace kova
