#include "media/AudioProbe.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mem.h>
}

#include "engine/AudioFileReader.h"
#include "engine/AudioSearchBound.h"
#include "engine/OutsideFileInput.h"
#include "files/OutsideFile.h"

namespace kova {

namespace {

// Every audio decoder FFmpeg has, as a decoder allow-list: stream detection then never decodes
// an attached picture, whose stated size alone can cost gigabytes. Artwork is read by the tag
// reader and thumbnailed on our own capped path.
const std::string& audioDecoders() {
    static const std::string list = [] {
        std::string names;
        void* state = nullptr;
        while (const AVCodec* codec = av_codec_iterate(&state)) {
            if (codec->type != AVMEDIA_TYPE_AUDIO || !av_codec_is_decoder(codec)) continue;
            if (!names.empty()) names += ',';
            names += codec->name;
        }
        return names;
    }();
    return list;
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
    // Opened without waiting and refused unless it is a regular file: a FIFO put at the path
    // since the file was chosen would hold the import for good.
    std::optional<OutsideFile> file;
    try {
        file.emplace(OutsideFile::open(path));
    } catch (const OutsideFileError& error) {
        result.failure = error.what();
        return result;
    }
    // Past the leading ID3v2 tags: the demuxers parse such a tag into a dictionary with a linear
    // search per frame (quadratic in the frame count), and it holds nothing the probe needs: the
    // tags come from the tag reader. FFmpeg polls `isCancelled` through the input, so a slow
    // read is abandoned on cancellation.
    OutsideFileInput input(*file, leadingID3Bytes(file->descriptor(), static_cast<std::int64_t>(file->size())),
                           isCancelled);
    input.bound(audioSearchBytes);
    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr || !input.attach(*context)) {
        avformat_free_context(context);
        result.failure = ffmpegErrorText(AVERROR(ENOMEM));
        return result;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "codec_whitelist", audioDecoders().c_str(), 0);
    // The name only lends its extension to format detection; the bytes come from `input`.
    int rc = avformat_open_input(&context, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) {
        // avformat_open_input frees the context on failure.
        if (wasCancelled()) result.outcome = Outcome::cancelled;
        else result.failure = input.bounded() ? audioSearchFailure() : ffmpegErrorText(rc);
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
    if (input.bounded()) {
        result.failure = audioSearchFailure();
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
