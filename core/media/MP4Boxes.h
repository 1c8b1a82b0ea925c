#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kova {

class OutsideFile;

// The few things media import reads straight from an MP4 file's boxes, because the libraries
// it uses rewrite or hide them: whether a sample entry is encrypted, and the raw genre atoms.
// Also says whether the file's box tree is safe to hand to a tag library that walks it
// recursively. Walks every box header of the file once, through one read buffer, and keeps the
// "moov" box's payload; never throws.
class MP4Boxes {
public:
    // Nesting deeper than this, or more boxes than that, is no real file: a tag library that
    // recurses per level would overflow its stack, and one object per box costs gigabytes.
    static constexpr int maxDepth = 64;
    static constexpr std::size_t maxBoxes = 100'000;

    // Nothing when the file is not an MP4 file (no leading "ftyp" box) or cannot be opened (as
    // an outside file: nothing, too, for anything but a regular file).
    // A box whose size is smaller than its header, reaches past its parent or the file's end,
    // or wraps the offset ends the walk as damaged; what was found before it is kept.
    static std::optional<MP4Boxes> read(const std::filesystem::path& path);
    static std::optional<MP4Boxes> read(const OutsideFile& file);

    // The walk met a damaged box header (see read).
    bool isDamaged() const { return damaged_; }
    // Nesting deeper than maxDepth or more than maxBoxes boxes: the tree must not be walked by
    // anything that recurses or keeps an object per box.
    bool isTooComplex() const { return tooComplex_; }
    bool hasMovie() const { return hasMoov_; }

    // A track's sample description holds an encrypted entry ("drms", "enca" or one that carries
    // a "sinf" box). Codec tags reported by a demuxer cannot be trusted for this.
    bool hasProtectedContent() const;

    // The iTunes "gnre" atom's number (ID3v1 genre number plus one), first occurrence.
    std::optional<std::int64_t> predefinedGenre() const;
    // The "©gen" atom's text as stored, first occurrence.
    std::optional<std::string> userGenre() const;

private:
    std::vector<std::uint8_t> moov_;  // the box's payload
    bool hasMoov_ = false;
    bool damaged_ = false;
    bool tooComplex_ = false;
};

}  // namespace kova
