#include "engine/TrackBuffer.h"

#include "engine/AudioFileHeader.h"
#include "engine/DecodedAudio.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
}

namespace kova {

// ---------------------------------------------------------------------------------------------
// TrackLoadError

TrackLoadError::TrackLoadError(Kind kind, std::string detail, double seconds)
    : kind_(kind), detail_(std::move(detail)), seconds_(seconds) {
    switch (kind_) {
        case Kind::unreadable:
            text_ = "The audio file could not be read: " + detail_;
            break;
        case Kind::tooLong:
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
    if (left_.empty()) left_.push_back(0.0f);   // valid storage even when empty
    if (right_.empty()) right_.push_back(0.0f);
}

TrackBuffer::TrackBuffer(std::vector<float> left, std::vector<float> right, std::int64_t frames,
                         double sampleRate, std::int64_t sourceChannels, std::int64_t clampedSamples)
    : left_(std::move(left)),
      right_(std::move(right)),
      frameCount_(frames),
      sampleRate_(sampleRate),
      sourceChannels_(sourceChannels),
      clampedSamples_(clampedSamples) {}

std::optional<std::string> TrackBuffer::damageNote() const {
    if (clampedSamples_ == 0) return std::nullopt;
    return "The audio file is damaged: " + std::to_string(clampedSamples_) +
           (clampedSamples_ == 1 ? " sample was" : " samples were") + " out of range and have been limited.";
}

// ---------------------------------------------------------------------------------------------
// Decoding through FFmpeg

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
int decodingThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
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

// One channel of a decoded frame as float: `count` samples of type T, `stride` elements
// apart (1 for a planar frame, the channel count for an interleaved one). The scale factors
// are powers of two, so each conversion is exact up to the float's rounding of the sample.
template <class T>
void convertChannel(const std::uint8_t* base, std::size_t first, std::size_t stride, std::size_t count, float* out) {
    const T* in = reinterpret_cast<const T*>(base) + first;
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        for (std::size_t i = 0; i < count; ++i) out[i] = (static_cast<float>(in[i * stride]) - 128.0f) / 128.0f;
    } else if constexpr (std::is_same_v<T, std::int16_t>) {
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i * stride]) * (1.0f / 32768.0f);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i * stride]) * 0x1p-31f;
    } else if constexpr (std::is_same_v<T, float>) {
        if (stride == 1) {
            std::memcpy(out, in, count * sizeof(float));
        } else {
            for (std::size_t i = 0; i < count; ++i) out[i] = in[i * stride];
        }
    } else if constexpr (std::is_same_v<T, double>) {
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i * stride]);
    } else {
        // Through double, as the value was always read: a 64-bit integer does not fit a float's
        // rounding in one step.
        for (std::size_t i = 0; i < count; ++i)
            out[i] = static_cast<float>(static_cast<double>(in[i * stride]) / 9223372036854775808.0);
    }
}

// Writes channel `channel` of a decoded frame, `count` samples, to `out`; the sample format is
// resolved once for the whole frame.
void convertFrameChannel(const AVFrame* frame, AVSampleFormat packed, bool planar, int channels, int channel,
                         float* out) {
    const auto count = static_cast<std::size_t>(frame->nb_samples);
    const std::uint8_t* base = planar ? frame->extended_data[channel] : frame->extended_data[0];
    const std::size_t first = planar ? 0 : static_cast<std::size_t>(channel);
    const std::size_t stride = planar ? 1 : static_cast<std::size_t>(channels);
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

}  // namespace

// Decoder state for one load; a friend of TrackBuffer so it can build the result in place.
class TrackDecoder {
public:
    static std::unique_ptr<TrackBuffer> run(const std::filesystem::path& path,
                                            const TrackBuffer::Progress& progress,
                                            const TrackBuffer::IsCancelled& isCancelled);

private:
    // One decoding pass. With `mayThread`, a codec that decodes frames on several threads
    // does so; such a pass gives nothing (the caller decodes again on one thread) unless it
    // delivered the whole stated length without a failure.
    static std::unique_ptr<TrackBuffer> decode(const std::filesystem::path& path,
                                               const std::optional<AudioFileHeader>& header,
                                               const TrackBuffer::Progress& progress,
                                               const TrackBuffer::IsCancelled& isCancelled, bool mayThread);
};

std::unique_ptr<TrackBuffer> TrackDecoder::run(const std::filesystem::path& path,
                                               const TrackBuffer::Progress& progress,
                                               const TrackBuffer::IsCancelled& isCancelled) {
    static std::once_flag quiet;
    // FFmpeg writes warnings to standard error by default; the application logs nothing.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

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

    // Progress never goes back, also when a threaded pass is decoded again on one thread.
    double shown = 0;
    TrackBuffer::Progress forward;
    if (progress) {
        forward = [&](double fraction) {
            shown = std::max(shown, fraction);
            progress(shown);
        };
    }
    if (auto whole = decode(path, header, forward, isCancelled, true)) return whole;
    return decode(path, header, forward, isCancelled, false);
}

std::unique_ptr<TrackBuffer> TrackDecoder::decode(const std::filesystem::path& path,
                                                  const std::optional<AudioFileHeader>& header,
                                                  const TrackBuffer::Progress& progress,
                                                  const TrackBuffer::IsCancelled& isCancelled, bool mayThread) {
    // 1. Open. Only the local file protocol: a library path must not reach the network or
    // another protocol through a crafted name.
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
    std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);
    if ((err = avformat_find_stream_info(format.get(), nullptr)) < 0) {
        throw TrackLoadError::unreadable(avErrorText(err));
    }
    const AVCodec* codec = nullptr;
    const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (streamIndex == AVERROR_STREAM_NOT_FOUND) throw TrackLoadError::empty();
    if (streamIndex < 0 || codec == nullptr) {
        throw TrackLoadError::unreadable("no decoder for the file's audio codec");
    }
    AVStream* stream = format->streams[streamIndex];
    std::unique_ptr<AVCodecContext, CodecCloser> decoder(avcodec_alloc_context3(codec));
    if (!decoder) throw TrackLoadError::unreadable("no buffer");
    if ((err = avcodec_parameters_to_context(decoder.get(), stream->codecpar)) < 0) {
        throw TrackLoadError::unreadable(avErrorText(err));
    }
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
    const auto maxFrames = std::min<std::int64_t>(
        static_cast<std::int64_t>(std::floor(TrackBuffer::maxSeconds * rate)), maxDecodedFrames);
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
    std::int64_t plausible = stated;
    if (header && header->heldFrames >= 0) {
        plausible = std::min(plausible, header->heldFrames);
    } else if (fileSize > 0) {
        plausible = std::min(plausible, fileSize / 1024 * maxFramesPerKilobyte);
    } else {
        plausible = std::min<std::int64_t>(plausible, static_cast<std::int64_t>(rate) * 600);
    }
    std::vector<float> left;
    std::vector<float> right;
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
            const int second = frameChannels > 1 ? 1 : 0;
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
            const AVSampleFormat packed = av_get_packed_sample_fmt(fmt);
            const bool planar = av_sample_fmt_is_planar(fmt) != 0;
            convertFrameChannel(frame.get(), packed, planar, frameChannels, 0, left.data() + from);
            convertFrameChannel(frame.get(), packed, planar, frameChannels, second, right.data() + from);
            clamped += boundDecodedSamples(left.data() + from, added);
            clamped += boundDecodedSamples(right.data() + from, added);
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

std::unique_ptr<TrackBuffer> TrackBuffer::load(const std::filesystem::path& path,
                                               const Progress& progress,
                                               const IsCancelled& isCancelled) {
    return TrackDecoder::run(path, progress, isCancelled);
}

}  // namespace kova
