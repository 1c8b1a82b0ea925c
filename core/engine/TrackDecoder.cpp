#include "engine/TrackDecoder.h"

#include "engine/AudioFileHeader.h"
#include "engine/AudioFileReader.h"
#include "engine/DecodedAudio.h"
#include "engine/TrackDecoderParts.h"
#include "files/OutsideFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>

#include <sched.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
}

namespace kova {

using namespace decoding;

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
    const unsigned cores = usableCores();
    return static_cast<int>(std::clamp(cores / 2, 1u, 4u));
}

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

}  // namespace

namespace decoding {

unsigned usableCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(count);
    }
    return std::max(std::thread::hardware_concurrency(), 1u);
}

std::int64_t convertFrame(const AVFrame* frame, std::size_t offset, std::size_t count, float* left, float* right) {
    const int second = frame->ch_layout.nb_channels > 1 ? 1 : 0;
    convertFrameChannel(frame, 0, offset, count, left);
    convertFrameChannel(frame, second, offset, count, right);
    const AVSampleFormat packed = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame->format));
    if (packed != AV_SAMPLE_FMT_FLT && packed != AV_SAMPLE_FMT_DBL) return 0;
    return boundDecodedSamples(left, count) + boundDecodedSamples(right, count);
}

OpenedStream openStream(const OutsideFile& file, const std::filesystem::path& name, OutsideFileInput::Stop stop) {
    static std::once_flag quiet;
    // FFmpeg writes warnings to standard error by default; the application logs nothing.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

    // FFmpeg reads the checked file through its descriptor and opens nothing by name: no FIFO,
    // device or second file, and no protocol a crafted name could reach.
    OpenedStream s;
    s.input = std::make_unique<OutsideFileInput>(file, 0, std::move(stop));
    // FFmpeg reads a file's ID3v2 tags whole before it looks at the audio; their pictures can
    // take far more than the bound, and say nothing about whether audio follows.
    s.input->bound(audioSearchBytes + leadingID3Bytes(file.descriptor(), static_cast<std::int64_t>(file.size())));
    AVFormatContext* rawFormat = avformat_alloc_context();
    if (rawFormat == nullptr) throw TrackLoadError::unreadable("no buffer");
    if (!s.input->attach(*rawFormat)) {
        avformat_free_context(rawFormat);
        throw TrackLoadError::unreadable("no buffer");
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", allowedContainers, 0);
    int err = avformat_open_input(&rawFormat, name.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (err < 0) {
        // FFmpeg freed the context.
        if (s.input->stopped()) throw TrackLoadError::cancelled();
        if (s.input->bounded()) throw TrackLoadError::unreadable(audioSearchFailure());
        // A regular file, by OutsideFile's check, in no container a track may come in.
        if (err == AVERROR(EINVAL)) throw TrackLoadError::unreadable("the file is not in a supported audio format");
        throw TrackLoadError::unreadable(ffmpegErrorText(err));
    }
    s.format.reset(rawFormat);
    err = avformat_find_stream_info(s.format.get(), nullptr);
    if (s.input->stopped()) throw TrackLoadError::cancelled();
    if (s.input->bounded()) throw TrackLoadError::unreadable(audioSearchFailure());
    if (err < 0) throw TrackLoadError::unreadable(ffmpegErrorText(err));
    s.input->lift();
    s.streamIndex = av_find_best_stream(s.format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &s.codec, 0);
    if (s.streamIndex == AVERROR_STREAM_NOT_FOUND) throw TrackLoadError::empty();
    if (s.streamIndex < 0 || s.codec == nullptr) {
        throw TrackLoadError::unreadable("no decoder for the file's audio codec");
    }
    s.stream = s.format->streams[s.streamIndex];
    s.decoder.reset(avcodec_alloc_context3(s.codec));
    if (!s.decoder) throw TrackLoadError::unreadable("no buffer");
    if ((err = avcodec_parameters_to_context(s.decoder.get(), s.stream->codecpar)) < 0) {
        throw TrackLoadError::unreadable(ffmpegErrorText(err));
    }
    // The FLAC decoder interleaves its channels unless asked for planar samples, which then
    // convert without a stride; other decoders give what they give, converted either way.
    const auto stated = static_cast<AVSampleFormat>(s.stream->codecpar->format);
    if (stated != AV_SAMPLE_FMT_NONE) s.decoder->request_sample_fmt = av_get_planar_sample_fmt(stated);
    return s;
}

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

std::int64_t longestDecode(double rate) {
    return std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(TrackBuffer::maxSeconds * rate)),
                                  maxDecodedFrames);
}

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

}  // namespace decoding

std::unique_ptr<TrackBuffer> TrackDecoder::run(const std::filesystem::path& path,
                                               const TrackBuffer::Progress& progress,
                                               const TrackBuffer::IsCancelled& isCancelled, int segments) {
    // Once the caller has said "cancelled" it is not asked again: every step after (the reads
    // of an open, a stretch, the decode) stops on the answer already given.
    bool cancelledOnce = false;
    const TrackBuffer::IsCancelled cancelled = [&] {
        if (!cancelledOnce && isCancelled && isCancelled()) cancelledOnce = true;
        return cancelledOnce;
    };
    if (cancelled()) throw TrackLoadError::cancelled();

    // The one opening of the file every pass reads through: a FIFO, a device or a folder put at
    // a track's path is refused here, at once, and never read.
    std::optional<OutsideFile> opened;
    try {
        opened.emplace(OutsideFile::open(path));
    } catch (const OutsideFileError& error) {
        if (!error.found().empty()) throw TrackLoadError::unreadable("it is not a regular file (" + error.found() + ")");
        if (error.kind() == OutsideFileError::Kind::notRegular) throw TrackLoadError::unreadable("it is not a regular file");
        throw TrackLoadError::unreadable(error.what());
    }
    const OutsideFile& file = *opened;
    if (file.size() == 0) throw TrackLoadError::empty();

    // What a PCM container's header states is checked before FFmpeg opens the file: a rate
    // or bit depth it cannot represent, and a file cut off short of its stated data.
    const std::optional<AudioFileHeader> header = inspectAudioHeader(file);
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
    if (segments == 1) return decode(file, path, header, forward, cancelled, false);
    bool attempted = false;
    try {
        if (auto whole = decodeInSegments(file, path, header, forward, cancelled, segments, attempted)) return whole;
    } catch (const std::bad_alloc&) {
        throw TrackLoadError::unreadable("no buffer");
    }
    if (cancelled()) throw TrackLoadError::cancelled();
    // A file that failed in stretches failed for its damage, which a threaded decoder would
    // not get past either.
    if (!attempted) {
        if (auto whole = decode(file, path, header, forward, cancelled, true)) return whole;
    }
    return decode(file, path, header, forward, cancelled, false);
}

std::unique_ptr<TrackBuffer> TrackDecoder::decode(const OutsideFile& file, const std::filesystem::path& path,
                                                  const std::optional<AudioFileHeader>& header,
                                                  const TrackBuffer::Progress& progress,
                                                  const TrackBuffer::IsCancelled& isCancelled, bool mayThread) {
    OpenedStream source = openStream(file, path, isCancelled);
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
        throw TrackLoadError::unreadable(ffmpegErrorText(err));
    }

    // 2.-5. Format and length.
    const int channels = decoder->ch_layout.nb_channels;
    const double rate = decoder->sample_rate;
    if (channels <= 0) throw TrackLoadError::empty();
    if (!(rate > 0)) throw TrackLoadError::unreadable("unexpected processing format");
    // Before anything is sized from the rate.
    if (auto problem = sampleRateProblem(rate)) throw TrackLoadError::unreadable(*problem);

    // Plain names rather than a structured binding: lambdas below capture them.
    const StatedLength statedLengthFound = statedLength(*format, *stream, header, rate);
    const std::int64_t stated = statedLengthFound.frames;
    const bool statedIsExact = statedLengthFound.exact;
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
                failure = ffmpegErrorText(r);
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
        // A read stopped by cancellation is no end of the file.
        if (source.input->stopped()) throw TrackLoadError::cancelled();
        if (err == AVERROR_EOF) break;
        if (err < 0) {
            failedPartWay = true;
            failure = ffmpegErrorText(err);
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
            failure = ffmpegErrorText(s);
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
