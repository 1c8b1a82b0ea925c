/*
 * Pulls the genre frames out of an ID3v2 tag by walking its bytes directly. The format name
 * decides where the tag starts: at offset 0, or inside a chunk found by stepping through the RIFF
 * or FORM container. The tag body is then loaded into memory in one read, cleared of
 * unsynchronisation where the version applies it to the whole tag, and stepped through frame by
 * frame. Damage ends the walk early, and the genres gathered up to that point are kept.
 */
#include "media/RawID3Genres.h"

#include "files/OutsideFile.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include <taglib/tbytevector.h>
#include <taglib/tstring.h>

namespace kova {

namespace {

using Bytes = std::vector<std::uint8_t>;
// A syncsafe size can state almost 256 MiB, so this limit does take effect: a tag stating more
// gives no genres.
constexpr std::uint32_t kMaxTagBytes = 64u * 1024 * 1024;

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}
std::uint32_t le32(const std::uint8_t* p) {
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) |
           std::uint32_t{p[0]};
}
// Seven bits of each byte count: 00 00 02 01 gives 2 * 128 + 1 = 257, where bigEndian32 would give
// 513.
std::uint32_t syncsafe32(const std::uint8_t* p) {
    return (std::uint32_t{p[0] & 0x7Fu} << 21) | (std::uint32_t{p[1] & 0x7Fu} << 14) |
           (std::uint32_t{p[2] & 0x7Fu} << 7) | std::uint32_t{p[3] & 0x7Fu};
}

bool readAt(const OutsideFile& in, std::uint64_t offset, std::uint8_t* out, std::size_t n) {
    return in.readAt(offset, out, n);
}

// The offset of the ID3v2 tag inside a RIFF (little-endian sizes) or FORM (big-endian) file.
std::optional<std::uint64_t> chunkedTagOffset(const OutsideFile& in, bool bigEndian) {
    std::uint8_t header[12];
    if (!readAt(in, 0, header, 12)) return std::nullopt;
    std::uint64_t offset = 12;
    // The count bounds the walk through a file made of a great many tiny chunks. Usually a header
    // read past the end of the file stops it sooner.
    for (int chunks = 0; chunks < 10000; ++chunks) {
        std::uint8_t chunk[8];
        if (!readAt(in, offset, chunk, 8)) return std::nullopt;
        const std::string_view id(reinterpret_cast<const char*>(chunk), 4);
        const std::uint32_t size = bigEndian ? bigEndian32(chunk + 4) : le32(chunk + 4);
        if (id == "id3 " || id == "ID3 ") return offset + 8;
        // Chunk bodies are padded to an even length, so a size of 5 moves on by 8 + 5 + 1 = 14.
        // The sum is 64-bit because 32-bit sizes added together could wrap and send the walk
        // backwards.
        offset += 8 + std::uint64_t{size} + (size & 1u);
    }
    return std::nullopt;
}

// Reverses ID3v2 unsynchronisation: every 0xFF 0x00 pair loses its 0x00.
Bytes resynchronised(const std::uint8_t* data, std::size_t size) {
    Bytes out;
    out.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(data[i]);
        // One zero is dropped per pair, so FF 00 00 becomes FF 00. An FF in the last position is
        // kept as it is.
        if (data[i] == 0xFF && i + 1 < size && data[i + 1] == 0x00) ++i;
    }
    return out;
}

// The first text of a text frame's body (encoding byte, then text).
std::optional<std::string> firstText(const std::uint8_t* body, std::size_t size) {
    if (size < 1) return std::nullopt;
    const std::uint8_t encoding = body[0];
    const std::uint8_t* text = body + 1;
    std::size_t length = size - 1;
    const bool wide = encoding == 1 || encoding == 2;
    std::size_t end = 0;
    if (wide) {
        while (end + 1 < length && !(text[end] == 0 && text[end + 1] == 0)) end += 2;
        // Without a terminator the text runs to the end of the body, less an odd last byte: a
        // length of 5 gives 4.
        if (end + 1 >= length) end = length - (length % 2);
    } else {
        while (end < length && text[end] != 0) ++end;
    }
    const TagLib::ByteVector bytes(reinterpret_cast<const char*>(text), static_cast<unsigned>(end));
    TagLib::String::Type type = TagLib::String::Latin1;
    switch (encoding) {
    case 0: type = TagLib::String::Latin1; break;
    case 1: type = TagLib::String::UTF16; break;
    case 2: type = TagLib::String::UTF16BE; break;
    case 3: type = TagLib::String::UTF8; break;
    default: return std::nullopt;
    }
    return TagLib::String(bytes, type).to8Bit(true);
}

std::vector<std::optional<std::string>> genresOfTag(const OutsideFile& in, std::uint64_t offset) {
    std::vector<std::optional<std::string>> genres;
    std::uint8_t header[10];
    if (!readAt(in, offset, header, 10)) return genres;
    if (header[0] != 'I' || header[1] != 'D' || header[2] != '3') return genres;
    const int major = header[3];
    const std::uint8_t flags = header[5];
    const std::uint32_t size = syncsafe32(header + 6);
    if (major < 2 || major > 4 || size > kMaxTagBytes) return genres;
    // A stated size beyond the file's end is cut to what the file holds, never allocated.
    const std::uint64_t fileSize = in.size();
    // This has to come before the unsigned subtraction below, which would wrap for a shorter file.
    if (fileSize < offset + 10) return genres;
    Bytes tag(static_cast<std::size_t>(std::min<std::uint64_t>(size, fileSize - offset - 10)));
    if (!readAt(in, offset + 10, tag.data(), tag.size())) return genres;
    // Up to version 2.3 unsynchronisation covers the whole tag, so it is reversed before any
    // offset is taken. In 2.4 it is handled per frame further down.
    if ((flags & 0x80) && major <= 3) tag = resynchronised(tag.data(), tag.size());

    std::size_t at = 0;
    if ((flags & 0x40) && major >= 3 && tag.size() >= 4) {
        // The 2.3 size leaves out its own four bytes, while the 2.4 size includes them. A stated 6
        // therefore puts the first frame at 10 in 2.3 and at 6 in 2.4.
        at = major == 3 ? 4 + std::size_t{bigEndian32(tag.data())} : std::size_t{syncsafe32(tag.data())};
    }
    const std::size_t idLength = major == 2 ? 3 : 4;
    const std::size_t headerLength = major == 2 ? 6 : 10;
    while (at + headerLength <= tag.size()) {
        const std::uint8_t* frame = tag.data() + at;
        if (frame[0] == 0) break;  // padding
        std::size_t frameSize = 0;
        if (major == 2) frameSize = (std::size_t{frame[3]} << 16) | (std::size_t{frame[4]} << 8) | frame[5];
        else if (major == 3) frameSize = bigEndian32(frame + 4);
        else frameSize = syncsafe32(frame + 4);
        // The loop condition keeps this subtraction from wrapping. With a 100-byte tag and a
        // ten-byte frame header at 80, the body may take at most 10 bytes.
        if (frameSize > tag.size() - at - headerLength) break;
        const std::string_view id(reinterpret_cast<const char*>(frame), idLength);
        if (id == "TCON" || id == "TCO") {
            const std::uint8_t* body = frame + headerLength;
            std::size_t bodySize = frameSize;
            // Lives outside the flag handling because the body pointer may refer to it until the
            // text has been extracted.
            Bytes decoded;
            bool readable = true;
            if (major == 3) {
                const std::uint8_t formatFlags = frame[9];
                if (formatFlags & 0xC0) readable = false;  // compressed or encrypted
                if (formatFlags & 0x20) {                  // grouping identity byte
                    if (bodySize < 1) readable = false;
                    else ++body, --bodySize;
                }
            } else if (major == 4) {
                // The extra fields sit before the text in this order, grouping byte and then data
                // length. Both are stripped first, so that only the text that follows has its
                // unsynchronisation reversed.
                const std::uint8_t formatFlags = frame[9];
                if (formatFlags & 0x0C) readable = false;  // compressed or encrypted
                if (readable && (formatFlags & 0x40)) {    // grouping identity byte
                    if (bodySize < 1) readable = false;
                    else ++body, --bodySize;
                }
                if (readable && (formatFlags & 0x01)) {    // data length indicator
                    if (bodySize < 4) readable = false;
                    else body += 4, bodySize -= 4;
                }
                if (readable && (formatFlags & 0x02)) {
                    decoded = resynchronised(body, bodySize);
                    body = decoded.data();
                    bodySize = decoded.size();
                }
            }
            // An unreadable frame still takes a slot, because appendID3 pairs these entries with
            // TagLib's genre frames by position.
            genres.push_back(readable ? firstText(body, bodySize) : std::nullopt);
        }
        at += headerLength + frameSize;
    }
    return genres;
}

}  // namespace

std::vector<std::optional<std::string>> rawID3Genres(const OutsideFile& in, const std::string& format) {
    std::optional<std::uint64_t> offset;
    if (format == "mp3") offset = 0;
    else if (format == "wav") offset = chunkedTagOffset(in, false);
    else if (format == "aif" || format == "aiff") offset = chunkedTagOffset(in, true);
    // An unlisted format and a container without an ID3 chunk end the same way, with an empty
    // list.
    if (!offset) return {};
    return genresOfTag(in, *offset);
}

}  // namespace kova
