#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kova {

// The file formats a take can be exported to. The raw values are stored in settings
// ("record.format") and JSON, so they never change.
enum class AudioFileFormat { wav24, wav16, aiff24, aiff16, m4aAAC, m4aALAC, flac };

inline constexpr std::array<AudioFileFormat, 7> allAudioFileFormats = {
    AudioFileFormat::wav24,  AudioFileFormat::wav16,   AudioFileFormat::aiff24, AudioFileFormat::aiff16,
    AudioFileFormat::m4aAAC, AudioFileFormat::m4aALAC, AudioFileFormat::flac};

std::string_view rawValue(AudioFileFormat format);
std::optional<AudioFileFormat> audioFileFormatFromString(std::string_view raw);
std::string_view displayName(AudioFileFormat format);
std::string_view fileExtension(AudioFileFormat format);
bool isLossless(AudioFileFormat format);

// What the encoder is asked for: always two channels at the given rate.
struct EncoderSettings {
    std::string container;   // FFmpeg muxer: "wav", "aiff", "ipod" (M4A), "flac"
    std::string codec;       // FFmpeg encoder name
    double sampleRate = 48000;
    int channels = 2;
    int bitDepth = 0;        // 16 or 24 for PCM and the lossless codecs; 0 for AAC
    bool bigEndian = false;  // AIFF's PCM
    int bitRate = 0;         // AAC only, bits per second
};

EncoderSettings settings(AudioFileFormat format, double sampleRate);

void to_json(nlohmann::json& j, AudioFileFormat format);
// Throws nlohmann::json::exception for anything but one of the seven raw values.
void from_json(const nlohmann::json& j, AudioFileFormat& format);

}  // namespace kova
