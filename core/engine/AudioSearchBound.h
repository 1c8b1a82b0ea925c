#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

struct AVFormatContext;

namespace kova {

// How much of a file FFmpeg may read while it looks for the file's audio stream, counted past the
// ID3v2 tags at its start. FFmpeg's own probe limits count only the packets it finds, so a file
// that is not audio (gigabytes of zeros named ".mp3" or ".flac") is otherwise read to its very end
// in search of a frame that never comes. A real file's headers (full-size pictures, the sample
// tables of a long track) and the packets stream detection reads fit many times over.
inline constexpr std::int64_t audioSearchBytes = std::int64_t{64} << 20;

// The reason given for a file whose audio stream was not found within that read.
std::string audioSearchFailure();

// The bytes of the ID3v2 tags at the start of an open file, one after another; 0 when there are
// none. A tag that claims more than the file holds counts as none.
std::int64_t leadingID3Bytes(int fd, std::int64_t fileSize);

// Holds FFmpeg's stream detection on a file it opens by name to audioSearchBytes past the file's
// leading tags. Installed as the format context's interrupt callback, which FFmpeg consults before
// each read of the file: past the bound every read fails, and the open or the stream detection
// ends there. Used on the one thread that reads through the context; it must outlive the context.
class AudioSearchBound {
public:
    explicit AudioSearchBound(const std::filesystem::path& path);
    AudioSearchBound(const AudioSearchBound&) = delete;
    AudioSearchBound& operator=(const AudioSearchBound&) = delete;

    // Before the context is opened.
    void install(AVFormatContext& context);
    // The audio stream was found: reading goes on without a bound.
    void lift() { limit_ = std::numeric_limits<std::int64_t>::max(); }
    // Whether the bound ended a read.
    bool stopped() const { return stopped_; }

private:
    static int check(void* opaque);

    AVFormatContext* context_ = nullptr;
    std::int64_t limit_ = audioSearchBytes;
    bool stopped_ = false;
};

}  // namespace kova
