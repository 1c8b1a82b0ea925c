#pragma once

#include "engine/AudioFileFormat.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kova {

// A closed range of seconds.
struct SecondsRange {
    double lower = 0;
    double upper = 0;
    bool operator==(const SecondsRange&) const = default;
};

struct ExportOptions {
    AudioFileFormat format = AudioFileFormat::wav24;
    std::optional<SecondsRange> range;        // absent: the whole file
    double fadeIn = 0;                        // seconds, linear
    double fadeOut = 0;                       // seconds, linear
    double gainDB = 0;                        // used when not normalising
    std::optional<double> normalizePeakDB;    // target peak in dBFS; replaces gainDB
    std::string title;                        // carried along; not written into the file
    std::string artist;
    bool operator==(const ExportOptions&) const = default;
};

struct ExportReport {
    std::filesystem::path url;
    std::int64_t frames = 0;
    double duration = 0;                      // seconds
    double sampleRate = 0;
    double peakDB = -120;                     // of the output; -120 when silent
    std::int64_t clippedSamples = 0;          // output samples (both channels) at or above 1.0
    double appliedGainDB = 0;
    std::int64_t fileSize = 0;
    bool validated = false;                   // the written file reopened with the expected length, every
                                              // sample a number
    // Normalising was asked for, but the range's peak lies at or below the silence floor
    // (silenceFloorDB): raising it would give an unbounded gain, so it was exported without gain.
    bool normalizationWithheld = false;
    // Source samples that were not numbers, or became too large for one once gained: written as
    // silence, and the file is not validated.
    std::int64_t nonFiniteSamples = 0;
    bool operator==(const ExportReport&) const = default;
};

// Turns a take (or any readable audio file) into a finished stereo file: an optional time
// range, a gain or a peak normalisation, linear fades, one of seven formats; reports progress
// and checks the written file. Runs synchronously on the caller's thread.
namespace AudioExporter {

// The level the report calls silence: a peak at or below it is not normalised.
inline constexpr double silenceFloorDB = -120.0;

// Throws RecorderError: io(text) when the gain is not finite or too large to apply, when the source cannot be read (a source whose audio ends
// short of its stated length included: never a shorter file reported as a success), the
// destination is the source or the destination cannot be written; empty when the range holds
// no frame. Errors of the
// normalisation's peak measurement propagate unchanged (AudioFileError). The file is encoded
// under a temporary name beside the destination and renamed over it only when complete, so a
// failed export leaves any existing destination untouched and no partial file behind.
ExportReport exportFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                        const ExportOptions& options, const std::function<void(double)>& progress = {});

// The largest absolute sample (linear) over all channels of the range; samples that are not
// numbers are passed over. Throws AudioFileError.
float peak(const std::filesystem::path& file, const std::optional<SecondsRange>& range = std::nullopt);

}  // namespace AudioExporter

}  // namespace kova
