/*
 * Feeds FFmpeg's demuxer from an already opened file through a custom AVIOContext. attach()
 * installs the read, seek and interrupt callbacks, and each gets this object back as its opaque
 * pointer. read() and seek() share one position counted from base_; before touching the file,
 * read() checks the stop request, then the end, then the read budget.
 */
#include "engine/OutsideFileInput.h"

#include <algorithm>
#include <cerrno>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace kova {

namespace {

constexpr int bufferBytes = 64 * 1024;

// A demuxer that would open a second file (a reference in a movie, a playlist entry) is told
// there is none: a track's bytes come from its own checked file alone.
int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

}  // namespace

// The base is clamped into the file, so size_ cannot be negative: for a file of 1000 bytes, a base
// of 1500 becomes 1000, size_ is 0 and a read meets the end of file.
OutsideFileInput::OutsideFileInput(const OutsideFile& file, std::int64_t base, Stop stop)
    : file_(file),
      base_(std::clamp<std::int64_t>(base, 0, static_cast<std::int64_t>(file.size()))),
      size_(static_cast<std::int64_t>(file.size()) - base_),
      stop_(std::move(stop)) {}

OutsideFileInput::~OutsideFileInput() {
    if (io_ == nullptr) return;
    // The buffer is freed through io_, because FFmpeg may have swapped the one given to it for
    // another; avio_context_free releases just the context.
    av_freep(&io_->buffer);
    avio_context_free(&io_);
}

bool OutsideFileInput::attach(AVFormatContext& context) {
    if (io_ == nullptr) {
        auto* buffer = static_cast<unsigned char*>(av_malloc(bufferBytes));
        if (buffer == nullptr) return false;
        io_ = avio_alloc_context(buffer, bufferBytes, 0, this, &OutsideFileInput::read, nullptr,
                                 &OutsideFileInput::seek);
        if (io_ == nullptr) {
            // No context took the buffer over, so it still belongs to this call.
            av_free(buffer);
            return false;
        }
    }
    context.pb = io_;
    context.flags |= AVFMT_FLAG_CUSTOM_IO;
    context.io_open = &refuseOpen;
    context.interrupt_callback.callback = &OutsideFileInput::interrupt;
    context.interrupt_callback.opaque = this;
    return true;
}

bool OutsideFileInput::askStop() {
    // The answer is latched: after one true, stop_ is not called again. An empty stop_ counts as
    // no request.
    if (!stopped_ && stop_ && stop_()) stopped_ = true;
    return stopped_;
}

int OutsideFileInput::interrupt(void* opaque) { return static_cast<OutsideFileInput*>(opaque)->askStop() ? 1 : 0; }

int OutsideFileInput::read(void* opaque, std::uint8_t* buffer, int size) {
    auto* in = static_cast<OutsideFileInput*>(opaque);
    if (in->askStop()) return AVERROR_EXIT;
    if (in->position_ >= in->size_) return AVERROR_EOF;
    if (in->read_ >= in->limit_) {
        in->bounded_ = true;
        return AVERROR_EXIT;
    }
    const auto wanted = static_cast<std::size_t>(
        std::min({std::int64_t{size}, in->size_ - in->position_, in->limit_ - in->read_}));
    const long got = in->file_.readSomeAt(static_cast<std::uint64_t>(in->base_ + in->position_), buffer, wanted);
    if (got < 0) return AVERROR(errno);
    if (got == 0) return AVERROR_EOF;  // the file was cut short since it was opened
    in->position_ += got;
    in->read_ += got;
    return static_cast<int>(got);
}

std::int64_t OutsideFileInput::seek(void* opaque, std::int64_t offset, int whence) {
    auto* in = static_cast<OutsideFileInput*>(opaque);
    std::int64_t target = 0;
    // AVSEEK_FORCE is a flag mixed into whence, so it is masked off before the cases are compared.
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return in->size_;
        case SEEK_SET: target = offset; break;
        case SEEK_CUR: target = in->position_ + offset; break;
        case SEEK_END: target = in->size_ + offset; break;
        default: return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    // A target past the end is accepted; the next read then reports end of file.
    in->position_ = target;
    return target;
}

}  // namespace kova
