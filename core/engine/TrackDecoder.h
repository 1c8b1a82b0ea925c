#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "engine/TrackBuffer.h"

namespace kova {

struct AudioFileHeader;
class OutsideFile;

// Design: decodes a whole file into a TrackBuffer for TrackBuffer::load, on the calling thread
// and, for a long file that can be sought to the exact frame, on a few threads of its own that
// it starts and joins before it returns (also when it throws). Progress and cancellation are
// called on the calling thread only.
//
// The file is opened once, as an outside file (OutsideFile): a FIFO, a device or a folder put at
// a track's path is refused before a byte is read, and every way of decoding below reads that
// one opening. Each read FFmpeg makes on the calling thread asks the cancellation first, so a
// cancel ends an open or a stream detection in progress, not only the decoding of frames.
//
// Files whose frames carry exact sample positions (FLAC, WAV and AIFF PCM) are split into
// stretches decoded at once, each with its own reader of the file, and written straight into
// the final buffer: the result is the same, sample for sample, as one decoder reading from the
// start. Anything a stretch cannot account for exactly (a decoding error, a gap, a length other
// than the stated one) makes the whole file decode again on one thread, so a damaged file gives
// the same result and the same error as it always did.
class TrackDecoder {
public:
    // Chooses the number of stretches from the machine and the file's length.
    static constexpr int automaticSegments = 0;

    // As TrackBuffer::load. `segments` other than automaticSegments fixes how many stretches a
    // file that can be split is decoded in (1: one decoder from the start); tests use it to
    // compare the ways of decoding the same file.
    static std::unique_ptr<TrackBuffer> run(const std::filesystem::path& path, const TrackBuffer::Progress& progress,
                                            const TrackBuffer::IsCancelled& isCancelled, int segments);

    // The file decoded in `segments` stretches (automaticSegments: as a load chooses) on up to
    // four threads, the first stretch on the calling thread. Nothing when the file cannot be
    // split exactly (`attempted` false) or a stretch did not decode exactly (true); run then
    // decodes from the start. `path` only lends its name to FFmpeg's format detection. Throws
    // TrackLoadError when cancelled or when no storage for the track can be had, and
    // std::bad_alloc.
    static std::unique_ptr<TrackBuffer> decodeInSegments(const OutsideFile& file, const std::filesystem::path& path,
                                                         const std::optional<AudioFileHeader>& header,
                                                         const TrackBuffer::Progress& progress,
                                                         const TrackBuffer::IsCancelled& isCancelled, int segments,
                                                         bool& attempted);

private:
    // One decoder from the start. With `mayThread`, a codec that decodes frames on several
    // threads does so; such a pass gives nothing (the caller decodes again on one thread)
    // unless it delivered the whole stated length without a failure.
    static std::unique_ptr<TrackBuffer> decode(const OutsideFile& file, const std::filesystem::path& path,
                                               const std::optional<AudioFileHeader>& header,
                                               const TrackBuffer::Progress& progress,
                                               const TrackBuffer::IsCancelled& isCancelled, bool mayThread);
};

}  // namespace kova
