#include "media/AudioProbe.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include "engine/AudioFileReader.h"

namespace kova {

namespace {

int interrupt(void* opaque) {
    const auto* isCancelled = static_cast<const std::function<bool()>*>(opaque);
    return (*isCancelled && (*isCancelled)()) ? 1 : 0;
}

}  // namespace

AudioProbe AudioProbe::probe(const std::filesystem::path& path, const std::function<bool()>& isCancelled) {
    quietFFmpeg();
    AudioProbe result;
    auto wasCancelled = [&] { return isCancelled && isCancelled(); };
    if (wasCancelled()) {
        result.outcome = Outcome::cancelled;
        return result;
    }
    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) {
        result.failure = ffmpegErrorText(AVERROR(ENOMEM));
        return result;
    }
    // FFmpeg polls this while it reads, so a slow or stuck read is abandoned on cancellation.
    context->interrupt_callback.callback = interrupt;
    context->interrupt_callback.opaque = const_cast<std::function<bool()>*>(&isCancelled);
    // "file:" keeps FFmpeg from reading a protocol into a name that contains a colon.
    const std::string url = "file:" + path.string();
    int rc = avformat_open_input(&context, url.c_str(), nullptr, nullptr);
    if (rc < 0) {
        // avformat_open_input frees the context on failure.
        if (wasCancelled()) result.outcome = Outcome::cancelled;
        else result.failure = ffmpegErrorText(rc);
        return result;
    }
    struct Closer {
        AVFormatContext** context;
        ~Closer() { avformat_close_input(context); }
    } closer{&context};

    rc = avformat_find_stream_info(context, nullptr);
    if (wasCancelled()) {
        result.outcome = Outcome::cancelled;
        return result;
    }
    if (rc < 0) {
        result.failure = ffmpegErrorText(rc);
        return result;
    }
    const AVStream* stream = nullptr;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            stream = context->streams[i];
            break;
        }
    }
    if (stream == nullptr) {
        result.outcome = Outcome::noAudio;
        return result;
    }
    result.outcome = Outcome::ok;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && stream->time_base.den > 0)
        result.duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    else if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
        result.duration = static_cast<double>(context->duration) / AV_TIME_BASE;
    result.sampleRate = stream->codecpar->sample_rate;
    result.channels = stream->codecpar->ch_layout.nb_channels;
    result.estimatedBitRate = static_cast<double>(stream->codecpar->bit_rate);
    return result;
}

}  // namespace kova
