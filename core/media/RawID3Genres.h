#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kova {

class OutsideFile;

// The content-type ("TCON", v2.2 "TCO") frames of a file's ID3v2 tag exactly as written: the
// first text of each frame, in frame order, or nothing for a frame that cannot be read raw
// (compressed or encrypted). The tag is looked for where TagLib looks: at the start of an MP3
// file, in the "id3 "/"ID3 " chunk of a WAV or AIFF file. Never throws.
std::vector<std::optional<std::string>> rawID3Genres(const OutsideFile& file, const std::string& format);

}  // namespace kova
