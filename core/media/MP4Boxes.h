#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kova {

// The few things media import reads straight from an MP4 file's boxes, because the libraries
// it uses rewrite or hide them: whether a sample entry is encrypted, and the raw genre atoms.
// Reads only the top-level box list and the "moov" box; never throws.
class MP4Boxes {
public:
    // Nothing when the file is not an MP4 file (no leading "ftyp" box), its "moov" box cannot
    // be found or read, or it is implausibly large.
    static std::optional<MP4Boxes> read(const std::filesystem::path& path);

    // A track's sample description holds an encrypted entry ("drms", "enca" or one that carries
    // a "sinf" box). Codec tags reported by a demuxer cannot be trusted for this.
    bool hasProtectedContent() const;

    // The iTunes "gnre" atom's number (ID3v1 genre number plus one), first occurrence.
    std::optional<std::int64_t> predefinedGenre() const;
    // The "©gen" atom's text as stored, first occurrence.
    std::optional<std::string> userGenre() const;

private:
    std::vector<std::uint8_t> moov_;  // the box's payload
};

}  // namespace kova
