/*
 * Streams stereo float audio into an encoded file through FFmpeg. The private constructor builds
 * the whole chain in State: muxer, encoder, output, sample-format converter and FIFO. write()
 * converts its input to the encoder's sample format and queues it in the FIFO, and encode() takes
 * fixed-size blocks from there and hands the resulting packets to the muxer. finish() encodes the
 * remainder, drains the encoder and writes the trailer, after which write() throws. FFmpeg error
 * codes become AudioFileError through check().
 */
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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

namespace kova {

namespace {

// Zero and positive results pass, because some of the calls checked here return counts, such as
// swr_convert().
void check(int rc) {
    if (rc < 0) throw AudioFileError(ffmpegErrorText(rc));
}

// The order of `wanted` decides, not the codec's own order: at 16 bits, a codec listing only
// planar S16P gets S16P. FFmpeg has no 24-bit sample format, so 24-bit audio travels in 32-bit
// integers. Other depths, including 0, ask for float.
AVSampleFormat chooseFormat(const AVCodec* codec, int bitDepth) {
    std::vector<AVSampleFormat> wanted;
    if (bitDepth == 16) wanted = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16P};
    else if (bitDepth == 24) wanted = {AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_S32P};
    else wanted = {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT};
    for (AVSampleFormat w : wanted)
        for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == w) return w;
    // Without a match the codec's first format is used; the converter is set up from whatever is
    // returned here.
    return codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_NONE;
}

// FFmpeg's output callbacks over a descriptor the caller owns.
int writeToDescriptor(void* opaque, std::uint8_t* data, int size) {
    const int fd = *static_cast<int*>(opaque);
    int done = 0;
    // write() may accept part of the data: if 40000 of 65536 bytes are taken, the next pass offers
    // the remaining 25536.
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(size - done));
        if (n < 0) {
            // A signal interrupted the call before anything was written, so the same bytes are
            // tried again.
            if (errno == EINTR) continue;
            return AVERROR(errno);
        }
        // Treating a zero-byte write as an I/O error keeps the loop from spinning without
        // progress.
        if (n == 0) return AVERROR(EIO);
        done += static_cast<int>(n);
    }
    return size;
}

std::int64_t seekDescriptor(void* opaque, std::int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    // AVSEEK_FORCE is an FFmpeg flag that lseek() does not know, so it is removed before `whence`
    // is passed on.
    whence &= ~AVSEEK_FORCE;
    // FFmpeg asks for the file's size here, which must be answered without moving the write
    // position.
    if (whence == AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence);
    return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

}  // namespace

struct AudioFileWriter::State {
    AVFormatContext* output = nullptr;
    int descriptor = -1;  // the caller's file when the output is written through it
    bool customOutput = false;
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

    // Also runs when the constructor throws halfway, so each member may still be null. The I/O
    // context is closed before the format context is freed, since avformat_free_context() does not
    // close it.
    ~State() {
        // The planes share one allocation that starts at converted[0]; the pointer array is a
        // second one, and must be freed after it.
        if (converted) av_freep(&converted[0]);
        av_freep(&converted);
        av_packet_free(&packet);
        av_frame_free(&frame);
        av_audio_fifo_free(fifo);
        swr_free(&swr);
        avcodec_free_context(&encoder);
        if (output) {
            closeOutput();
            avformat_free_context(output);
        }
    }

    // The output's I/O context: FFmpeg's own file is closed by FFmpeg; one over the caller's
    // descriptor is only freed, the descriptor staying the caller's.
    int closeOutput() {
        // Both ways of closing set pb to null, so the destructor's call after finish() does
        // nothing.
        if (output->oformat->flags & AVFMT_NOFILE || output->pb == nullptr) return 0;
        if (!customOutput) return avio_closep(&output->pb);
        // The buffer is taken from the context because FFmpeg may have replaced the one it was
        // given.
        av_freep(&output->pb->buffer);
        avio_context_free(&output->pb);
        return 0;
    }

    // Must follow each frame sent to the encoder. EAGAIN means it wants more input, EOF that it is
    // fully drained after the flush in finish().
    void receivePackets() {
        for (;;) {
            int rc = avcodec_receive_packet(encoder, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            check(rc);
            // The muxer may have changed the stream's time base while writing the header. With
            // 1/48000 in the encoder and 1/1000 in the stream, a timestamp of 4800 becomes 100.
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            rc = av_interleaved_write_frame(output, packet);
            av_packet_unref(packet);
            check(rc);
        }
    }

    // `frames` must not exceed frameSize, the capacity of the frame's buffers. With a frame size
    // of 1024 and 1500 frames written, one full block goes out and 476 wait; finish() then sends
    // 476, or 1024 with 548 of silence if the codec needs full frames.
    void encode(int frames) {
        // The encoder may still hold a reference to the previous block's buffers, which must not
        // be overwritten.
        check(av_frame_make_writable(frame));
        int got = av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), frames);
        if (got < frames) {
            // Fixed-size codec without a short last frame: pad with silence.
            av_samples_set_silence(frame->data, got, frames - got, encoder->ch_layout.nb_channels, encoder->sample_fmt);
        }
        frame->nb_samples = frames;
        frame->pts = pts;
        // Counts real samples, not padding.
        pts += got;
        check(avcodec_send_frame(encoder, frame));
        receivePackets();
    }
};

AudioFileWriter::AudioFileWriter(const std::filesystem::path& path, const EncoderSettings& settings)
    : AudioFileWriter(settings, &path, -1) {}

AudioFileWriter::AudioFileWriter(int descriptor, const EncoderSettings& settings)
    : AudioFileWriter(settings, nullptr, descriptor) {}

// State belongs to a member that is already built, so a throw from any step below releases what
// was allocated so far.
AudioFileWriter::AudioFileWriter(const EncoderSettings& settings, const std::filesystem::path* path,
                                 int descriptor)
    : state_(std::make_unique<State>()) {
    quietFFmpeg();
    State& s = *state_;
    const int rate = static_cast<int>(std::lround(settings.sampleRate));
    // The rate is rounded first, so 0.4 Hz becomes 0 and is refused. Two channels are required
    // because write() and the layouts below are fixed to stereo.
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
    // Such containers keep the codec's setup data in their header; the encoder must know this
    // before it is opened.
    if (s.output->oformat->flags & AVFMT_GLOBALHEADER) s.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(s.encoder, codec, nullptr));

    s.stream = avformat_new_stream(s.output, nullptr);
    if (s.stream == nullptr) throw AudioFileError(ffmpegErrorText(AVERROR(ENOMEM)));
    // Copied after opening, when the encoder has settled its frame size and setup data.
    check(avcodec_parameters_from_context(s.stream->codecpar, s.encoder));
    s.stream->time_base = s.encoder->time_base;

    // A frame size of 0, as with PCM encoders, means any block length is accepted; 4096 is then
    // used.
    s.fixedFrameSize = s.encoder->frame_size > 0 && !(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    s.frameSize = s.fixedFrameSize ? s.encoder->frame_size : 4096;
    s.smallLastFrame = !s.fixedFrameSize || (codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);

    if (!(s.output->oformat->flags & AVFMT_NOFILE)) {
        if (path != nullptr) {
            // "file:" keeps FFmpeg from reading a protocol into a name that contains a colon.
            const std::string url = "file:" + path->string();
            check(avio_open(&s.output->pb, url.c_str(), AVIO_FLAG_WRITE));
        } else {
            // Seekable: the containers write their sizes back into their headers at the end.
            constexpr int bufferSize = 64 * 1024;
            s.descriptor = descriptor;
            auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
            if (buffer == nullptr) throw AudioFileError(ffmpegErrorText(AVERROR(ENOMEM)));
            // The callbacks receive the address of the descriptor in State, which lives on the
            // heap and outlasts the I/O context.
            s.output->pb = avio_alloc_context(buffer, bufferSize, 1, &s.descriptor, nullptr,
                                              writeToDescriptor, seekDescriptor);
            if (s.output->pb == nullptr) {
                // Without a context nothing else owns the buffer yet.
                av_free(buffer);
                throw AudioFileError(ffmpegErrorText(AVERROR(ENOMEM)));
            }
            s.customOutput = true;
            s.output->flags |= AVFMT_FLAG_CUSTOM_IO;
        }
    }
    check(avformat_write_header(s.output, nullptr));

    AVChannelLayout stereo{};
    av_channel_layout_default(&stereo, 2);
    // Layout and rate are equal on both sides, so only the sample format changes and n frames in
    // give n frames out.
    check(swr_alloc_set_opts2(&s.swr, &stereo, s.encoder->sample_fmt, rate, &stereo, AV_SAMPLE_FMT_FLTP, rate, 0, nullptr));
    check(swr_init(s.swr));
    s.fifo = av_audio_fifo_alloc(s.encoder->sample_fmt, 2, s.frameSize * 2);
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (!s.fifo || !s.frame || !s.packet) throw AudioFileError(ffmpegErrorText(AVERROR(ENOMEM)));
    s.frame->format = s.encoder->sample_fmt;
    check(av_channel_layout_copy(&s.frame->ch_layout, &s.encoder->ch_layout));
    s.frame->sample_rate = rate;
    // The sample count, format and layout determine how much av_frame_get_buffer() allocates, so
    // they are set before it.
    s.frame->nb_samples = s.frameSize;
    check(av_frame_get_buffer(s.frame, 0));
}

// Defined here because destroying the unique_ptr needs the complete State.
AudioFileWriter::~AudioFileWriter() = default;

void AudioFileWriter::write(const float* left, const float* right, std::int64_t frames) {
    State& s = *state_;
    if (s.finished) throw AudioFileError("the file is already finished");
    while (frames > 0) {
        // Chunks keep the count within int and bound the scratch buffer: 150000 frames go as
        // 65536, 65536 and 18928.
        const int n = static_cast<int>(std::min<std::int64_t>(frames, 65536));
        // The scratch planes are reused and replaced only when a larger chunk arrives.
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
    // write() leaves less than one full block in the FIFO, so a single call empties it.
    if (rest > 0) s.encode(s.smallLastFrame ? rest : s.frameSize);
    // A null frame switches the encoder to draining; the packets it still holds must reach the
    // muxer before the trailer.
    check(avcodec_send_frame(s.encoder, nullptr));
    s.receivePackets();
    check(av_write_trailer(s.output));
    // Set before closing, so a failed close does not lead a second call to write the trailer
    // again.
    s.finished = true;
    check(s.closeOutput());
}

}  // namespace kova
