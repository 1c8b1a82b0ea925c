#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kova {

class OutsideFile;

// What a PCM container's header (WAV, AIFF, CAF) says about its audio, read before FFmpeg
// opens the file. FFmpeg quietly shortens a data chunk to what the file holds and decodes bit
// depths it cannot represent as the nearest one it can, which would hide a cut-off file, a
// header inflated by damage and a 7-bit file that decodes to noise; the decoders check these
// facts themselves.
struct AudioFileHeader {
    std::int64_t statedFrames = -1;  // frames the header promises; -1 when it does not say
    std::int64_t heldFrames = -1;    // whole frames the file actually holds; -1 when unknown
    double sampleRate = 0;           // the header's rate; 0 when it does not say
    std::string unsupported;         // why the audio cannot be decoded as stated; empty when it can

    // The header promises more frames than the file holds: the file was cut off.
    bool truncated() const noexcept { return statedFrames > 0 && heldFrames >= 0 && heldFrames < statedFrames; }
};

// Absent when the file is not a WAV, AIFF or CAF file, or its header cannot be read. The path
// is opened as an outside file: absent, too, for anything but a regular file.
std::optional<AudioFileHeader> inspectAudioHeader(const OutsideFile& file);
std::optional<AudioFileHeader> inspectAudioHeader(const std::filesystem::path& path);

// "the file is truncated or damaged: it ends after H seconds of S", the one text for a file
// that stops short of its stated length; whole seconds, S left out when unknown (0).
std::string truncationDetail(double decodedSeconds, double statedSeconds);

}  // namespace kova
