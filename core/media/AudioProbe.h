#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kova {

// The asset stage of a metadata read: the file opened with FFmpeg's demuxers and its first
// audio stream's properties. Reads the container's headers and probes a few packets; decodes
// no more than stream detection needs.
struct AudioProbe {
    enum class Outcome {
        ok,         // a first audio stream was found; the values may still be unusable
        noAudio,    // the file opened but carries no audio stream
        failed,     // FFmpeg could not open or read it; `failure` says why
        cancelled,  // `isCancelled` answered true while probing
    };
    Outcome outcome = Outcome::failed;
    std::string failure;
    double duration = 0;  // seconds; 0 when the file states none
    double sampleRate = 0;
    std::int64_t channels = 0;
    double estimatedBitRate = 0;  // the stream's stated data rate; 0 when it states none

    static AudioProbe probe(const std::filesystem::path& path, const std::function<bool()>& isCancelled);
};

}  // namespace kova
