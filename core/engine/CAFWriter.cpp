/*
 * Writes float CAF files through a raw descriptor and reads back the layout of existing ones. The
 * constructor lays down a 68-byte header whose data size is -1, append() adds samples behind it
 * and counts only fully written calls, and close() cuts the file to that count before filling in
 * the size. inspectCAF() walks the chunks up to the audio data and takes the frame count from the
 * size field or, while that is still -1, from the file's length.
 */
#include "engine/CAFWriter.h"

#include "files/OutsideFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace kova {

namespace {

// Samples go to disk exactly as they lie in memory while the header declares them little-endian,
// so a big-endian host would need a byte swap in append().
static_assert(std::endian::native == std::endian::little, "take files are written as little-endian floats");

constexpr std::int64_t dataSizeOffset = 56;   // the data chunk's 64-bit size field
constexpr std::uint32_t formatIsFloat = 1;
constexpr std::uint32_t formatIsLittleEndian = 2;

void putBE(unsigned char* p, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        p[i] = static_cast<unsigned char>(v & 0xff);
        v >>= 8;
    }
}

std::uint64_t getBE(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// One write() may take only part of the data or be interrupted by a signal, so this loops until
// all of it is out. A result of 0 becomes EIO, since retrying it could spin forever.
int writeAll(int fd, const void* data, std::size_t size) noexcept {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

CAFWriter::CAFWriter(const std::filesystem::path& path, double sampleRate, int channels)
    : sampleRate_(sampleRate), channels_(channels) {
    // The negated comparison also turns away a NaN rate, which `sampleRate <= 0` would let
    // through.
    if (channels < 1 || !(sampleRate > 0)) throw std::system_error(EINVAL, std::generic_category(), path.string());
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), path.string());

    unsigned char h[headerBytes] = {};
    std::memcpy(h, "caff", 4);
    putBE(h + 4, 1, 2);                        // file version
    putBE(h + 6, 0, 2);                        // flags
    std::memcpy(h + 8, "desc", 4);
    putBE(h + 12, 32, 8);
    putBE(h + 20, std::bit_cast<std::uint64_t>(sampleRate), 8);
    std::memcpy(h + 28, "lpcm", 4);
    putBE(h + 32, formatIsFloat | formatIsLittleEndian, 4);
    putBE(h + 36, 4u * static_cast<unsigned>(channels), 4);  // bytes per packet
    putBE(h + 40, 1, 4);                       // frames per packet
    putBE(h + 44, static_cast<unsigned>(channels), 4);
    putBE(h + 48, 32, 4);                      // bits per channel
    std::memcpy(h + 52, "data", 4);
    putBE(h + 56, ~std::uint64_t{0}, 8);       // -1: the data runs to the end of the file
    putBE(h + 64, 0, 4);                       // edit count
    // A constructor that throws never gets its destructor run, so the descriptor has to be closed
    // here.
    if (int err = writeAll(fd_, h, sizeof h); err != 0) {
        ::close(fd_);
        fd_ = -1;
        throw std::system_error(err, std::generic_category(), path.string());
    }
}

CAFWriter::~CAFWriter() { (void)close(); }

int CAFWriter::append(const float* interleaved, std::int64_t frames) noexcept {
    if (fd_ < 0) return EBADF;
    if (frames <= 0) return 0;
    int err = writeAll(fd_, interleaved, static_cast<std::size_t>(frames) * 4u * static_cast<std::size_t>(channels_));
    if (err == 0) frames_ += frames;
    return err;
}

int CAFWriter::close() noexcept {
    if (fd_ < 0) return 0;
    // The file is sized from the counted frames: 1000 stereo frames make 8000 data bytes, a file
    // of 8068 and a size field of 8004.
    const std::int64_t dataBytes = frames_ * 4 * channels_;
    int err = 0;
    // A torn frame left by a failed append is cut off so the chunk holds whole frames.
    if (::ftruncate(fd_, headerBytes + dataBytes) != 0) err = errno;
    unsigned char size[8];
    putBE(size, static_cast<std::uint64_t>(dataBytes + 4), 8);  // the edit count belongs to the chunk
    // Skipped when the truncation failed, which leaves the size at -1 and the file still marked as
    // unfinished.
    if (err == 0 && ::pwrite(fd_, size, sizeof size, dataSizeOffset) != static_cast<ssize_t>(sizeof size)) err = errno ? errno : EIO;
    // The remaining steps run whatever failed before, so the descriptor is released, and the first
    // error is the one returned.
    if (::fsync(fd_) != 0 && err == 0) err = errno;
    if (::close(fd_) != 0 && err == 0) err = errno;
    // Makes a second close(), such as the destructor's, return 0 at once and a later append()
    // return EBADF.
    fd_ = -1;
    return err;
}

std::optional<CAFInfo> inspectCAF(const std::filesystem::path& path) {
    try {
        return inspectCAF(OutsideFile::open(path));
    } catch (const OutsideFileError&) {
        return std::nullopt;
    }
}

std::optional<CAFInfo> inspectCAF(const OutsideFile& file) {
    const auto fileSize = static_cast<std::int64_t>(file.size());
    unsigned char head[8];
    if (!file.readAt(0, head, 8) || std::memcmp(head, "caff", 4) != 0) return std::nullopt;

    CAFInfo info;
    std::int64_t bytesPerFrame = 0;
    bool haveDesc = false;
    std::int64_t offset = 8;
    while (offset + 12 <= fileSize) {
        unsigned char chunk[12];
        if (!file.readAt(static_cast<std::uint64_t>(offset), chunk, 12)) return std::nullopt;
        // Read as signed so that the all-ones placeholder compares equal to -1.
        const auto size = static_cast<std::int64_t>(getBE(chunk + 4, 8));
        if (std::memcmp(chunk, "desc", 4) == 0) {
            unsigned char d[32];
            // Offsets into d count from the chunk's body, which starts at byte 20 in files written
            // here; d + 12 is therefore the flags field the constructor puts at h + 32.
            if (size < 32 || !file.readAt(static_cast<std::uint64_t>(offset) + 12, d, 32)) return std::nullopt;
            if (std::memcmp(d + 8, "lpcm", 4) != 0) return std::nullopt;
            info.sampleRate = std::bit_cast<double>(getBE(d, 8));
            info.isFloat = (getBE(d + 12, 4) & formatIsFloat) != 0;
            info.littleEndian = (getBE(d + 12, 4) & formatIsLittleEndian) != 0;
            bytesPerFrame = static_cast<std::int64_t>(getBE(d + 16, 4));
            info.channels = static_cast<int>(getBE(d + 24, 4));
            info.bitsPerChannel = static_cast<int>(getBE(d + 28, 4));
            // Guards the divisions by bytesPerFrame below, and is why a data chunk ahead of a
            // usable desc chunk is refused.
            haveDesc = bytesPerFrame > 0 && info.channels > 0;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveDesc) return std::nullopt;
            // Skips the 12-byte chunk header and the 4-byte edit count; in files written here that
            // is 52 + 16 = 68.
            const std::int64_t dataStart = offset + 12 + 4;
            info.bytesPerFrame = bytesPerFrame;
            info.dataOffset = dataStart;
            const std::int64_t present = std::max<std::int64_t>(fileSize - dataStart, 0);
            if (size == -1) {
                info.finished = false;
                // Integer division drops a torn last frame: 8003 bytes at 8 per frame give 1000
                // frames.
                info.frames = present / bytesPerFrame;
            } else {
                info.finished = true;
                // The size includes the edit count, hence the 4 taken off. Capping at the bytes
                // present keeps a file shortened after closing from reporting frames it no longer
                // has.
                info.frames = std::min(std::max<std::int64_t>(size - 4, 0), present) / bytesPerFrame;
            }
            return info;
        }
        // A negative size would send the walk backwards; -1 has a meaning only for the data chunk,
        // handled above.
        if (size < 0) return std::nullopt;
        offset += 12 + size;
    }
    return std::nullopt;
}

}  // namespace kova
