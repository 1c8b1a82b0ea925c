#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kova {

// Storage for decoded samples: growing it leaves the new samples uninitialised, because a
// decoder writes every one of them straight away (zeroing a whole track first would touch
// every page of it twice).
template <class T>
struct DecodedSampleAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DecodedSampleAllocator<U>;
    };
    DecodedSampleAllocator() = default;
    template <class U>
    DecodedSampleAllocator(const DecodedSampleAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using DecodedSamples = std::vector<float, DecodedSampleAllocator<float>>;

// The failures of decoding a track into memory, each with its fixed text.
class TrackLoadError : public std::exception {
public:
    enum class Kind { unreadable, tooLong, empty, cancelled };

    static TrackLoadError unreadable(std::string detail);
    static TrackLoadError tooLong(double seconds);
    static TrackLoadError empty();
    static TrackLoadError cancelled();

    Kind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }  // unreadable only
    double seconds() const noexcept { return seconds_; }             // tooLong only
    const char* what() const noexcept override { return text_.c_str(); }

    friend bool operator==(const TrackLoadError& a, const TrackLoadError& b) {
        return a.kind_ == b.kind_ && a.detail_ == b.detail_ && a.seconds_ == b.seconds_;
    }

private:
    TrackLoadError(Kind kind, std::string detail, double seconds);
    Kind kind_;
    std::string detail_;
    double seconds_ = 0;
    std::string text_;
};

// Design: a whole track decoded into two planar float channels at the file's own sample rate.
// Built off the real-time threads, then lent to the render thread by address; the control side
// keeps it alive until the render thread has handed it back, so it is never freed there.
class TrackBuffer {
public:
    static constexpr double maxSeconds = 9000;  // 150 minutes, the longest track accepted

    using Progress = std::function<void(double fraction)>;
    using IsCancelled = std::function<bool()>;

    // Decodes the whole file. Progress and cancellation are called on the calling thread, at
    // least once per block of decodingBlockFrames. Throws TrackLoadError only. A file that
    // ends before its stated length, or fails to decode part-way, is an error: nothing is
    // padded with silence. A sample rate outside 8 000…384 000 Hz, or a PCM bit depth the
    // decoder cannot represent, is unreadable. Samples are bounded as decoded (clampedSamples).
    // A long FLAC, WAV or AIFF file decodes on a few threads of the load's own (TrackDecoder.h),
    // with the same result as on one.
    static std::unique_ptr<TrackBuffer> load(const std::filesystem::path& path,
                                             const Progress& progress = {},
                                             const IsCancelled& isCancelled = {});

    // Copies two channels of equal length (the shorter length is used if they differ).
    TrackBuffer(std::span<const float> left, std::span<const float> right, double sampleRate,
                std::int64_t sourceChannels);
    TrackBuffer(const TrackBuffer&) = delete;
    TrackBuffer& operator=(const TrackBuffer&) = delete;

    // Real-time safe accessors. Storage always holds at least one sample per channel.
    const float* left() const noexcept { return left_.data(); }
    const float* right() const noexcept { return right_.data(); }
    std::int64_t frameCount() const noexcept { return frameCount_; }
    double sampleRate() const noexcept { return sampleRate_; }
    std::int64_t sourceChannels() const noexcept { return sourceChannels_; }
    // Samples (both channels counted) that the decoder delivered as NaN, infinite or beyond
    // ±decodedHeadroom (DecodedAudio.h): damaged frames of the file, replaced by 0 or the
    // bound. 0 for an intact file; a loader shows the user that the track is damaged.
    std::int64_t clampedSamples() const noexcept { return clampedSamples_; }
    // What a loader tells the user about a track whose samples had to be bounded, beside the
    // loaded track (the errors of a file cut short say the same kind of thing, but refuse it);
    // absent for an intact file.
    std::optional<std::string> damageNote() const;

    double duration() const noexcept { return sampleRate_ > 0 ? double(frameCount_) / sampleRate_ : 0; }
    std::int64_t byteSize() const noexcept { return frameCount_ * 8; }
    std::span<const float> leftBuffer() const noexcept {
        return {left_.data(), static_cast<std::size_t>(frameCount_)};
    }
    std::span<const float> rightBuffer() const noexcept {
        return {right_.data(), static_cast<std::size_t>(frameCount_)};
    }

    static constexpr std::int64_t decodingBlockFrames = 131072;

private:
    TrackBuffer(DecodedSamples left, DecodedSamples right, std::int64_t frames,
                double sampleRate, std::int64_t sourceChannels, std::int64_t clampedSamples);
    friend class TrackDecoder;

    DecodedSamples left_;
    DecodedSamples right_;
    std::int64_t frameCount_ = 0;
    double sampleRate_ = 0;
    std::int64_t sourceChannels_ = 0;
    std::int64_t clampedSamples_ = 0;
};

}  // namespace kova
