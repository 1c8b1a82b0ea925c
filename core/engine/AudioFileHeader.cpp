/*
 * Reads just enough of a WAV, AIFF or CAF file to tell its sample rate, the frames it states, the
 * frames really present and whether its bit depth can be decoded. The first 12 bytes choose a
 * walker, which hops from chunk to chunk through a Reader until it reaches the audio data. The
 * format chunk has to come before the audio chunk, because its frame size turns the audio's byte
 * counts into frames. A walk that stops early returns what it has learnt so far, with the other
 * fields at their defaults.
 */
#include "engine/AudioFileHeader.h"

#include "files/OutsideFile.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace kova {

namespace {

// The top byte is widened to unsigned before its shift by 24; as a plain int, a byte of 0x80 or
// more would reach the sign bit.
std::uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t be32(const unsigned char* p) { return (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
std::uint64_t be64(const unsigned char* p) { return (std::uint64_t(be32(p)) << 32) | be32(p + 4); }

// AIFF states its rate as an 80-bit IEEE extended number.
double extended80(const unsigned char* p) {
    const int exponent = be16(p) & 0x7FFF;
    const std::uint64_t mantissa = be64(p + 2);
    // The all-ones exponent marks infinity or not-a-number. The result is not zero, so
    // AudioFileReader still puts it through its sample rate check.
    if (exponent == 0x7FFF) return HUGE_VAL;
    // The mantissa carries its leading 1 explicitly in bit 63, hence the extra 63. For 48000 the
    // exponent is 16398 and the mantissa 48000 * 2^48, so the shift is 16398 - 16383 - 63 = -48
    // and the value 48000.
    const double v = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return (p[0] & 0x80) ? -v : v;
}

// The file read from a position that moves on with each read, as the chunk walks below want.
class Reader {
public:
    // Holds a reference, so the file has to outlive the reader.
    explicit Reader(const OutsideFile& file) : file_(file) {}
    bool seekg(std::int64_t offset) {
        at_ = offset;
        return offset >= 0;
    }
    bool read(char* out, std::size_t count) {
        if (!file_.readAt(static_cast<std::uint64_t>(at_), out, count)) return false;
        // Moves on only after a successful read; a failed one leaves the position unchanged.
        at_ += static_cast<std::int64_t>(count);
        return true;
    }

private:
    const OutsideFile& file_;
    std::int64_t at_ = 0;
};

// 64 bits is left out here because it is valid only in some cases; the WAV and CAF walkers admit
// it themselves.
bool wholeBytes(int bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

std::string bitsText(const char* container, int bits) {
    return std::string("the ") + container + " file declares " + std::to_string(bits) +
           " bits per sample, which cannot be decoded";
}

AudioFileHeader inspectWAV(Reader& f, std::int64_t fileSize) {
    AudioFileHeader h;
    std::uint16_t tag = 0, channels = 0, blockAlign = 0, bits = 0;
    unsigned char c[8];
    std::int64_t offset = 12;
    // Visits at most 64 chunks, so a damaged file full of tiny or empty chunks cannot keep the
    // walk going for long. It also ends when no further chunk header can be read.
    for (int guard = 0; guard < 64 && f.seekg(offset) && f.read(reinterpret_cast<char*>(c), 8); ++guard) {
        const std::uint32_t size = le32(c + 4);
        if (std::memcmp(c, "fmt ", 4) == 0 && size >= 16) {
            unsigned char fmt[40] = {};
            if (!f.read(reinterpret_cast<char*>(fmt), std::min<std::uint32_t>(size, 40))) return h;
            tag = le16(fmt);
            channels = le16(fmt + 2);
            h.sampleRate = le32(fmt + 4);
            blockAlign = le16(fmt + 12);
            bits = le16(fmt + 14);
            // WAVE_FORMAT_EXTENSIBLE names the real format in its sub-format's first two bytes.
            if (tag == 0xFFFE && size >= 40) tag = le16(fmt + 24);
        } else if (std::memcmp(c, "data", 4) == 0) {
            // If no format chunk came first, tag is still 0 and the walk returns without any
            // lengths.
            const bool integer = tag == 1, floating = tag == 3;
            if (!integer && !floating) return h;  // a compressed codec inside WAV: FFmpeg knows best
            if ((integer && !wholeBytes(bits)) || (floating && bits != 32 && bits != 64)) {
                h.unsupported = bitsText("WAV", bits);
            } else if (channels == 0 || blockAlign != channels * (bits / 8)) {
                h.unsupported = "the WAV file's frame size does not match its channels and bit depth";
            }
            // 0 and 0xFFFFFFFF are what writers leave while streaming: the length is unknown.
            if (blockAlign == 0 || size == 0 || size == 0xFFFFFFFFu) return h;
            // The audio starts after the 8-byte chunk header; a start beyond the end of the file
            // counts as nothing present.
            const std::int64_t present = std::max<std::int64_t>(fileSize - (offset + 8), 0);
            h.statedFrames = std::int64_t(size / blockAlign);
            // Partial frames are dropped. With 6-byte frames (stereo, 24-bit), a stated size of
            // 600 and 450 bytes present give 100 stated and 75 held frames, which truncated()
            // reports as cut off.
            h.heldFrames = std::min<std::int64_t>(size, present) / blockAlign;
            return h;
        }
        // Chunks are padded to an even length and the pad byte is not in the size: a size of 5
        // moves the offset by 8 + 5 + 1 = 14.
        offset += 8 + std::int64_t(size) + (size & 1);
    }
    return h;
}

AudioFileHeader inspectAIFF(Reader& f, std::int64_t fileSize, bool compressedForm) {
    AudioFileHeader h;
    int bytesPerFrame = 0;
    unsigned char c[8];
    std::int64_t offset = 12;
    for (int guard = 0; guard < 64 && f.seekg(offset) && f.read(reinterpret_cast<char*>(c), 8); ++guard) {
        const std::uint32_t size = be32(c + 4);
        if (std::memcmp(c, "COMM", 4) == 0 && size >= 18) {
            unsigned char comm[18];
            if (!f.read(reinterpret_cast<char*>(comm), 18)) return h;
            const int channels = be16(comm);
            const int bits = be16(comm + 6);
            h.statedFrames = be32(comm + 2);
            h.sampleRate = extended80(comm + 8);
            // AIFF-C names its codec after the rate; its bit depth belongs to that codec.
            if (!compressedForm && (bits < 1 || bits > 32)) {
                h.unsupported = bitsText("AIFF", bits);
            } else if (!compressedForm && channels > 0) {
                // Sample sizes round up to whole bytes: 12 bits take 2 bytes, so a stereo frame
                // takes 4. For AIFF-C this stays 0, which leaves heldFrames unknown.
                bytesPerFrame = channels * ((bits + 7) / 8);
            }
            // A count of zero is treated as not stated, like a WAV size of 0.
            if (h.statedFrames == 0) h.statedFrames = -1;
        } else if (std::memcmp(c, "SSND", 4) == 0 && size >= 8) {
            unsigned char ssnd[4];
            if (!f.read(reinterpret_cast<char*>(ssnd), 4)) return h;
            if (bytesPerFrame > 0) {
                // The chunk header and the offset and block size fields take 8 bytes each, and the
                // offset field then says how many more bytes to skip before the first sample. Of
                // these, the chunk's size includes the last two, so stated subtracts 8 and the
                // offset.
                const std::int64_t start = offset + 16 + be32(ssnd);
                const std::int64_t stated = std::int64_t(size) - 8 - be32(ssnd);
                const std::int64_t present = std::max<std::int64_t>(fileSize - start, 0);
                // An offset larger than the chunk makes stated negative; the outer max turns that
                // into zero frames.
                h.heldFrames = std::max<std::int64_t>(std::min(stated, present), 0) / bytesPerFrame;
            }
            return h;
        }
        offset += 8 + std::int64_t(size) + (size & 1);
    }
    return h;
}

AudioFileHeader inspectCAFHeader(Reader& f, std::int64_t fileSize) {
    AudioFileHeader h;
    std::uint32_t bytesPerPacket = 0, framesPerPacket = 0;
    unsigned char chunk[12];  // type, then a signed 64-bit big-endian size
    // The CAF file header is 8 bytes long, so the walk starts inside the 12 bytes already read by
    // inspectAudioHeader.
    std::int64_t offset = 8;
    for (int guard = 0; guard < 64 && f.seekg(offset) && f.read(reinterpret_cast<char*>(chunk), 12); ++guard) {
        const std::uint64_t chunkSize = be64(chunk + 4);
        if (std::memcmp(chunk, "desc", 4) == 0 && chunkSize >= 32) {
            unsigned char d[32];
            if (!f.read(reinterpret_cast<char*>(d), 32)) return h;
            // CAF stores its rate as a big-endian 64-bit double, so the assembled bits are
            // reinterpreted, not converted.
            h.sampleRate = std::bit_cast<double>(be64(d));
            const bool pcm = std::memcmp(d + 8, "lpcm", 4) == 0;
            bytesPerPacket = be32(d + 16);
            framesPerPacket = be32(d + 20);
            const int bits = static_cast<int>(be32(d + 28));
            if (pcm && !wholeBytes(bits) && bits != 64) h.unsupported = bitsText("CAF", bits);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // -1 means "up to the end of the file" (a take cut off while recording); the first
            // 4 bytes are the edit count.
            if (bytesPerPacket == 0 || framesPerPacket == 0 || chunkSize == ~std::uint64_t(0) || chunkSize < 4)
                return h;
            const std::int64_t present = std::max<std::int64_t>(fileSize - (offset + 12 + 4), 0);
            const auto stated = static_cast<std::int64_t>(std::min<std::uint64_t>(chunkSize - 4, std::uint64_t(1) << 62));
            // Dividing first counts whole packets only: 604 bytes less the edit count are 600, and
            // at 6 bytes and 1 frame per packet that makes 100 frames.
            h.statedFrames = stated / bytesPerPacket * framesPerPacket;
            h.heldFrames = std::min(stated, present) / bytesPerPacket * framesPerPacket;
            return h;
        } else if (chunkSize > (std::uint64_t(1) << 40)) {
            return h;
        }
        // Unlike WAV and AIFF, CAF chunks have no pad byte after an odd size.
        offset += 12 + static_cast<std::int64_t>(chunkSize);
    }
    return h;
}

}  // namespace

std::optional<AudioFileHeader> inspectAudioHeader(const OutsideFile& file) {
    Reader f(file);
    unsigned char h[12];
    if (!f.read(reinterpret_cast<char*>(h), 12)) return std::nullopt;
    const auto fileSize = static_cast<std::int64_t>(file.size());
    if (std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0) return inspectWAV(f, fileSize);
    if (std::memcmp(h, "FORM", 4) == 0 && std::memcmp(h + 8, "AIFF", 4) == 0) return inspectAIFF(f, fileSize, false);
    if (std::memcmp(h, "FORM", 4) == 0 && std::memcmp(h + 8, "AIFC", 4) == 0) return inspectAIFF(f, fileSize, true);
    if (std::memcmp(h, "caff", 4) == 0) return inspectCAFHeader(f, fileSize);
    return std::nullopt;
}

std::optional<AudioFileHeader> inspectAudioHeader(const std::filesystem::path& path) {
    try {
        // The temporary file lives until the call returns, long enough for the Reader that refers
        // to it.
        return inspectAudioHeader(OutsideFile::open(path));
    } catch (const OutsideFileError&) {
        return std::nullopt;
    }
}

std::string truncationDetail(double decodedSeconds, double statedSeconds) {
    auto whole = [](double s) {
        char buffer[32];
        // Rounds down, so a file is not said to run longer than it does: 59.9 of 120.5 seconds
        // reads "59 seconds of 120".
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(std::floor(s)));
        return std::string(buffer);
    };
    std::string detail = "the file is truncated or damaged: it ends after " + whole(decodedSeconds) + " seconds";
    if (statedSeconds > 0) detail += " of " + whole(statedSeconds);
    return detail;
}

}  // namespace kova
