/*
 * Maps an export format to the texts and encoder parameters that go with it, mostly through
 * switches over the enum. The raw value is the stored form: writing JSON uses it directly, and
 * reading JSON searches the format list for an equal raw value, so both directions share one
 * table. The functions keep no state between calls.
 */
#include "engine/AudioFileFormat.h"

#include <nlohmann/json.hpp>

namespace kova {

// The switch has no default, so a compiler can warn when a new format is left out; the return
// after it serves values outside the enum.
std::string_view rawValue(AudioFileFormat format) {
    switch (format) {
    case AudioFileFormat::wav24: return "wav24";
    case AudioFileFormat::wav16: return "wav16";
    case AudioFileFormat::aiff24: return "aiff24";
    case AudioFileFormat::aiff16: return "aiff16";
    case AudioFileFormat::m4aAAC: return "m4aAAC";
    case AudioFileFormat::m4aALAC: return "m4aALAC";
    case AudioFileFormat::flac: return "flac";
    }
    return "wav24";
}

// The match is exact and case-sensitive: "wav24" is found, "WAV24" gives nothing. A format missing
// from allAudioFileFormats could be written but not read back.
std::optional<AudioFileFormat> audioFileFormatFromString(std::string_view raw) {
    for (AudioFileFormat f : allAudioFileFormats)
        if (rawValue(f) == raw) return f;
    return std::nullopt;
}

std::string_view displayName(AudioFileFormat format) {
    switch (format) {
    case AudioFileFormat::wav24: return "WAV 24-bit";
    case AudioFileFormat::wav16: return "WAV 16-bit";
    case AudioFileFormat::aiff24: return "AIFF 24-bit";
    case AudioFileFormat::aiff16: return "AIFF 16-bit";
    case AudioFileFormat::m4aAAC: return "AAC 256 kbps (M4A)";
    case AudioFileFormat::m4aALAC: return "Apple Lossless (M4A)";
    case AudioFileFormat::flac: return "FLAC";
    }
    return "";
}

std::string_view fileExtension(AudioFileFormat format) {
    switch (format) {
    case AudioFileFormat::wav24:
    case AudioFileFormat::wav16: return "wav";
    case AudioFileFormat::aiff24:
    case AudioFileFormat::aiff16: return "aiff";
    case AudioFileFormat::m4aAAC:
    case AudioFileFormat::m4aALAC: return "m4a";
    case AudioFileFormat::flac: return "flac";
    }
    return "";
}

bool isLossless(AudioFileFormat format) { return format != AudioFileFormat::m4aAAC; }

// Fields a format does not set keep their defaults: AAC leaves bitDepth at 0, the other formats
// leave bitRate at 0.
EncoderSettings settings(AudioFileFormat format, double sampleRate) {
    EncoderSettings s;
    s.sampleRate = sampleRate;
    s.channels = 2;
    switch (format) {
    case AudioFileFormat::wav24: s.container = "wav"; s.codec = "pcm_s24le"; s.bitDepth = 24; break;
    case AudioFileFormat::wav16: s.container = "wav"; s.codec = "pcm_s16le"; s.bitDepth = 16; break;
    case AudioFileFormat::aiff24:
        s.container = "aiff"; s.codec = "pcm_s24be"; s.bitDepth = 24; s.bigEndian = true;
        break;
    case AudioFileFormat::aiff16:
        s.container = "aiff"; s.codec = "pcm_s16be"; s.bitDepth = 16; s.bigEndian = true;
        break;
    // The bit rate repeats the 256 kbps shown by displayName, so the two change together.
    case AudioFileFormat::m4aAAC: s.container = "ipod"; s.codec = "aac"; s.bitRate = 256000; break;
    case AudioFileFormat::m4aALAC: s.container = "ipod"; s.codec = "alac"; s.bitDepth = 24; break;
    case AudioFileFormat::flac: s.container = "flac"; s.codec = "flac"; s.bitDepth = 24; break;
    }
    return s;
}

void to_json(nlohmann::json& j, AudioFileFormat format) { j = std::string(rawValue(format)); }

void from_json(const nlohmann::json& j, AudioFileFormat& format) {
    if (!j.is_string()) throw nlohmann::json::type_error::create(302, "audio file format must be a string", &j);
    auto f = audioFileFormatFromString(j.get_ref<const std::string&>());
    if (!f) throw nlohmann::json::other_error::create(501, "unknown audio file format", &j);
    // Assigned only after both checks, so a throw leaves the caller's value as it was.
    format = *f;
}

}  // namespace kova
