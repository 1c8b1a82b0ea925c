#include "engine/TrackDecoder.h"

#include "engine/AudioFileHeader.h"
#include "engine/DecodedAudio.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include <sched.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
}

namespace kova {

namespace {

// The longest decode, in frames, whatever the file's rate: 150 minutes at 48 kHz (3.5 GB of
// float stereo). A long high-rate file would otherwise ask for tens of gigabytes.
constexpr std::int64_t maxDecodedFrames = 9000LL * 48000LL;

// The most frames a kilobyte of a file decodes to in practice: low-bit-rate lossy audio at
// 8 kbit/s and 48 kHz gives about 48 frames a byte; lossless audio of real music under one.
constexpr std::int64_t maxFramesPerKilobyte = 64 * 1024;

// The containers a track may come in. Demuxers that open other files or streams (playlists,
// concatenation) stay out of reach of a path from the library.
constexpr const char* allowedContainers = "mp3,wav,aiff,flac,mov,mp4,m4a,aac,caf";

// Threads a decoder may use for one load: a few, leaving cores for the audio and the other
// decks' loads.
// The cores this process may run on: fewer than the machine has when it is confined to some
// of them (a container, a CI runner, taskset), where more threads would only queue up.
unsigned usableCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(count);
    }
    return std::max(std::thread::hardware_concurrency(), 1u);
}

int decodingThreads() {
    const unsigned cores = usableCores();
    return static_cast<int>(std::clamp(cores / 2, 1u, 4u));
}

std::string avErrorText(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
    return buffer;
}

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

// One channel of a decoded frame as float: `count` samples of type T from element `first`,
// `stride` elements apart (1 for a planar frame, the channel count for an interleaved one).
// The scale factors are powers of two, so each conversion is exact up to the float's rounding
// of the sample. Planar frames (what the lossless decoders give) take the loop without a
// stride, which the compiler vectorises.
template <class T>
float convertedSample(T x) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        return (static_cast<float>(x) - 128.0f) / 128.0f;
    } else if constexpr (std::is_same_v<T, std::int16_t>) {
        return static_cast<float>(x) * (1.0f / 32768.0f);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return static_cast<float>(x) * 0x1p-31f;
    } else if constexpr (std::is_same_v<T, float>) {
        return x;
    } else if constexpr (std::is_same_v<T, double>) {
        return static_cast<float>(x);
    } else {
        // Through double, as the value was always read: a 64-bit integer does not fit a float's
        // rounding in one step.
        return static_cast<float>(static_cast<double>(x) / 9223372036854775808.0);
    }
}

template <class T>
void convertChannel(const std::uint8_t* base, std::size_t first, std::size_t stride, std::size_t count, float* out) {
    const T* in = reinterpret_cast<const T*>(base) + first;
    if (stride == 1) {
        if constexpr (std::is_same_v<T, float>) {
            std::memcpy(out, in, count * sizeof(float));
        } else {
            for (std::size_t i = 0; i < count; ++i) out[i] = convertedSample(in[i]);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) out[i] = convertedSample(in[i * stride]);
    }
}

// Writes `count` samples of channel `channel` of a decoded frame, from sample `offset` on, to
// `out`; the sample format is resolved once for the whole stretch.
void convertFrameChannel(const AVFrame* frame, int channel, std::size_t offset, std::size_t count, float* out) {
    const auto fmt = static_cast<AVSampleFormat>(frame->format);
    const AVSampleFormat packed = av_get_packed_sample_fmt(fmt);
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    const auto channels = static_cast<std::size_t>(frame->ch_layout.nb_channels);
    const std::uint8_t* base = planar ? frame->extended_data[channel] : frame->extended_data[0];
    const std::size_t first = planar ? offset : offset * channels + static_cast<std::size_t>(channel);
    const std::size_t stride = planar ? 1 : channels;
    switch (packed) {
        case AV_SAMPLE_FMT_U8: return convertChannel<std::uint8_t>(base, first, stride, count, out);
        case AV_SAMPLE_FMT_S16: return convertChannel<std::int16_t>(base, first, stride, count, out);
        case AV_SAMPLE_FMT_S32: return convertChannel<std::int32_t>(base, first, stride, count, out);
        case AV_SAMPLE_FMT_FLT: return convertChannel<float>(base, first, stride, count, out);
        case AV_SAMPLE_FMT_DBL: return convertChannel<double>(base, first, stride, count, out);
        case AV_SAMPLE_FMT_S64: return convertChannel<std::int64_t>(base, first, stride, count, out);
        default: std::fill(out, out + count, 0.0f);
    }
}

// Converts samples [offset, offset + count) of a frame's first two channels (the first twice
// for mono) into left and right, bounding them; returns how many samples were bounded. Integer
// samples convert into [-1, 1] and need no bounding; only float ones can be out of range.
std::int64_t convertFrame(const AVFrame* frame, std::size_t offset, std::size_t count, float* left, float* right) {
    const int second = frame->ch_layout.nb_channels > 1 ? 1 : 0;
    convertFrameChannel(frame, 0, offset, count, left);
    convertFrameChannel(frame, second, offset, count, right);
    const AVSampleFormat packed = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame->format));
    if (packed != AV_SAMPLE_FMT_FLT && packed != AV_SAMPLE_FMT_DBL) return 0;
    return boundDecodedSamples(left, count) + boundDecodedSamples(right, count);
}

// A file opened for decoding: its container read, the audio stream chosen, a decoder made for
// it (not yet opened, so that the caller can set its threading).
struct OpenedStream {
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    std::unique_ptr<AVCodecContext, CodecCloser> decoder;
    const AVCodec* codec = nullptr;
    AVStream* stream = nullptr;
    int streamIndex = -1;
};

OpenedStream openStream(const std::filesystem::path& path) {
    static std::once_flag quiet;
    // FFmpeg writes warnings to standard error by default; the application logs nothing.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

    // Only the local file protocol: a library path must not reach the network or another
    // protocol through a crafted name.
    AVFormatContext* rawFormat = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", allowedContainers, 0);
    const std::string url = "file:" + path.string();
    int err = avformat_open_input(&rawFormat, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (err < 0) {
        std::error_code ec;
        if (err == AVERROR(EINVAL) && std::filesystem::is_regular_file(path, ec)) {
            throw TrackLoadError::unreadable("the file is not in a supported audio format");
        }
        throw TrackLoadError::unreadable(avErrorText(err));
    }
    OpenedStream s;
    s.format.reset(rawFormat);
    if ((err = avformat_find_stream_info(s.format.get(), nullptr)) < 0) {
        throw TrackLoadError::unreadable(avErrorText(err));
    }
    s.streamIndex = av_find_best_stream(s.format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &s.codec, 0);
    if (s.streamIndex == AVERROR_STREAM_NOT_FOUND) throw TrackLoadError::empty();
    if (s.streamIndex < 0 || s.codec == nullptr) {
        throw TrackLoadError::unreadable("no decoder for the file's audio codec");
    }
    s.stream = s.format->streams[s.streamIndex];
    s.decoder.reset(avcodec_alloc_context3(s.codec));
    if (!s.decoder) throw TrackLoadError::unreadable("no buffer");
    if ((err = avcodec_parameters_to_context(s.decoder.get(), s.stream->codecpar)) < 0) {
        throw TrackLoadError::unreadable(avErrorText(err));
    }
    // The FLAC decoder interleaves its channels unless asked for planar samples, which then
    // convert without a stride; other decoders give what they give, converted either way.
    const auto stated = static_cast<AVSampleFormat>(s.stream->codecpar->format);
    if (stated != AV_SAMPLE_FMT_NONE) s.decoder->request_sample_fmt = av_get_planar_sample_fmt(stated);
    return s;
}

struct StatedLength {
    std::int64_t frames = -1;  // -1 when the container does not say
    bool exact = false;        // a promise of the file, not an estimate
};

StatedLength statedLength(const AVFormatContext& format, const AVStream& stream,
                          const std::optional<AudioFileHeader>& header, double rate) {
    StatedLength s;
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
        s.frames = static_cast<std::int64_t>(std::llround(double(stream.duration) * av_q2d(stream.time_base) * rate));
    } else if (format.duration != AV_NOPTS_VALUE && format.duration > 0) {
        s.frames = static_cast<std::int64_t>(std::llround(double(format.duration) / AV_TIME_BASE * rate));
    }
    // A length estimated from the bit rate is a guess, not a promise of the file.
    s.exact = s.frames > 0 && format.duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
    if (header && header->statedFrames > 0) {
        s.frames = header->statedFrames;
        s.exact = true;
    }
    return s;
}

// The most frames one load decodes at `rate`.
std::int64_t longestDecode(double rate) {
    return std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(TrackBuffer::maxSeconds * rate)),
                                  maxDecodedFrames);
}

// The most frames the file can plausibly decode to, up to `stated`: a header can state any
// length up to the limit whatever the file holds.
std::int64_t plausibleFrames(AVFormatContext& format, const std::optional<AudioFileHeader>& header,
                             std::int64_t stated, double rate) {
    const std::int64_t fileSize = format.pb ? avio_size(format.pb) : -1;
    if (header && header->heldFrames >= 0) return std::min(stated, header->heldFrames);
    if (fileSize > 0) return std::min(stated, fileSize / 1024 * maxFramesPerKilobyte);
    return std::min<std::int64_t>(stated, static_cast<std::int64_t>(rate) * 600);
}

bool supportedSampleFormat(AVSampleFormat fmt) {
    switch (av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_DBL:
        case AV_SAMPLE_FMT_S64:
            return true;
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Decoding in stretches

// Stretches of about 24 seconds at 44.1 kHz: short enough that threads which finish early take
// over the rest of the work (a busy machine slows some threads more than others, and some
// music decodes slower), long enough that finding each stretch's first frame costs nothing
// against decoding it.
constexpr std::int64_t segmentFrames = std::int64_t(1) << 20;

// A file shorter than this decodes from the start: two threads would not save what they cost.
constexpr std::int64_t minSplitFrames = std::int64_t(1) << 19;

// The most threads one load decodes on, leaving cores for the audio and other loads.
constexpr unsigned maxDecodingThreads = 4;

// Files whose every frame starts at a position the file itself states, so that a decoder
// started anywhere knows exactly which samples it delivers: FLAC in its own container (each
// frame header carries its number), PCM in WAV and AIFF (the position follows from the byte
// offset).
bool splittable(const AVFormatContext& format, AVCodecID codec) {
    const std::string_view container = format.iformat ? format.iformat->name : "";
    if (codec == AV_CODEC_ID_FLAC) return container == "flac";
    if (container != "wav" && container != "aiff") return false;
    switch (codec) {
        case AV_CODEC_ID_PCM_U8:
        case AV_CODEC_ID_PCM_S8:
        case AV_CODEC_ID_PCM_S16LE:
        case AV_CODEC_ID_PCM_S16BE:
        case AV_CODEC_ID_PCM_S24LE:
        case AV_CODEC_ID_PCM_S24BE:
        case AV_CODEC_ID_PCM_S32LE:
        case AV_CODEC_ID_PCM_S32BE:
        case AV_CODEC_ID_PCM_F32LE:
        case AV_CODEC_ID_PCM_F32BE:
        case AV_CODEC_ID_PCM_F64LE:
        case AV_CODEC_ID_PCM_F64BE:
            return true;
        default:
            return false;
    }
}

// Frames [first, end) of the track; the last stretch ends where the file ends.
struct Segment {
    std::int64_t first = 0;
    std::int64_t end = 0;
    bool last = false;
};

// What a stretch's decoder saw, for checking that neighbouring stretches meet exactly.
struct SegmentOutcome {
    bool intact = false;
    std::int64_t clamped = 0;
    // FLAC: the frame that holds the stretch's first sample, and the one its decoder found
    // holding the next stretch's first sample: file offset and first sample; -1 when not seen.
    std::int64_t startPosition = -1;
    std::int64_t startFrame = -1;
    std::int64_t boundaryPosition = -1;
    std::int64_t boundaryFrame = -1;
    // PCM: where the samples begin in the file, as every packet of the stretch placed them.
    std::optional<std::int64_t> origin;
};

// Whether the stretches decoded one file as one decoder would: each intact, and neighbours
// agreeing on where they meet. A FLAC frame is shared by the stretch that ends in it and the
// next, which starts in it; both decoders must have found it at the same file offset with the
// same first sample, so neither lost or gained a frame unnoticed. PCM packets fall anywhere;
// every one of them must place the audio at the same offset in the file.
bool segmentsAgree(const std::vector<SegmentOutcome>& outcomes, bool pcm) {
    for (std::size_t k = 0; k < outcomes.size(); ++k) {
        const SegmentOutcome& o = outcomes[k];
        if (!o.intact) return false;
        if (pcm) {
            if (!o.origin || o.origin != outcomes[0].origin) return false;
        } else if (k + 1 < outcomes.size()) {
            const SegmentOutcome& after = outcomes[k + 1];
            if (o.boundaryPosition < 0 || o.boundaryPosition != after.startPosition ||
                o.boundaryFrame != after.startFrame) {
                return false;
            }
        }
    }
    return true;
}

// Decodes one stretch into left/right[first, end) with a decoder opened on one thread. Intact
// only when every frame follows the one before without a gap, the first covers `first`, and the
// stretch ends exactly at `end` (for the last, at the stated length and the end of the file). A
// stretch other than the last decodes on into the frame that holds `end`, so that the caller can
// check that the next stretch starts on that very frame. `everyBlock` (may be empty) is called
// after each decodingBlockFrames written and may throw; `stop` ends the stretch early.
void decodeSegment(OpenedStream& source, bool fresh, const Segment& segment, std::int64_t stated, float* left,
                   float* right, std::atomic<std::int64_t>& written, const std::atomic<bool>& stop,
                   SegmentOutcome& outcome, const std::function<void()>& everyBlock) {
    AVFormatContext* format = source.format.get();
    AVCodecContext* decoder = source.decoder.get();
    const int channels = decoder->ch_layout.nb_channels;
    const std::int64_t blockAlign =
        decoder->codec_id == AV_CODEC_ID_FLAC ? 0 : std::int64_t(source.stream->codecpar->block_align);
    if (!fresh || segment.first > 0) {
        if (av_seek_frame(format, source.streamIndex, segment.first, AVSEEK_FLAG_BACKWARD) < 0) return;
        avcodec_flush_buffers(decoder);
    }
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    if (!packet || !frame) return;

    std::int64_t next = -1;  // where the next frame must start; -1 before the first frame
    std::int64_t position = -1;  // file offset of the packet being decoded
    std::int64_t count = 0;
    std::int64_t reported = 0;
    // Whatever ends the stretch, its last frames count towards the progress too.
    struct Settle {
        std::atomic<std::int64_t>& written;
        const std::int64_t& count;
        const std::int64_t& reported;
        // Relaxed: a progress figure only.
        ~Settle() { written.fetch_add(count - reported, std::memory_order_relaxed); }
    } settle{written, count, reported};
    enum class Step { more, done, failed };
    // Takes the frames the decoder has ready. One packet gives one frame for these codecs, so
    // each frame comes from the packet last sent.
    auto take = [&]() -> Step {
        for (;;) {
            const int r = avcodec_receive_frame(decoder, frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return Step::more;
            if (r < 0) return Step::failed;
            const std::int64_t pts = frame->pts;
            const std::int64_t n = frame->nb_samples;
            const bool usable = supportedSampleFormat(static_cast<AVSampleFormat>(frame->format)) &&
                                frame->ch_layout.nb_channels == channels && frame->extended_data &&
                                pts != AV_NOPTS_VALUE && n > 0 && position >= 0;
            if (!usable || (next < 0 ? pts > segment.first : pts != next) || (segment.last && pts + n > stated)) {
                av_frame_unref(frame.get());
                return Step::failed;
            }
            if (blockAlign > 0) {
                const std::int64_t origin = position - pts * blockAlign;
                if (outcome.origin && *outcome.origin != origin) {
                    av_frame_unref(frame.get());
                    return Step::failed;
                }
                outcome.origin = origin;
            }
            next = pts + n;
            if (pts <= segment.first && segment.first < next) {
                outcome.startPosition = position;
                outcome.startFrame = pts;
            }
            if (!segment.last && pts <= segment.end && segment.end < next) {
                outcome.boundaryPosition = position;
                outcome.boundaryFrame = pts;
            }
            const std::int64_t from = std::max(pts, segment.first);
            const std::int64_t to = std::min(next, segment.end);
            if (to > from) {
                outcome.clamped += convertFrame(frame.get(), static_cast<std::size_t>(from - pts),
                                                static_cast<std::size_t>(to - from), left + from, right + from);
                count += to - from;
            }
            av_frame_unref(frame.get());
            if (count - reported >= TrackBuffer::decodingBlockFrames) {
                // Relaxed: a progress figure only; the samples reach the caller through the join.
                written.fetch_add(count - reported, std::memory_order_relaxed);
                reported = count;
                if (everyBlock) everyBlock();
            }
            if (!segment.last && next > segment.end) return Step::done;
        }
    };

    for (;;) {
        // Relaxed: the flag only ends the work early; nothing is read through it.
        if (stop.load(std::memory_order_relaxed)) return;
        const int err = av_read_frame(format, packet.get());
        if (err == AVERROR_EOF) break;
        if (err < 0) return;
        if (packet->stream_index != source.streamIndex) {
            av_packet_unref(packet.get());
            continue;
        }
        position = packet->pos;
        const int sent = avcodec_send_packet(decoder, packet.get());
        av_packet_unref(packet.get());
        if (sent < 0) return;
        switch (take()) {
            case Step::more: break;
            case Step::done: outcome.intact = count == segment.end - segment.first; return;
            case Step::failed: return;
        }
    }
    if (!segment.last) return;  // the file ended inside a stretch that should have gone on
    avcodec_send_packet(decoder, nullptr);
    if (take() != Step::more) return;
    outcome.intact = next == stated && count == segment.end - segment.first;
}

}  // namespace

std::unique_ptr<TrackBuffer> TrackDecoder::run(const std::filesystem::path& path,
                                               const TrackBuffer::Progress& progress,
                                               const TrackBuffer::IsCancelled& isCancelled, int segments) {
    std::error_code sizeError;
    if (std::filesystem::is_regular_file(path, sizeError) && std::filesystem::file_size(path, sizeError) == 0 &&
        !sizeError) {
        throw TrackLoadError::empty();
    }

    // What a PCM container's header states is checked before FFmpeg opens the file: a rate
    // or bit depth it cannot represent, and a file cut off short of its stated data.
    const std::optional<AudioFileHeader> header = inspectAudioHeader(path);
    if (header) {
        if (header->sampleRate != 0) {
            if (auto problem = sampleRateProblem(header->sampleRate)) throw TrackLoadError::unreadable(*problem);
        }
        if (!header->unsupported.empty()) throw TrackLoadError::unreadable(header->unsupported);
        if (header->truncated() && header->sampleRate > 0) {
            throw TrackLoadError::unreadable(truncationDetail(double(header->heldFrames) / header->sampleRate,
                                                              double(header->statedFrames) / header->sampleRate));
        }
    }

    // Progress never goes back, also when a faster pass is decoded again on one thread.
    double shown = 0;
    TrackBuffer::Progress forward;
    if (progress) {
        forward = [&](double fraction) {
            shown = std::max(shown, fraction);
            progress(shown);
        };
    }
    if (segments == 1) return decode(path, header, forward, isCancelled, false);
    bool attempted = false;
    try {
        if (auto whole = decodeInSegments(path, header, forward, isCancelled, segments, attempted)) return whole;
    } catch (const std::bad_alloc&) {
        throw TrackLoadError::unreadable("no buffer");
    }
    // A file that failed in stretches failed for its damage, which a threaded decoder would
    // not get past either.
    if (!attempted) {
        if (auto whole = decode(path, header, forward, isCancelled, true)) return whole;
    }
    return decode(path, header, forward, isCancelled, false);
}

std::unique_ptr<TrackBuffer> TrackDecoder::decodeInSegments(const std::filesystem::path& path,
                                                            const std::optional<AudioFileHeader>& header,
                                                            const TrackBuffer::Progress& progress,
                                                            const TrackBuffer::IsCancelled& isCancelled, int segments,
                                                            bool& attempted) {
    attempted = false;
    // Whatever is wrong with the file, the decoder from the start finds and reports it.
    OpenedStream opened;
    try {
        opened = openStream(path);
    } catch (const TrackLoadError&) {
        return nullptr;
    }
    const AVCodecContext& params = *opened.decoder;
    const int channels = params.ch_layout.nb_channels;
    const int rateHz = params.sample_rate;
    const double rate = rateHz;
    if (!splittable(*opened.format, opened.codec->id) || channels <= 0 || sampleRateProblem(rate)) return nullptr;
    if (opened.codec->id != AV_CODEC_ID_FLAC && opened.stream->codecpar->block_align <= 0) return nullptr;
    // Positions in the stream's time base are then sample numbers.
    if (opened.stream->time_base.num != 1 || opened.stream->time_base.den != rateHz) return nullptr;
    const auto [stated, statedIsExact] = statedLength(*opened.format, *opened.stream, header, rate);
    if (!statedIsExact || stated <= 0 || stated > longestDecode(rate) ||
        plausibleFrames(*opened.format, header, stated, rate) < stated) {
        return nullptr;
    }
    const unsigned machineThreads = std::min(usableCores(), maxDecodingThreads);
    if (segments == automaticSegments) {
        if (machineThreads < 2 || stated < minSplitFrames) return nullptr;
        const std::int64_t stretches = (stated + segmentFrames - 1) / segmentFrames;
        segments = static_cast<int>(std::max<std::int64_t>(machineThreads, stretches));
    }
    segments = static_cast<int>(std::min<std::int64_t>(segments, stated));
    if (segments < 2) return nullptr;
    if (avcodec_open2(opened.decoder.get(), opened.codec, nullptr) < 0) return nullptr;
    attempted = true;

    DecodedSamples left;
    DecodedSamples right;
    try {
        left.resize(static_cast<std::size_t>(stated));
        right.resize(static_cast<std::size_t>(stated));
    } catch (const std::bad_alloc&) {
        throw TrackLoadError::unreadable("no buffer");
    } catch (const std::length_error&) {
        throw TrackLoadError::unreadable("no buffer");
    }

    const auto count = static_cast<std::size_t>(segments);
    std::vector<Segment> plan(count);
    for (std::size_t k = 0; k < count; ++k) {
        plan[k].first = stated * std::int64_t(k) / segments;
        plan[k].end = stated * std::int64_t(k + 1) / segments;
        plan[k].last = k + 1 == count;
    }
    std::vector<SegmentOutcome> outcomes(count);
    // The calling thread takes the first stretch; every thread then takes the next one left.
    std::atomic<std::size_t> nextSegment{1};
    std::atomic<std::int64_t> written{0};
    std::atomic<bool> stop{false};
    // Takes stretches until none is left or one fails. Each stretch's outcome is written by the
    // one thread that took it.
    const auto decodeSegments = [&](OpenedStream& source, bool fresh, std::size_t k,
                                    const std::function<void()>& everyBlock) {
        for (; k < count; fresh = false) {
            decodeSegment(source, fresh, plan[k], stated, left.data(), right.data(), written, stop, outcomes[k],
                          everyBlock);
            if (!outcomes[k].intact) {
                // Relaxed: ends the others' work early; results are read after the join.
                stop.store(true, std::memory_order_relaxed);
                return;
            }
            // A stretch shorter than a block still reports and checks for cancellation.
            if (everyBlock) everyBlock();
            // Relaxed: the counter only hands out indices; the join orders the results.
            k = nextSegment.fetch_add(1, std::memory_order_relaxed);
        }
    };

    // The other threads each open the file for themselves, and are joined before anything
    // here is released, also when the calling thread leaves by an exception.
    struct Workers {
        std::atomic<bool>& stop;
        std::vector<std::thread> threads;
        void join() {
            for (auto& t : threads)
                if (t.joinable()) t.join();
        }
        ~Workers() {
            // Relaxed: the join below is what orders the threads' last writes before ours.
            stop.store(true, std::memory_order_relaxed);
            join();
        }
    } workers{stop, {}};
    const auto worker = [&] {
        const std::size_t k = nextSegment.fetch_add(1, std::memory_order_relaxed);
        if (k >= count) return;
        try {
            OpenedStream own = openStream(path);
            const AVCodecContext& p = *own.decoder;
            if (own.codec->id == opened.codec->id && p.ch_layout.nb_channels == channels && p.sample_rate == rateHz &&
                avcodec_open2(own.decoder.get(), own.codec, nullptr) >= 0) {
                decodeSegments(own, true, k, {});
                return;
            }
        } catch (...) {
        }
        stop.store(true, std::memory_order_relaxed);  // the stretch taken stays undecoded
    };
    const std::size_t threads = std::min<std::size_t>(count, machineThreads);
    try {
        workers.threads.reserve(threads - 1);
        for (std::size_t t = 1; t < threads; ++t) workers.threads.emplace_back(worker);
    } catch (const std::exception&) {
        // No threads to be had: stop those started and decode from the start instead.
        attempted = false;
        return nullptr;
    }

    const auto everyBlock = [&] {
        if (progress) progress(std::clamp(double(written.load(std::memory_order_relaxed)) / double(stated), 0.0, 1.0));
        if (isCancelled && isCancelled()) throw TrackLoadError::cancelled();
    };
    if (isCancelled && isCancelled()) throw TrackLoadError::cancelled();
    decodeSegments(opened, true, 0, everyBlock);
    workers.join();

    if (!segmentsAgree(outcomes, opened.codec->id != AV_CODEC_ID_FLAC)) return nullptr;
    std::int64_t clamped = 0;
    for (const SegmentOutcome& o : outcomes) clamped += o.clamped;
    if (progress) progress(1.0);
    return std::unique_ptr<TrackBuffer>(
        new TrackBuffer(std::move(left), std::move(right), stated, rate, channels, clamped));
}

std::unique_ptr<TrackBuffer> TrackDecoder::decode(const std::filesystem::path& path,
                                                  const std::optional<AudioFileHeader>& header,
                                                  const TrackBuffer::Progress& progress,
                                                  const TrackBuffer::IsCancelled& isCancelled, bool mayThread) {
    OpenedStream source = openStream(path);
    auto& format = source.format;
    auto& decoder = source.decoder;
    const AVCodec* codec = source.codec;
    AVStream* stream = source.stream;
    const int streamIndex = source.streamIndex;
    int err = 0;
    // Codecs whose frames decode independently (FLAC, ALAC) decode several at once: a whole
    // track is waiting, and a load is what the user waits for. On intact audio the frames are
    // the same, in the same order, as on one thread; but a threaded decoder drops the rest of
    // a packet that holds more than one frame, which only damage produces. A threaded pass
    // therefore counts only when it delivers the whole stated length; anything else is
    // decoded again on one thread, so a damaged file loses exactly what it always lost.
    const bool threaded = mayThread && (codec->capabilities & AV_CODEC_CAP_FRAME_THREADS) != 0 &&
                          decoder->sample_rate > 0 && statedLength(*format, *stream, header, decoder->sample_rate).exact;
    if (threaded) {
        decoder->thread_count = decodingThreads();
        decoder->thread_type = FF_THREAD_FRAME;
    }
    if ((err = avcodec_open2(decoder.get(), codec, nullptr)) < 0) {
        throw TrackLoadError::unreadable(avErrorText(err));
    }

    // 2.-5. Format and length.
    const int channels = decoder->ch_layout.nb_channels;
    const double rate = decoder->sample_rate;
    if (channels <= 0) throw TrackLoadError::empty();
    if (!(rate > 0)) throw TrackLoadError::unreadable("unexpected processing format");
    // Before anything is sized from the rate.
    if (auto problem = sampleRateProblem(rate)) throw TrackLoadError::unreadable(*problem);

    const auto [stated, statedIsExact] = statedLength(*format, *stream, header, rate);
    if (stated > 0 && double(stated) / rate > TrackBuffer::maxSeconds) {
        throw TrackLoadError::tooLong(double(stated) / rate);
    }
    const auto maxFrames = longestDecode(rate);
    if (stated > maxFrames) {
        throw TrackLoadError::unreadable("the decoded track would need more than 3.5 GB of memory");
    }

    // 6.-7. Storage sized from the stated length when there is one; it grows with the frames
    // actually decoded and is never padded. A header can state any length up to the limit
    // whatever the file holds, so the reservation is also bounded by what the file's size can
    // plausibly decode to: a PCM container's frames are counted from its data, and no codec we
    // open delivers more than maxFramesPerKilobyte frames per kilobyte of real music (near-silent
    // lossless audio may, and simply grows the storage as it decodes).
    const std::int64_t fileSize = format->pb ? avio_size(format->pb) : -1;
    const std::int64_t plausible = plausibleFrames(*format, header, stated, rate);
    DecodedSamples left;
    DecodedSamples right;
    try {
        const auto reserve = static_cast<std::size_t>(std::max<std::int64_t>(plausible, 1) + 4096);
        left.reserve(reserve);
        right.reserve(reserve);
    } catch (const std::bad_alloc&) {
        throw TrackLoadError::unreadable("no buffer");
    } catch (const std::length_error&) {
        throw TrackLoadError::unreadable("no buffer");
    }
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    if (!packet || !frame) throw TrackLoadError::unreadable("no buffer");

    std::int64_t nextReport = TrackBuffer::decodingBlockFrames;
    auto report = [&] {
        if (!progress) return;
        double fraction = 0;
        if (stated > 0) {
            fraction = double(left.size()) / double(stated);
        } else if (fileSize > 0 && format->pb) {
            fraction = double(avio_tell(format->pb)) / double(fileSize);
        }
        progress(std::clamp(fraction, 0.0, 1.0));
    };
    auto cancelled = [&] { return isCancelled && isCancelled(); };

    // 8. Decode.
    if (cancelled()) throw TrackLoadError::cancelled();
    bool failedPartWay = false;
    std::string failure;
    std::int64_t clamped = 0;  // samples out of range, bounded as they were decoded
    auto drain = [&]() -> bool {  // false on a decoder failure
        for (;;) {
            int r = avcodec_receive_frame(decoder.get(), frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r == AVERROR_INVALIDDATA) continue;  // a damaged frame; the decoder resyncs
            if (r < 0) {
                failure = avErrorText(r);
                return false;
            }
            const auto fmt = static_cast<AVSampleFormat>(frame->format);
            const int frameChannels = frame->ch_layout.nb_channels;
            if (!supportedSampleFormat(fmt) || frameChannels <= 0 || !frame->extended_data) {
                av_frame_unref(frame.get());
                throw TrackLoadError::unreadable("no channel data");
            }
            const int n = frame->nb_samples;
            if (static_cast<std::int64_t>(left.size()) + n > maxFrames) {
                av_frame_unref(frame.get());
                const double seconds = std::max(double(stated), double(left.size()) + n) / rate;
                if (seconds > TrackBuffer::maxSeconds) throw TrackLoadError::tooLong(seconds);
                throw TrackLoadError::unreadable("the decoded track would need more than 3.5 GB of memory");
            }
            const std::size_t from = left.size();
            const auto added = static_cast<std::size_t>(std::max(n, 0));
            try {
                left.resize(from + added);
                right.resize(from + added);
            } catch (const std::bad_alloc&) {
                av_frame_unref(frame.get());
                throw TrackLoadError::unreadable("no buffer");
            }
            clamped += convertFrame(frame.get(), 0, added, left.data() + from, right.data() + from);
            av_frame_unref(frame.get());
            if (static_cast<std::int64_t>(left.size()) >= nextReport) {
                nextReport += TrackBuffer::decodingBlockFrames;
                report();
                if (cancelled()) throw TrackLoadError::cancelled();
            }
        }
    };

    for (;;) {
        err = av_read_frame(format.get(), packet.get());
        if (err == AVERROR_EOF) break;
        if (err < 0) {
            failedPartWay = true;
            failure = avErrorText(err);
            break;
        }
        if (packet->stream_index != streamIndex) {
            av_packet_unref(packet.get());
            continue;
        }
        int s = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        if (s < 0 && s != AVERROR_INVALIDDATA && s != AVERROR(EAGAIN)) {
            failedPartWay = true;
            failure = avErrorText(s);
            break;
        }
        if (!drain()) {
            failedPartWay = true;
            break;
        }
    }
    if (!failedPartWay) {
        avcodec_send_packet(decoder.get(), nullptr);  // flush the decoder's delay
        if (!drain()) failedPartWay = true;
    }

    const auto decoded = static_cast<std::int64_t>(left.size());
    if (threaded && (failedPartWay || !statedIsExact || decoded < stated)) return nullptr;
    if (failedPartWay && decoded == 0) throw TrackLoadError::unreadable(failure);
    // A file that promises audio and delivers none was cut off, not recorded empty.
    if (decoded < 1 && !(statedIsExact && stated > 0)) throw TrackLoadError::empty();
    // A file that stops well short of its stated length is cut off or damaged: say so rather
    // than play a silent or shortened track as if it were whole. Codec delay and padding
    // account for a few thousand frames of difference on intact files.
    const std::int64_t tolerance = std::max<std::int64_t>(8192, stated / 100);
    if (failedPartWay || decoded < 1 || (statedIsExact && decoded < stated - tolerance)) {
        throw TrackLoadError::unreadable(
            truncationDetail(double(decoded) / rate, stated > 0 ? double(stated) / rate : 0));
    }
    if (progress) progress(1.0);
    if (left.capacity() > left.size() + left.size() / 16) {
        left.shrink_to_fit();
        right.shrink_to_fit();
    }
    return std::unique_ptr<TrackBuffer>(
        new TrackBuffer(std::move(left), std::move(right), decoded, rate, channels, clamped));
}


}  // namespace kova
