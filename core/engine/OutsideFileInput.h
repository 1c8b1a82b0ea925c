#pragma once

#include <cstdint>
#include <functional>
#include <limits>

#include "files/OutsideFile.h"

struct AVFormatContext;
struct AVIOContext;

namespace kova {

// FFmpeg's way into an OutsideFile: it reads and seeks through the file's descriptor, from
// `base` on, and never opens anything by name, so the bytes it demuxes are those of the regular
// file that was checked, and no demuxer can open a FIFO, a device or another file beside it.
//
// Every read FFmpeg makes first asks `stop` (also installed as the context's interrupt
// callback, which FFmpeg asks between its own steps): once it answers true, reads fail and the
// open, the stream detection or the decode in progress ends there. FFmpeg polls nothing
// between the reads of its own buffer, so a bound on how much it may read while it looks for
// the audio stream is kept here too.
//
// Design: used on the one thread that reads through the context it is attached to, and must
// outlive that context. Several inputs may share one OutsideFile (each keeps its own position).
class OutsideFileInput {
public:
    using Stop = std::function<bool()>;

    OutsideFileInput(const OutsideFile& file, std::int64_t base, Stop stop);
    ~OutsideFileInput();
    OutsideFileInput(const OutsideFileInput&) = delete;
    OutsideFileInput& operator=(const OutsideFileInput&) = delete;

    // Makes `context` read through this input. Before avformat_open_input; false when no buffer
    // could be had.
    bool attach(AVFormatContext& context);

    // Reads fail once `bytes` have been read through this input (bounded() then says so), until
    // lift().
    void bound(std::int64_t bytes) { limit_ = bytes; }
    void lift() { limit_ = std::numeric_limits<std::int64_t>::max(); }

    // Whether `stop` ended a read or answered true to FFmpeg.
    bool stopped() const noexcept { return stopped_; }
    // Whether the bound refused a read.
    bool bounded() const noexcept { return bounded_; }

private:
    static int read(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence);
    static int interrupt(void* opaque);
    bool askStop();

    const OutsideFile& file_;
    std::int64_t base_;
    std::int64_t size_;  // from base
    std::int64_t position_ = 0;
    std::int64_t read_ = 0;
    std::int64_t limit_ = std::numeric_limits<std::int64_t>::max();
    Stop stop_;
    bool stopped_ = false;
    bool bounded_ = false;
    AVIOContext* io_ = nullptr;
};

}  // namespace kova
