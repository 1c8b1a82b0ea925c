/*
 * Signals are described as a function of channel and frame index, so one generator can feed either
 * an encoder writing to disk or a TrackBuffer held in memory. The encoding path clamps each value
 * to ±1 and converts it to the encoder's sample format, while the in-memory path passes floats on
 * as returned, which lets a ramp exceed 1. Rendered output can then be measured for pitch. The
 * helpers keep no state of their own between calls.
 */
#pragma once

// Test helpers for the engine: real encoded files made with FFmpeg's encoders, synthetic
// tracks, and a frequency measurement by FFT.


#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fftw3.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "engine/TrackBuffer.h"

namespace kova::test {

inline constexpr double kPi = 3.14159265358979323846;

using SampleFn = std::function<float(int channel, std::int64_t frame)>;

// Writes `frames` frames of `sample` to `path` through the muxer and encoder named; with
// `bitsPerSample` 24, an encoder that takes 32-bit samples (FLAC) stores 24 bits of them.
inline void writeAudioFile(const std::filesystem::path& path, const char* muxer, const char* encoder,
                           int sampleRate, int channels, std::int64_t frames, const SampleFn& sample,
                           int bitsPerSample = 0) {
    // Throws, so the code after a checked call can rely on its result.
    auto fail = [&](const std::string& what) { throw std::runtime_error("writeAudioFile: " + what); };
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, muxer, path.string().c_str()) < 0 || !oc) fail("muxer");
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    if (!codec) fail("encoder");
    AVStream* st = avformat_new_stream(oc, nullptr);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->sample_rate = sampleRate;
    av_channel_layout_default(&c->ch_layout, channels);
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    if (bitsPerSample == 24 && codec->sample_fmts) {
        // The list ends at AV_SAMPLE_FMT_NONE. Comparing packed forms accepts both planar and
        // interleaved 32-bit formats; without a match the first listed format stays.
        for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
            if (av_get_packed_sample_fmt(*f) == AV_SAMPLE_FMT_S32) c->sample_fmt = *f;
        }
        c->bits_per_raw_sample = 24;
    }
    c->bit_rate = 192000;
    // One tick per sample, so a frame's pts is simply its starting sample index.
    c->time_base = AVRational{1, sampleRate};
    // Some containers keep codec setup data in the file header; the flag must be set before the
    // encoder is opened.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(c, codec, nullptr) < 0) fail("open encoder");
    // Copied after opening, because the encoder fills in its setup data then.
    avcodec_parameters_from_context(st->codecpar, c);
    st->time_base = AVRational{1, sampleRate};
    if (avio_open(&oc->pb, path.string().c_str(), AVIO_FLAG_WRITE) < 0) fail("open file");
    if (avformat_write_header(oc, nullptr) < 0) fail("header");

    AVPacket* pkt = av_packet_alloc();
    // Takes packets until the encoder wants more input or has ended. The muxer may have changed
    // the stream's time base while writing the header, hence the rescaling. Writing takes over the
    // packet's data and leaves pkt blank for reuse.
    auto drain = [&] {
        while (avcodec_receive_packet(c, pkt) == 0) {
            av_packet_rescale_ts(pkt, c->time_base, st->time_base);
            pkt->stream_index = st->index;
            av_interleaved_write_frame(oc, pkt);
        }
    };
    // A frame size of 0 means the encoder accepts blocks of any length, as PCM does.
    const int block = c->frame_size > 0 ? c->frame_size : 1024;
    const bool planar = av_sample_fmt_is_planar(c->sample_fmt) != 0;
    const AVSampleFormat packed = av_get_packed_sample_fmt(c->sample_fmt);
    for (std::int64_t pos = 0; pos < frames; pos += block) {
        const int n = static_cast<int>(std::min<std::int64_t>(block, frames - pos));
        AVFrame* f = av_frame_alloc();
        // An encoder that cannot take a short last frame gets a full one padded with silence:
        // 441000 frames in blocks of 1152 leave 936, so 216 zeros follow.
        f->nb_samples = (c->frame_size > 0 && !(codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) ? block : n;
        f->format = c->sample_fmt;
        f->sample_rate = sampleRate;
        av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
        if (av_frame_get_buffer(f, 0) < 0) fail("frame");
        for (int ch = 0; ch < channels; ++ch) {
            for (int i = 0; i < f->nb_samples; ++i) {
                const float v = i < n ? std::clamp(sample(ch, pos + i), -1.0f, 1.0f) : 0.0f;
                // Planar formats have one buffer per channel; interleaved stereo puts frame 5 of
                // channel 1 at index 11.
                const int idx = planar ? i : i * channels + ch;
                std::uint8_t* base = planar ? f->extended_data[ch] : f->extended_data[0];
                switch (packed) {
                    case AV_SAMPLE_FMT_S16:
                        reinterpret_cast<std::int16_t*>(base)[idx] = static_cast<std::int16_t>(std::lrint(v * 32767.0f));
                        break;
                    case AV_SAMPLE_FMT_S32:
                        // Scaled in double because float rounds 2147483647 up to 2147483648, which
                        // would overflow at full scale.
                        reinterpret_cast<std::int32_t*>(base)[idx] =
                            static_cast<std::int32_t>(std::llrint(double(v) * 2147483647.0));
                        break;
                    case AV_SAMPLE_FMT_FLT:
                        reinterpret_cast<float*>(base)[idx] = v;
                        break;
                    default:
                        fail("sample format");
                }
            }
        }
        f->pts = pos;
        if (avcodec_send_frame(c, f) < 0) fail("encode");
        av_frame_free(&f);
        drain();
    }
    // A null frame marks the end of input, so the encoder releases the packets it still holds;
    // they must be written before the trailer.
    avcodec_send_frame(c, nullptr);
    drain();
    av_write_trailer(oc);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    avio_closep(&oc->pb);
    avformat_free_context(oc);
}

inline SampleFn sine(double leftHz, double rightHz, double rate, float amplitude = 0.5f) {
    // Captures by value, so the function outlives this call. Phase comes from the absolute frame
    // index, so consecutive blocks join without a jump.
    return [=](int ch, std::int64_t i) {
        const double hz = ch == 0 ? leftHz : rightHz;
        return amplitude * static_cast<float>(std::sin(2 * kPi * hz * double(i) / rate));
    };
}

inline std::unique_ptr<TrackBuffer> makeTrack(std::int64_t frames, double rate,
                                              const std::function<float(int, std::int64_t)>& sample) {
    std::vector<float> l(static_cast<std::size_t>(frames)), r(static_cast<std::size_t>(frames));
    for (std::int64_t i = 0; i < frames; ++i) {
        l[static_cast<std::size_t>(i)] = sample(0, i);
        r[static_cast<std::size_t>(i)] = sample(1, i);
    }
    return std::make_unique<TrackBuffer>(l, r, rate, 2);
}

// The ramp track: sample i holds i (both channels), so the output tells the playhead.
inline std::unique_ptr<TrackBuffer> rampTrack(std::int64_t frames, double rate) {
    // Float holds whole numbers exactly only up to 16777216, which limits how long a ramp can
    // identify single frames.
    return makeTrack(frames, rate, [](int, std::int64_t i) { return static_cast<float>(i); });
}

// Frequency of the strongest component, by a Hann-windowed FFT with parabolic interpolation
// of the log magnitudes around the peak bin.
inline double dominantFrequency(const float* x, std::size_t n, double rate) {
    std::vector<float> in(n);
    for (std::size_t i = 0; i < n; ++i) {
        in[i] = x[i] * static_cast<float>(0.5 - 0.5 * std::cos(2 * kPi * double(i) / double(n)));
    }
    std::vector<std::complex<float>> out(n / 2 + 1);
    // FFTW_ESTIMATE plans without touching the arrays; a measuring flag would overwrite the input
    // filled above.
    fftwf_plan p = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in.data(),
                                         reinterpret_cast<fftwf_complex*>(out.data()), FFTW_ESTIMATE);
    fftwf_execute(p);
    fftwf_destroy_plan(p);
    // The search leaves out the first and last bins, so both neighbours of the peak exist. This
    // needs n of at least 4.
    std::size_t best = 1;
    for (std::size_t k = 1; k + 1 < out.size(); ++k) {
        if (std::abs(out[k]) > std::abs(out[best])) best = k;
    }
    const double a = std::log(std::abs(out[best - 1]) + 1e-12);
    const double b = std::log(std::abs(out[best]) + 1e-12);
    const double c = std::log(std::abs(out[best + 1]) + 1e-12);
    // Vertex of the parabola through the three points, in bins from the peak: a = 1, b = 2, c =
    // 1.5 gives -0.25 / -1.5, about 0.17. At 48000 Hz and n = 32768 a bin is about 1.46 Hz wide,
    // too coarse alone for a 1 Hz tolerance.
    const double shift = 0.5 * (a - c) / (a - 2 * b + c);
    return (double(best) + shift) * rate / double(n);
}

}  // namespace kova::test
