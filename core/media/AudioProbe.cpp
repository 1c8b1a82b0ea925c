#include "media/AudioProbe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mem.h>
}

#include "engine/AudioFileReader.h"
#include "engine/AudioSearchBound.h"

namespace kova {

namespace {

int interrupt(void* opaque) {
    const auto* isCancelled = static_cast<const std::function<bool()>*>(opaque);
    return (*isCancelled && (*isCancelled)()) ? 1 : 0;
}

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

// The file seen from `base` on, for FFmpeg's reads and seeks. The probe reads at most
// audioSearchBytes through it: FFmpeg does not poll the interrupt callback between the reads of
// its own buffer, so the bound is kept here.
struct Window {
    int fd = -1;
    std::int64_t base = 0;
    std::int64_t size = 0;  // from base
    std::int64_t position = 0;
    std::int64_t read = 0;
    bool bounded = false;   // a read was refused at the bound
};

int readWindow(void* opaque, std::uint8_t* buffer, int size) {
    auto* window = static_cast<Window*>(opaque);
    if (window->position >= window->size) return AVERROR_EOF;
    if (window->read >= audioSearchBytes) {
        window->bounded = true;
        return AVERROR_EXIT;
    }
    const auto wanted = static_cast<std::size_t>(
        std::min({std::int64_t{size}, window->size - window->position, audioSearchBytes - window->read}));
    for (;;) {
        const ssize_t got = ::pread(window->fd, buffer, wanted, window->base + window->position);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return AVERROR(errno);
        if (got == 0) return AVERROR_EOF;
        window->position += got;
        window->read += got;
        return static_cast<int>(got);
    }
}

std::int64_t seekWindow(void* opaque, std::int64_t offset, int whence) {
    auto* window = static_cast<Window*>(opaque);
    std::int64_t target = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return window->size;
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = window->position + offset; break;
    case SEEK_END: target = window->size + offset; break;
    default: return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    window->position = target;
    return target;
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        result.failure = ffmpegErrorText(AVERROR(errno));
        return result;
    }
    struct FileCloser {
        int fd;
        ~FileCloser() { ::close(fd); }
    } fileCloser{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        result.failure = ffmpegErrorText(AVERROR(EINVAL));
        return result;
    }
    Window window;
    window.fd = fd;
    // Past the leading ID3v2 tags: the demuxers parse such a tag into a dictionary with a linear
    // search per frame (quadratic in the frame count), and it holds nothing the probe needs: the
    // tags come from the tag reader.
    window.base = leadingID3Bytes(fd, static_cast<std::int64_t>(info.st_size));
    window.size = static_cast<std::int64_t>(info.st_size) - window.base;

    constexpr int bufferSize = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    AVIOContext* io = buffer ? avio_alloc_context(buffer, bufferSize, 0, &window, readWindow, nullptr, seekWindow)
                             : nullptr;
    if (io == nullptr) av_free(buffer);
    struct IOFreer {
        AVIOContext** io;
        ~IOFreer() {
            if (*io == nullptr) return;
            av_freep(&(*io)->buffer);
            avio_context_free(io);
        }
    } ioFreer{&io};
    AVFormatContext* context = io ? avformat_alloc_context() : nullptr;
    if (context == nullptr) {
        result.failure = ffmpegErrorText(AVERROR(ENOMEM));
        return result;
    }
    context->pb = io;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    // FFmpeg polls this while it reads, so a slow or stuck read is abandoned on cancellation.
    context->interrupt_callback.callback = interrupt;
    context->interrupt_callback.opaque = const_cast<std::function<bool()>*>(&isCancelled);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "codec_whitelist", audioDecoders().c_str(), 0);
    // The name only lends its extension to format detection; the bytes come from `io`.
    int rc = avformat_open_input(&context, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) {
        // avformat_open_input frees the context on failure.
        if (wasCancelled()) result.outcome = Outcome::cancelled;
        else result.failure = window.bounded ? audioSearchFailure() : ffmpegErrorText(rc);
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
    if (window.bounded) {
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
