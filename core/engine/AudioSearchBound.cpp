/*
 * Measures the run of ID3v2 tags at the head of an open file by hopping from one tag header to the
 * next, and words the failure message from audioSearchBytes.
 */
#include "engine/AudioSearchBound.h"

#include <unistd.h>

namespace kova {

namespace {

std::uint32_t syncsafe(const std::uint8_t* p) {
    return (std::uint32_t{p[0] & 0x7Fu} << 21) | (std::uint32_t{p[1] & 0x7Fu} << 14) |
           (std::uint32_t{p[2] & 0x7Fu} << 7) | std::uint32_t{p[3] & 0x7Fu};
}

}  // namespace

std::string audioSearchFailure() {
    return "no audio in its first " + std::to_string(audioSearchBytes >> 20) + " MiB";
}

std::int64_t leadingID3Bytes(int fd, std::int64_t fileSize) {
    std::int64_t at = 0;
    for (int tags = 0; tags < 16; ++tags) {
        std::uint8_t header[10];
        if (fileSize - at < 10 || ::pread(fd, header, sizeof header, at) != static_cast<ssize_t>(sizeof header)) break;
        if (header[0] != 'I' || header[1] != 'D' || header[2] != '3' || header[3] == 0xFF || header[4] == 0xFF)
            break;
        // Size bytes keep their top bit clear and carry seven bits each: 0, 0, 2, 1 means 2 * 128
        // + 1 = 257.
        if ((header[6] | header[7] | header[8] | header[9]) & 0x80) break;
        // The size field leaves out the 10-byte header and the optional footer, so 257 becomes
        // 267, or 277 with a footer.
        const std::int64_t size = 10 + std::int64_t{syncsafe(header + 6)} + ((header[5] & 0x10) ? 10 : 0);
        if (size > fileSize - at) break;
        at += size;
    }
    return at;
}

}  // namespace kova
