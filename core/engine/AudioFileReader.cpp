#include "engine/AudioFileReader.h"

#include "engine/AudioFileHeader.h"
#include "engine/AudioSearchBound.h"
#include "engine/OutsideFileInput.h"
#include "engine/CAFWriter.h"
#include "engine/DecodedAudio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <memory>
#include <mutex>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace kova {

struct AudioFileReader::State {
    std::filesystem::path path;               // lends its name to FFmpeg's format detection
    std::optional<OutsideFile> file;
    std::unique_ptr<OutsideFileInput> input;  // one per opening; bounded until the stream is found
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    int swrInputFormat = -1;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    double rate = 0;
    int channels = 0;
    std::int64_t length = 0;
    std::int64_t position = 0;
    std::int64_t shortfallTolerance = 0;      // frames a lossy codec may deliver short of `length`
    std::int64_t clamped = 0;                 // samples bounded on the way in

    std::vector<std::vector<float>> pending;  // decoded frames not yet delivered, per channel
    std::vector<float*> convertOuts;          // the pending planes, as the converter's outputs
    std::size_t pendingOffset = 0;
    std::size_t pendingCount = 0;
    std::int64_t discard = 0;                 // frames still to drop to land exactly on a seek
    std::optional<std::int64_t> seekTarget;   // set until the first frame after a seek shows its time
    bool inputEnded = false;

    ~State() { close(); }

    void close() {
        swr_free(&swr);
        swrInputFormat = -1;
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        input.reset();
    }

    void open() {
        // FFmpeg reads the checked file through its descriptor and opens nothing by name.
        input = std::make_unique<OutsideFileInput>(*file, 0, nullptr);
        // FFmpeg reads a file's ID3v2 tags whole before it looks at the audio; their pictures
        // can take far more than the bound, and say nothing about whether audio follows.
        input->bound(audioSearchBytes + leadingID3Bytes(file->descriptor(), static_cast<std::int64_t>(file->size())));
        format = avformat_alloc_context();
        if (format == nullptr || !input->attach(*format)) {
            avformat_free_context(format);
            format = nullptr;
            throw AudioFileError(ffmpegErrorText(AVERROR(ENOMEM)));
        }
        if (int rc = avformat_open_input(&format, path.c_str(), nullptr, nullptr); rc < 0) {
            format = nullptr;  // freed by FFmpeg
            throw AudioFileError(input->bounded() ? audioSearchFailure() : ffmpegErrorText(rc));
        }
        const int found = avformat_find_stream_info(format, nullptr);
        if (input->bounded()) throw AudioFileError(audioSearchFailure());
        if (found < 0) throw AudioFileError(ffmpegErrorText(found));
        input->lift();
        const AVCodec* decoder = nullptr;
        stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (stream < 0 || decoder == nullptr) throw AudioFileError("the file holds no audio that can be decoded");
        codec = avcodec_alloc_context3(decoder);
        if (codec == nullptr) throw AudioFileError(ffmpegErrorText(AVERROR(ENOMEM)));
        if (int rc = avcodec_parameters_to_context(codec, format->streams[stream]->codecpar); rc < 0)
            throw AudioFileError(ffmpegErrorText(rc));
        if (int rc = avcodec_open2(codec, decoder, nullptr); rc < 0)
            throw AudioFileError(ffmpegErrorText(rc));
        rate = codec->sample_rate;
        channels = codec->ch_layout.nb_channels;
        if (rate <= 0 || channels <= 0) throw AudioFileError("the audio has no sample rate or no channels");
        if (auto problem = sampleRateProblem(rate)) throw AudioFileError(*problem);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (packet == nullptr || frame == nullptr) throw AudioFileError(ffmpegErrorText(AVERROR(ENOMEM)));
        pending.assign(static_cast<std::size_t>(channels), {});
        pendingOffset = pendingCount = 0;
        discard = 0;
        seekTarget.reset();
        inputEnded = false;
        position = 0;
    }

    // The stated length in frames, or nothing when the file does not state it.
    std::optional<std::int64_t> statedLength() const {
        const AVStream* st = format->streams[stream];
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            return av_rescale_q(st->duration, st->time_base, AVRational{1, static_cast<int>(rate)});
        // A finished CAF take of linear PCM states its frame count in the data chunk's size
        // (one frame per packet), which FFmpeg keeps as the frame count and not as a duration.
        if (std::strcmp(format->iformat->name, "caf") == 0 && st->nb_frames > 0 &&
            av_get_exact_bits_per_sample(st->codecpar->codec_id) > 0)
            return st->nb_frames;
        if (format->duration != AV_NOPTS_VALUE && format->duration > 0 &&
            format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
            return av_rescale(format->duration, static_cast<std::int64_t>(rate), AV_TIME_BASE);
        return std::nullopt;
    }

    void append(const float* const* planes, bool interleaved, std::int64_t count) {
        std::int64_t skip = std::min(discard, count);
        discard -= skip;
        const auto n = static_cast<std::size_t>(count - skip);
        const auto first = static_cast<std::size_t>(skip);
        const auto stride = static_cast<std::size_t>(channels);
        for (int c = 0; c < channels; ++c) {
            auto& out = pending[static_cast<std::size_t>(c)];
            out.resize(n);
            // A whole channel at a time: a copy from a plane, a strided walk through interleaved samples.
            if (!interleaved) {
                if (n > 0) std::memcpy(out.data(), planes[c] + first, n * sizeof(float));
            } else {
                const float* in = planes[0] + first * stride + static_cast<std::size_t>(c);
                for (std::size_t i = 0; i < n; ++i) out[i] = in[i * stride];
            }
        }
        pendingOffset = 0;
        pendingCount = n;
        boundPending();
    }

    void boundPending() {
        for (auto& p : pending) clamped += boundDecodedSamples(p.data() + pendingOffset, pendingCount - pendingOffset);
    }

    void convertFrame() {
        const std::int64_t count = frame->nb_samples;
        if (seekTarget) {
            std::int64_t ts = frame->best_effort_timestamp;
            if (ts != AV_NOPTS_VALUE) {
                const AVStream* st = format->streams[stream];
                if (st->start_time != AV_NOPTS_VALUE) ts -= st->start_time;
                std::int64_t at = av_rescale_q(ts, st->time_base, AVRational{1, static_cast<int>(rate)});
                discard = std::max<std::int64_t>(0, *seekTarget - at);
            }
            seekTarget.reset();
        }
        if (frame->ch_layout.nb_channels != channels) throw AudioFileError("the channel count changes inside the file");
        if (frame->format == AV_SAMPLE_FMT_FLTP) {
            append(reinterpret_cast<const float* const*>(frame->extended_data), false, count);
            return;
        }
        if (frame->format == AV_SAMPLE_FMT_FLT) {
            append(reinterpret_cast<const float* const*>(frame->extended_data), true, count);
            return;
        }
        if (swr == nullptr || swrInputFormat != frame->format) {
            swr_free(&swr);
            AVChannelLayout layout{};
            av_channel_layout_default(&layout, channels);
            if (swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLTP, static_cast<int>(rate), &layout,
                                    static_cast<AVSampleFormat>(frame->format), static_cast<int>(rate), 0, nullptr) < 0 ||
                swr_init(swr) < 0)
                throw AudioFileError("the sample format cannot be converted");
            swrInputFormat = frame->format;
        }
        // Convert into the pending planes, which are grown to the frame's size first.
        std::vector<float*>& outs = convertOuts;
        outs.resize(static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c) {
            pending[static_cast<std::size_t>(c)].resize(static_cast<std::size_t>(count));
            outs[static_cast<std::size_t>(c)] = pending[static_cast<std::size_t>(c)].data();
        }
        int got = swr_convert(swr, reinterpret_cast<std::uint8_t**>(outs.data()), static_cast<int>(count),
                              const_cast<const std::uint8_t**>(frame->extended_data), static_cast<int>(count));
        if (got < 0) throw AudioFileError(ffmpegErrorText(got));
        std::int64_t skip = std::min<std::int64_t>(discard, got);
        discard -= skip;
        if (skip > 0)
            for (auto& p : pending) p.erase(p.begin(), p.begin() + skip);
        pendingOffset = 0;
        pendingCount = static_cast<std::size_t>(got - skip);
        boundPending();
    }

    // Decodes until some frames are pending; false at the end of the audio.
    bool decodeMore() {
        for (;;) {
            int rc = avcodec_receive_frame(codec, frame);
            if (rc == 0) {
                convertFrame();
                av_frame_unref(frame);
                if (pendingCount > 0) return true;
                continue;
            }
            if (rc == AVERROR_EOF) return false;
            if (rc != AVERROR(EAGAIN)) {
                // A damaged packet loses its own frames only.
                if (rc == AVERROR_INVALIDDATA) continue;
                throw AudioFileError(ffmpegErrorText(rc));
            }
            if (inputEnded) return false;
            rc = av_read_frame(format, packet);
            if (rc == AVERROR_EOF) {
                inputEnded = true;
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            if (rc < 0) throw AudioFileError(ffmpegErrorText(rc));
            if (packet->stream_index != stream) {
                av_packet_unref(packet);
                continue;
            }
            rc = avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
            if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA)
                throw AudioFileError(ffmpegErrorText(rc));
        }
    }

    std::int64_t read(float* const* out, std::int64_t maxFrames) {
        std::int64_t delivered = 0;
        while (delivered < maxFrames) {
            if (pendingOffset == pendingCount && !decodeMore()) {
                // The audio ended before the stated length: the file was cut off or lost
                // frames to damage. The frames delivered so far go out first; the next read
                // says so instead of returning a silent end that a caller would take for a
                // whole file.
                if (delivered == 0 && position < length - shortfallTolerance) {
                    throw AudioFileError(truncationDetail(double(position) / rate, double(length) / rate));
                }
                break;
            }
            std::size_t n = std::min<std::size_t>(pendingCount - pendingOffset, static_cast<std::size_t>(maxFrames - delivered));
            for (int c = 0; c < channels; ++c)
                std::memcpy(out[c] + delivered, pending[static_cast<std::size_t>(c)].data() + pendingOffset, n * sizeof(float));
            pendingOffset += n;
            delivered += static_cast<std::int64_t>(n);
        }
        position += delivered;
        return delivered;
    }

    std::int64_t countFrames() {
        std::vector<std::vector<float>> scratch(static_cast<std::size_t>(channels), std::vector<float>(65536));
        std::vector<float*> pointers;
        for (auto& s : scratch) pointers.push_back(s.data());
        std::int64_t total = 0;
        while (std::int64_t n = read(pointers.data(), 65536)) total += n;
        return total;
    }
};

std::string ffmpegErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void quietFFmpeg() {
    // Problems reach the caller as AudioFileError; FFmpeg's own notes (duration estimates,
    // encoder statistics) would only clutter standard error.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

AudioFileReader::AudioFileReader(const std::filesystem::path& path) : state_(std::make_unique<State>()) {
    quietFFmpeg();
    state_->path = path;
    // Opened without waiting and refused unless it is a regular file: a FIFO or a device at an
    // export's or a take's path would hold the reader for good.
    try {
        state_->file.emplace(OutsideFile::open(path));
    } catch (const OutsideFileError& error) {
        throw AudioFileError(error.what());
    }
    // A PCM container's own statement, checked before FFmpeg sizes anything from it; FFmpeg
    // would shorten a cut-off data chunk to what the file holds and hide the cut.
    const std::optional<AudioFileHeader> header = inspectAudioHeader(*state_->file);
    if (header && header->sampleRate != 0) {
        if (auto problem = sampleRateProblem(header->sampleRate)) throw AudioFileError(*problem);
    }
    if (header && !header->unsupported.empty()) throw AudioFileError(header->unsupported);
    state_->open();
    // Lossless codecs state their exact length; lossy ones round it by their priming and
    // padding, as the track loader allows for.
    const AVCodecID id = state_->codec->codec_id;
    const bool exact = av_get_exact_bits_per_sample(id) > 0 || id == AV_CODEC_ID_FLAC;
    auto allowFor = [&](std::int64_t stated) {
        if (!exact) state_->shortfallTolerance = std::max<std::int64_t>(8192, stated / 100);
    };
    if (header && header->statedFrames > 0) {
        state_->length = header->statedFrames;
        allowFor(state_->length);
    } else if (auto stated = state_->statedLength()) {
        state_->length = *stated;
        allowFor(state_->length);
    } else if (auto take = std::strcmp(state_->format->iformat->name, "caf") == 0 ? inspectCAF(*state_->file) : std::nullopt;
               take && take->channels == state_->channels) {
        // A take cut off before its size was written: its whole frames, from the file's size.
        state_->length = take->frames;
    } else {
        state_->length = state_->countFrames();
        state_->close();
        state_->open();
        state_->clamped = 0;
    }
}

AudioFileReader::~AudioFileReader() = default;

double AudioFileReader::sampleRate() const noexcept { return state_->rate; }
int AudioFileReader::channelCount() const noexcept { return state_->channels; }
std::int64_t AudioFileReader::length() const noexcept { return state_->length; }
std::int64_t AudioFileReader::position() const noexcept { return state_->position; }
std::int64_t AudioFileReader::clampedSamples() const noexcept { return state_->clamped; }

void AudioFileReader::seek(std::int64_t frame) {
    State& s = *state_;
    frame = std::clamp<std::int64_t>(frame, 0, s.length);
    if (frame == s.position) return;
    const AVStream* st = s.format->streams[s.stream];
    std::int64_t ts = av_rescale_q(frame, AVRational{1, static_cast<int>(s.rate)}, st->time_base);
    if (st->start_time != AV_NOPTS_VALUE) ts += st->start_time;
    if (av_seek_frame(s.format, s.stream, ts, AVSEEK_FLAG_BACKWARD) >= 0) {
        avcodec_flush_buffers(s.codec);
        s.pendingOffset = s.pendingCount = 0;
        s.inputEnded = false;
        s.discard = 0;
        s.seekTarget = frame;
    } else {
        // No index to seek by: decode from the start and drop what comes before the frame.
        s.close();
        s.open();
        s.discard = frame;
    }
    s.position = frame;
}

std::int64_t AudioFileReader::read(float* const* channels, std::int64_t maxFrames) {
    if (maxFrames <= 0) return 0;
    return state_->read(channels, maxFrames);
}

}  // namespace kova
