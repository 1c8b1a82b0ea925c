#pragma once

#include <cstdint>
#include <string>

namespace kova {

// How much of a file FFmpeg may read while it looks for the file's audio stream, counted past the
// ID3v2 tags at its start. FFmpeg's own probe limits count only the packets it finds, so a file
// that is not audio (gigabytes of zeros named ".mp3" or ".flac") is otherwise read to its very end
// in search of a frame that never comes. A real file's headers (full-size pictures, the sample
// tables of a long track) and the packets stream detection reads fit many times over. Kept with
// OutsideFileInput::bound, through which FFmpeg reads.
inline constexpr std::int64_t audioSearchBytes = std::int64_t{64} << 20;

// The reason given for a file whose audio stream was not found within that read.
std::string audioSearchFailure();

// The bytes of the ID3v2 tags at the start of an open file, one after another; 0 when there are
// none. A tag that claims more than the file holds counts as none.
std::int64_t leadingID3Bytes(int fd, std::int64_t fileSize);

}  // namespace kova
