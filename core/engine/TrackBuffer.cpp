/*
 * Holds the error texts of a failed load and the two ways a decoded track is put into storage:
 * copied from spans, or moved in from the decoder. Loading itself is handed to TrackDecoder::run,
 * which comes back through the private constructor or throws one of the errors built here.
 */
#include "engine/TrackBuffer.h"

#include "engine/TrackDecoder.h"

#include <algorithm>

namespace kova {

// ---------------------------------------------------------------------------------------------
// TrackLoadError

TrackLoadError::TrackLoadError(Kind kind, std::string detail, double seconds)
    : kind_(kind), detail_(std::move(detail)), seconds_(seconds) {
    // The text is built once and stored, so what() can return a pointer that lives as long as the
    // error.
    switch (kind_) {
        case Kind::unreadable:
            text_ = "The audio file could not be read: " + detail_;
            break;
        case Kind::tooLong:
            // The cast drops part minutes, so 9700 seconds reads as 161; the 150 below is
            // maxSeconds / 60 written out, and the two must change together.
            text_ = "The track is " + std::to_string(static_cast<long long>(seconds_ / 60)) +
                    " minutes long; KOVA DJ decodes tracks into memory and accepts up to " +
                    "150" + " minutes.";
            break;
        case Kind::empty:
            text_ = "The audio file contains no audio.";
            break;
        case Kind::cancelled:
            text_ = "Loading was cancelled.";
            break;
    }
}

// Each factory fills just the field its kind uses, which keeps operator== meaningful between
// errors of one kind.
TrackLoadError TrackLoadError::unreadable(std::string detail) {
    return TrackLoadError(Kind::unreadable, std::move(detail), 0);
}
TrackLoadError TrackLoadError::tooLong(double seconds) { return TrackLoadError(Kind::tooLong, {}, seconds); }
TrackLoadError TrackLoadError::empty() { return TrackLoadError(Kind::empty, {}, 0); }
TrackLoadError TrackLoadError::cancelled() { return TrackLoadError(Kind::cancelled, {}, 0); }

// ---------------------------------------------------------------------------------------------
// TrackBuffer

TrackBuffer::TrackBuffer(std::span<const float> left, std::span<const float> right,
                         double sampleRate, std::int64_t sourceChannels)
    : frameCount_(static_cast<std::int64_t>(std::min(left.size(), right.size()))),
      sampleRate_(sampleRate),
      sourceChannels_(sourceChannels) {
    const auto n = static_cast<std::size_t>(frameCount_);
    left_.assign(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(n));
    right_.assign(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(n));
    // frameCount_ stays 0, so the placeholder sample is not part of the track.
    if (left_.empty()) left_.push_back(0.0f);   // valid storage even when empty
    if (right_.empty()) right_.push_back(0.0f);
}

// Takes over the decoder's vectors without copying; frames must match their size, as nothing here
// checks it or adds a placeholder.
TrackBuffer::TrackBuffer(DecodedSamples left, DecodedSamples right, std::int64_t frames,
                         double sampleRate, std::int64_t sourceChannels, std::int64_t clampedSamples)
    : left_(std::move(left)),
      right_(std::move(right)),
      frameCount_(frames),
      sampleRate_(sampleRate),
      sourceChannels_(sourceChannels),
      clampedSamples_(clampedSamples) {}

std::optional<std::string> TrackBuffer::damageNote() const {
    // The count covers both channels, so one bad sample of a mono file, converted into left and
    // right, counts as two.
    if (clampedSamples_ == 0) return std::nullopt;
    return "The audio file is damaged: " + std::to_string(clampedSamples_) +
           (clampedSamples_ == 1 ? " sample was" : " samples were") + " out of range and have been limited.";
}

std::unique_ptr<TrackBuffer> TrackBuffer::load(const std::filesystem::path& path,
                                               const Progress& progress,
                                               const IsCancelled& isCancelled) {
    // Empty callbacks are fine, since run tests each before calling it.
    return TrackDecoder::run(path, progress, isCancelled, TrackDecoder::automaticSegments);
}

}  // namespace kova
