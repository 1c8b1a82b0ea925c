#pragma once

// What the track decoder's two ways of decoding share: opening a file through FFmpeg, the
// lengths it states, and converting decoded frames to float. TrackDecoder.cpp decodes from the
// start, TrackDecoderSegments.cpp in stretches on several threads. Internal to the engine.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "engine/AudioFileHeader.h"
#include "engine/AudioSearchBound.h"
#include "engine/OutsideFileInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace kova::decoding {

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// A file opened for decoding: its container read, the audio stream chosen, a decoder made for
// it (not yet opened, so that the caller can set its threading).
struct OpenedStream {
    // Before the format, which reads through it: released after it.
    std::unique_ptr<OutsideFileInput> input;
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    std::unique_ptr<AVCodecContext, CodecCloser> decoder;
    const AVCodec* codec = nullptr;
    AVStream* stream = nullptr;
    int streamIndex = -1;
};

// Reads an opened track file's container (only the containers a track may come in; `name` lends
// its extension to the detection), reads its stream information within audioSearchBytes, and
// makes a decoder for its best audio stream. Every read first asks `stop`; a read it stops ends
// the open with TrackLoadError::cancelled(). Throws TrackLoadError.
OpenedStream openStream(const OutsideFile& file, const std::filesystem::path& name, OutsideFileInput::Stop stop);

struct StatedLength {
    std::int64_t frames = -1;  // -1 when the container does not say
    bool exact = false;        // a promise of the file, not an estimate
};

// The length the container states, in frames at `rate`; a PCM container's header wins.
StatedLength statedLength(const AVFormatContext& format, const AVStream& stream,
                          const std::optional<AudioFileHeader>& header, double rate);

// The most frames one load decodes at `rate`.
std::int64_t longestDecode(double rate);

// The most frames the file can plausibly decode to, up to `stated`: a header can state any
// length up to the limit whatever the file holds.
std::int64_t plausibleFrames(AVFormatContext& format, const std::optional<AudioFileHeader>& header,
                             std::int64_t stated, double rate);

// The decoded sample formats the conversion handles.
bool supportedSampleFormat(AVSampleFormat fmt);

// Converts samples [offset, offset + count) of a frame's first two channels (the first twice
// for mono) into left and right, bounding them; returns how many samples were bounded. Integer
// samples convert into [-1, 1] and need no bounding; only float ones can be out of range.
std::int64_t convertFrame(const AVFrame* frame, std::size_t offset, std::size_t count, float* left, float* right);

// The cores this process may run on: fewer than the machine has when it is confined to some
// of them (a container, a CI runner, taskset), where more threads would only queue up.
unsigned usableCores();

}  // namespace kova::decoding
