#pragma once

#include <filesystem>
#include <vector>

#include "media/TagValues.h"

namespace kova {

// Reads a file's tags through TagLib, read-only, into the ordered item list TagValues reads.
//
// Order: the common items first (title, artist, album name, and for FLAC also type, creation
// date and description, then every picture as artwork), then the format's own items: ID3v2
// frames in file order (MP3, WAV, AIFF); for MP4 the genre atoms, then the other items in
// TagLib's order, which is sorted by atom name, not file order; Xiph fields sorted by field
// name, likewise TagLib's order. CAF and raw AAC files, and files TagLib cannot parse, give an
// empty list.
//
// TagLib rewrites some values as it parses: an ID3v2 "TCON" of "(17)Rock" or "(200)", and the
// MP4 "gnre" atom, which it turns into a "©gen" text from its own longer genre table. Those are
// read from the raw frame and atom bytes instead, so that the genre rules see what the file
// says. TagLib reports ID3v2.3 "TYER" and "TORY" as "TDRC" and "TDOR"; "TDOR" (the original
// release time) carries the original-release-year identifier.
namespace TagReader {
std::vector<TagItem> read(const std::filesystem::path& path);
}

}  // namespace kova
