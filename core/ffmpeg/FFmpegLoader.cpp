// FFmpeg, loaded at its first use instead of at process start.
//
// Linking FFmpeg's shared libraries makes the loader map and relocate them and the eighty-odd
// libraries they need in turn in every process, which costs about a tenth of a second at each
// start, and under AddressSanitizer the leak check at exit scans all their data as well. Most
// of our processes (the application until it opens a track, and nearly every test) never
// decode anything. So nothing links FFmpeg: this file defines each FFmpeg function our code
// calls, with FFmpeg's own signature from its headers (the compiler rejects any that differ),
// and on its first call loads the library by its versioned name, looks the function up once
// and calls it. A library or function that cannot be loaded ends the process with a line that
// names it, as the loader would have refused to start the process before.
//
// A call into FFmpeg that is not listed below fails to link; add a line for it.

#include "loading/LateLibrary.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavformat/avformat.h>
#include <libavformat/version.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libavutil/version.h>
#include <libswresample/swresample.h>
#include <libswresample/version.h>
}

namespace {

void* openLibrary(const char* soname) { return kova::late::open("FFmpeg", soname); }

// One opening per library for the life of the process; it is never closed.
void* avutil() {
    static void* const library = openLibrary("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR));
    return library;
}
void* avcodec() {
    static void* const library = openLibrary("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR));
    return library;
}
void* avformat() {
    static void* const library = openLibrary("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR));
    return library;
}
void* swresample() {
    static void* const library = openLibrary("libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR));
    return library;
}

template <typename Function>
Function lookUp(void* library, const char* name) {
    return kova::late::lookUp<Function>("FFmpeg", library, name);
}

}  // namespace

// Defines `name` with the signature `params`, forwarding `args` to the function of that name in
// `library`, which is looked up at the first call.
#define KOVA_FFMPEG_FORWARD(library, result, name, params, args)              \
    extern "C" result name params {                                           \
        static const auto real = lookUp<decltype(&::name)>(library(), #name); \
        return real args;                                                     \
    }

// clang-format off
// libavutil
KOVA_FFMPEG_FORWARD(avutil, AVAudioFifo*, av_audio_fifo_alloc,
                    (enum AVSampleFormat sample_fmt, int channels, int nb_samples),
                    (sample_fmt, channels, nb_samples))
KOVA_FFMPEG_FORWARD(avutil, void, av_audio_fifo_free, (AVAudioFifo* af), (af))
KOVA_FFMPEG_FORWARD(avutil, int, av_audio_fifo_read, (AVAudioFifo* af, void** data, int nb_samples),
                    (af, data, nb_samples))
KOVA_FFMPEG_FORWARD(avutil, int, av_audio_fifo_size, (AVAudioFifo* af), (af))
KOVA_FFMPEG_FORWARD(avutil, int, av_audio_fifo_write, (AVAudioFifo* af, void** data, int nb_samples),
                    (af, data, nb_samples))
KOVA_FFMPEG_FORWARD(avutil, int, av_channel_layout_copy, (AVChannelLayout* dst, const AVChannelLayout* src),
                    (dst, src))
KOVA_FFMPEG_FORWARD(avutil, void, av_channel_layout_default, (AVChannelLayout* ch_layout, int nb_channels),
                    (ch_layout, nb_channels))
KOVA_FFMPEG_FORWARD(avutil, void, av_dict_free, (AVDictionary** m), (m))
KOVA_FFMPEG_FORWARD(avutil, int, av_dict_set,
                    (AVDictionary** pm, const char* key, const char* value, int flags),
                    (pm, key, value, flags))
KOVA_FFMPEG_FORWARD(avutil, AVFrame*, av_frame_alloc, (void), ())
KOVA_FFMPEG_FORWARD(avutil, void, av_frame_free, (AVFrame** frame), (frame))
KOVA_FFMPEG_FORWARD(avutil, int, av_frame_get_buffer, (AVFrame* frame, int align), (frame, align))
KOVA_FFMPEG_FORWARD(avutil, int, av_frame_make_writable, (AVFrame* frame), (frame))
KOVA_FFMPEG_FORWARD(avutil, void, av_frame_unref, (AVFrame* frame), (frame))
KOVA_FFMPEG_FORWARD(avutil, void, av_free, (void* ptr), (ptr))
KOVA_FFMPEG_FORWARD(avutil, void, av_freep, (void* ptr), (ptr))
KOVA_FFMPEG_FORWARD(avutil, enum AVSampleFormat, av_get_packed_sample_fmt, (enum AVSampleFormat sample_fmt),
                    (sample_fmt))
KOVA_FFMPEG_FORWARD(avutil, enum AVSampleFormat, av_get_planar_sample_fmt, (enum AVSampleFormat sample_fmt),
                    (sample_fmt))
KOVA_FFMPEG_FORWARD(avutil, void, av_log_set_level, (int level), (level))
KOVA_FFMPEG_FORWARD(avutil, void*, av_malloc, (size_t size), (size))
KOVA_FFMPEG_FORWARD(avutil, int64_t, av_rescale, (int64_t a, int64_t b, int64_t c), (a, b, c))
KOVA_FFMPEG_FORWARD(avutil, int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq))
KOVA_FFMPEG_FORWARD(avutil, int, av_sample_fmt_is_planar, (enum AVSampleFormat sample_fmt), (sample_fmt))
KOVA_FFMPEG_FORWARD(avutil, int, av_samples_alloc_array_and_samples,
                    (uint8_t*** audio_data, int* linesize, int nb_channels, int nb_samples,
                     enum AVSampleFormat sample_fmt, int align),
                    (audio_data, linesize, nb_channels, nb_samples, sample_fmt, align))
KOVA_FFMPEG_FORWARD(avutil, int, av_samples_set_silence,
                    (uint8_t** audio_data, int offset, int nb_samples, int nb_channels,
                     enum AVSampleFormat sample_fmt),
                    (audio_data, offset, nb_samples, nb_channels, sample_fmt))
KOVA_FFMPEG_FORWARD(avutil, int, av_strerror, (int errnum, char* errbuf, size_t errbuf_size),
                    (errnum, errbuf, errbuf_size))

// libavcodec
KOVA_FFMPEG_FORWARD(avcodec, int, av_codec_is_decoder, (const AVCodec* codec), (codec))
KOVA_FFMPEG_FORWARD(avcodec, const AVCodec*, av_codec_iterate, (void** opaque), (opaque))
KOVA_FFMPEG_FORWARD(avcodec, int, av_get_exact_bits_per_sample, (enum AVCodecID codec_id), (codec_id))
KOVA_FFMPEG_FORWARD(avcodec, AVPacket*, av_packet_alloc, (void), ())
KOVA_FFMPEG_FORWARD(avcodec, void, av_packet_free, (AVPacket** pkt), (pkt))
KOVA_FFMPEG_FORWARD(avcodec, void, av_packet_rescale_ts,
                    (AVPacket* pkt, AVRational tb_src, AVRational tb_dst), (pkt, tb_src, tb_dst))
KOVA_FFMPEG_FORWARD(avcodec, void, av_packet_unref, (AVPacket* pkt), (pkt))
KOVA_FFMPEG_FORWARD(avcodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
KOVA_FFMPEG_FORWARD(avcodec, const AVCodec*, avcodec_find_encoder_by_name, (const char* name), (name))
KOVA_FFMPEG_FORWARD(avcodec, void, avcodec_flush_buffers, (AVCodecContext* avctx), (avctx))
KOVA_FFMPEG_FORWARD(avcodec, void, avcodec_free_context, (AVCodecContext** avctx), (avctx))
KOVA_FFMPEG_FORWARD(avcodec, int, avcodec_open2,
                    (AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options),
                    (avctx, codec, options))
KOVA_FFMPEG_FORWARD(avcodec, int, avcodec_parameters_from_context,
                    (AVCodecParameters* par, const AVCodecContext* codec), (par, codec))
KOVA_FFMPEG_FORWARD(avcodec, int, avcodec_parameters_to_context,
                    (AVCodecContext* codec, const AVCodecParameters* par), (codec, par))
KOVA_FFMPEG_FORWARD(avcodec, int, avcodec_receive_frame, (AVCodecContext* avctx, AVFrame* frame),
                    (avctx, frame))
KOVA_FFMPEG_FORWARD(avcodec, int, avcodec_receive_packet, (AVCodecContext* avctx, AVPacket* avpkt),
                    (avctx, avpkt))
KOVA_FFMPEG_FORWARD(avcodec, int, avcodec_send_frame, (AVCodecContext* avctx, const AVFrame* frame),
                    (avctx, frame))
KOVA_FFMPEG_FORWARD(avcodec, int, avcodec_send_packet, (AVCodecContext* avctx, const AVPacket* avpkt),
                    (avctx, avpkt))

// libavformat
KOVA_FFMPEG_FORWARD(avformat, int, av_find_best_stream,
                    (AVFormatContext* ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,
                     const AVCodec** decoder_ret, int flags),
                    (ic, type, wanted_stream_nb, related_stream, decoder_ret, flags))
KOVA_FFMPEG_FORWARD(avformat, int, av_interleaved_write_frame, (AVFormatContext* s, AVPacket* pkt), (s, pkt))
KOVA_FFMPEG_FORWARD(avformat, int, av_read_frame, (AVFormatContext* s, AVPacket* pkt), (s, pkt))
KOVA_FFMPEG_FORWARD(avformat, int, av_seek_frame,
                    (AVFormatContext* s, int stream_index, int64_t timestamp, int flags),
                    (s, stream_index, timestamp, flags))
KOVA_FFMPEG_FORWARD(avformat, int, av_write_trailer, (AVFormatContext* s), (s))
KOVA_FFMPEG_FORWARD(avformat, AVFormatContext*, avformat_alloc_context, (void), ())
KOVA_FFMPEG_FORWARD(avformat, int, avformat_alloc_output_context2,
                    (AVFormatContext** ctx, const AVOutputFormat* oformat, const char* format_name,
                     const char* filename),
                    (ctx, oformat, format_name, filename))
KOVA_FFMPEG_FORWARD(avformat, void, avformat_close_input, (AVFormatContext** s), (s))
KOVA_FFMPEG_FORWARD(avformat, int, avformat_find_stream_info, (AVFormatContext* ic, AVDictionary** options),
                    (ic, options))
KOVA_FFMPEG_FORWARD(avformat, void, avformat_free_context, (AVFormatContext* s), (s))
KOVA_FFMPEG_FORWARD(avformat, AVStream*, avformat_new_stream, (AVFormatContext* s, const AVCodec* c), (s, c))
KOVA_FFMPEG_FORWARD(avformat, int, avformat_open_input,
                    (AVFormatContext** ps, const char* url, const AVInputFormat* fmt,
                     AVDictionary** options),
                    (ps, url, fmt, options))
KOVA_FFMPEG_FORWARD(avformat, int, avformat_write_header, (AVFormatContext* s, AVDictionary** options),
                    (s, options))
KOVA_FFMPEG_FORWARD(avformat, AVIOContext*, avio_alloc_context,
                    (unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
                     int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),
                     int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),
                     int64_t (*seek)(void* opaque, int64_t offset, int whence)),
                    (buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek))
KOVA_FFMPEG_FORWARD(avformat, int, avio_closep, (AVIOContext** s), (s))
KOVA_FFMPEG_FORWARD(avformat, void, avio_context_free, (AVIOContext** s), (s))
KOVA_FFMPEG_FORWARD(avformat, int, avio_open, (AVIOContext** s, const char* url, int flags), (s, url, flags))
KOVA_FFMPEG_FORWARD(avformat, int64_t, avio_seek, (AVIOContext* s, int64_t offset, int whence),
                    (s, offset, whence))
KOVA_FFMPEG_FORWARD(avformat, int64_t, avio_size, (AVIOContext* s), (s))

// libswresample
KOVA_FFMPEG_FORWARD(swresample, int, swr_alloc_set_opts2,
                    (struct SwrContext** ps, AVChannelLayout* out_ch_layout,
                     enum AVSampleFormat out_sample_fmt, int out_sample_rate, AVChannelLayout* in_ch_layout,
                     enum AVSampleFormat in_sample_fmt, int in_sample_rate, int log_offset, void* log_ctx),
                    (ps, out_ch_layout, out_sample_fmt, out_sample_rate, in_ch_layout, in_sample_fmt,
                     in_sample_rate, log_offset, log_ctx))
KOVA_FFMPEG_FORWARD(swresample, int, swr_convert,
                    (struct SwrContext* s, uint8_t** out, int out_count, const uint8_t** in, int in_count),
                    (s, out, out_count, in, in_count))
KOVA_FFMPEG_FORWARD(swresample, void, swr_free, (struct SwrContext** s), (s))
KOVA_FFMPEG_FORWARD(swresample, int, swr_init, (struct SwrContext* s), (s))
// clang-format on
