#include "engine/AudioFileWriter.h"

#include "engine/AudioFileReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace kova {

namespace {

void check(int rc) {
    if (rc < 0) throw AudioFileError(ffmpegErrorText(rc));
}

AVSampleFormat chooseFormat(const AVCodec* codec, int bitDepth) {
    std::vector<AVSampleFormat> wanted;
    if (bitDepth == 16) wanted = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16P};
    else if (bitDepth == 24) wanted = {AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_S32P};
    else wanted = {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT};
    for (AVSampleFormat w : wanted)
        for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == w) return w;
    return codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_NONE;
}

}  // namespace

struct AudioFileWriter::State {
    AVFormatContext* output = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* stream = nullptr;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::uint8_t** converted = nullptr;   // codec-format planes for one write() call
    int convertedCapacity = 0;
    int frameSize = 4096;
    bool fixedFrameSize = false;
    bool smallLastFrame = true;
    std::int64_t pts = 0;
    bool finished = false;

    ~State() {
        if (converted) av_freep(&converted[0]);
        av_freep(&converted);
        av_packet_free(&packet);
        av_frame_free(&frame);
        av_audio_fifo_free(fifo);
        swr_free(&swr);
        avcodec_free_context(&encoder);
        if (output) {
            if (!(output->oformat->flags & AVFMT_NOFILE)) avio_closep(&output->pb);
            avformat_free_context(output);
        }
    }

    void receivePackets() {
        for (;;) {
            int rc = avcodec_receive_packet(encoder, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            check(rc);
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            rc = av_interleaved_write_frame(output, packet);
            av_packet_unref(packet);
            check(rc);
        }
    }

    void encode(int frames) {
        check(av_frame_make_writable(frame));
        int got = av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), frames);
        if (got < frames) {
            // Fixed-size codec without a short last frame: pad with silence.
            av_samples_set_silence(frame->data, got, frames - got, encoder->ch_layout.nb_channels, encoder->sample_fmt);
        }
        frame->nb_samples = frames;
        frame->pts = pts;
        pts += got;
        check(avcodec_send_frame(encoder, frame));
        receivePackets();
    }
};

AudioFileWriter::AudioFileWriter(const std::filesystem::path& path, const EncoderSettings& settings)
    : state_(std::make_unique<State>()) {
    quietFFmpeg();
    State& s = *state_;
    const int rate = static_cast<int>(std::lround(settings.sampleRate));
    if (rate <= 0 || settings.channels != 2) throw AudioFileError("unsupported sample rate or channel count");
    check(avformat_alloc_output_context2(&s.output, nullptr, settings.container.c_str(), nullptr));
    const AVCodec* codec = avcodec_find_encoder_by_name(settings.codec.c_str());
    if (codec == nullptr) throw AudioFileError("no encoder for " + settings.codec);
    s.encoder = avcodec_alloc_context3(codec);
    if (s.encoder == nullptr) throw AudioFileError(ffmpegErrorText(AVERROR(ENOMEM)));
    s.encoder->sample_rate = rate;
    av_channel_layout_default(&s.encoder->ch_layout, 2);
    s.encoder->sample_fmt = chooseFormat(codec, settings.bitDepth);
    if (settings.bitDepth > 0) s.encoder->bits_per_raw_sample = settings.bitDepth;
    if (settings.bitRate > 0) s.encoder->bit_rate = settings.bitRate;
    s.encoder->time_base = AVRational{1, rate};
    if (s.output->oformat->flags & AVFMT_GLOBALHEADER) s.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(s.encoder, codec, nullptr));

    s.stream = avformat_new_stream(s.output, nullptr);
    if (s.stream == nullptr) throw AudioFileError(ffmpegErrorText(AVERROR(ENOMEM)));
    check(avcodec_parameters_from_context(s.stream->codecpar, s.encoder));
    s.stream->time_base = s.encoder->time_base;

    s.fixedFrameSize = s.encoder->frame_size > 0 && !(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    s.frameSize = s.fixedFrameSize ? s.encoder->frame_size : 4096;
    s.smallLastFrame = !s.fixedFrameSize || (codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);

    // "file:" keeps FFmpeg from reading a protocol into a name that contains a colon.
    const std::string url = "file:" + path.string();
    if (!(s.output->oformat->flags & AVFMT_NOFILE)) check(avio_open(&s.output->pb, url.c_str(), AVIO_FLAG_WRITE));
    check(avformat_write_header(s.output, nullptr));

    AVChannelLayout stereo{};
    av_channel_layout_default(&stereo, 2);
    check(swr_alloc_set_opts2(&s.swr, &stereo, s.encoder->sample_fmt, rate, &stereo, AV_SAMPLE_FMT_FLTP, rate, 0, nullptr));
    check(swr_init(s.swr));
    s.fifo = av_audio_fifo_alloc(s.encoder->sample_fmt, 2, s.frameSize * 2);
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (!s.fifo || !s.frame || !s.packet) throw AudioFileError(ffmpegErrorText(AVERROR(ENOMEM)));
    s.frame->format = s.encoder->sample_fmt;
    check(av_channel_layout_copy(&s.frame->ch_layout, &s.encoder->ch_layout));
    s.frame->sample_rate = rate;
    s.frame->nb_samples = s.frameSize;
    check(av_frame_get_buffer(s.frame, 0));
}

AudioFileWriter::~AudioFileWriter() = default;

void AudioFileWriter::write(const float* left, const float* right, std::int64_t frames) {
    State& s = *state_;
    if (s.finished) throw AudioFileError("the file is already finished");
    while (frames > 0) {
        const int n = static_cast<int>(std::min<std::int64_t>(frames, 65536));
        if (n > s.convertedCapacity) {
            if (s.converted) av_freep(&s.converted[0]);
            av_freep(&s.converted);
            int linesize = 0;
            check(av_samples_alloc_array_and_samples(&s.converted, &linesize, 2, n, s.encoder->sample_fmt, 0));
            s.convertedCapacity = n;
        }
        const std::uint8_t* in[2] = {reinterpret_cast<const std::uint8_t*>(left), reinterpret_cast<const std::uint8_t*>(right)};
        int got = swr_convert(s.swr, s.converted, n, in, n);
        check(got);
        if (av_audio_fifo_write(s.fifo, reinterpret_cast<void**>(s.converted), got) < got)
            throw AudioFileError(ffmpegErrorText(AVERROR(ENOMEM)));
        while (av_audio_fifo_size(s.fifo) >= s.frameSize) s.encode(s.frameSize);
        left += n;
        right += n;
        frames -= n;
    }
}

void AudioFileWriter::finish() {
    State& s = *state_;
    if (s.finished) return;
    int rest = av_audio_fifo_size(s.fifo);
    if (rest > 0) s.encode(s.smallLastFrame ? rest : s.frameSize);
    check(avcodec_send_frame(s.encoder, nullptr));
    s.receivePackets();
    check(av_write_trailer(s.output));
    s.finished = true;
    if (!(s.output->oformat->flags & AVFMT_NOFILE)) check(avio_closep(&s.output->pb));
}

}  // namespace kova
