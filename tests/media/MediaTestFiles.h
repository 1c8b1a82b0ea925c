/*
 * Makes small audio files on disk and then alters them in place: writeAudio encodes a tone, the
 * tag helpers reopen the finished file through TagLib, and the byte helpers read, patch and
 * rewrite it whole. The audio has to be written first, since tagging and patching work on a file
 * that is already there. Both throw when they fail, so a test stops at its setup instead of
 * checking an unprepared file. Pictures stay in memory as JPEG bytes, which serve as covers and
 * can be measured or sampled afterwards. The stb code is compiled as static functions, so several
 * test sources can include this header and still link together.
 */
#pragma once

// Real audio files for the media tests: encoded with the engine's writers, tagged with TagLib.

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
#include <stb_image.h>
#include <stb_image_write.h>

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/AudioFileFormat.h"
#include "engine/AudioFileWriter.h"
#include "engine/CAFWriter.h"

namespace kova::test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// m4a and aac share their codec settings and differ in the container: MP4 against a bare ADTS
// stream.
enum class AudioKind { mp3, m4a, flac, wav, aiff, caf, aac };

// Settings for AudioFileWriter. The caf case falls out of the switch to default settings, because
// writeAudio handles that kind with CAFWriter before it would call here.
inline EncoderSettings encoderFor(AudioKind kind) {
    switch (kind) {
    case AudioKind::mp3: {
        EncoderSettings s;
        s.container = "mp3";
        s.codec = "libmp3lame";
        s.sampleRate = 44100;
        // A test expects exactly this bit rate back from the MP3, so the two numbers change
        // together.
        s.bitRate = 128000;
        return s;
    }
    case AudioKind::m4a: return settings(AudioFileFormat::m4aAAC, 44100);
    case AudioKind::flac: return settings(AudioFileFormat::flac, 44100);
    case AudioKind::wav: return settings(AudioFileFormat::wav16, 44100);
    case AudioKind::aiff: return settings(AudioFileFormat::aiff16, 44100);
    case AudioKind::aac: {
        EncoderSettings s = settings(AudioFileFormat::m4aAAC, 44100);
        s.container = "adts";
        return s;
    }
    case AudioKind::caf: break;
    }
    return {};
}

// `seconds` of a quiet stereo tone at 44.1 kHz.
inline void writeAudio(const fs::path& path, AudioKind kind, double seconds = 0.5) {
    // The fraction of a frame is cut off; the default 0.5 s gives 22050 frames.
    const auto frames = static_cast<std::int64_t>(seconds * 44100);
    std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        // The phase is worked out in double and narrowed last, so it stays accurate in long files.
        // One period is about 100 samples (44100 / 440).
        left[i] = 0.2f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 44100.0));
        right[i] = left[i];
    }
    if (kind == AudioKind::caf) {
        CAFWriter writer(path, 44100, 2);
        // CAFWriter takes both channels in one buffer: frame i sits at 2i and 2i + 1. The count
        // passed to append is still in frames, half the number of floats.
        std::vector<float> interleaved(left.size() * 2);
        for (std::size_t i = 0; i < left.size(); ++i) interleaved[2 * i] = interleaved[2 * i + 1] = left[i];
        writer.append(interleaved.data(), frames);
        writer.close();
        return;
    }
    AudioFileWriter writer(path, encoderFor(kind));
    writer.write(left.data(), right.data(), frames);
    writer.finish();
}

inline Bytes readBytes(const fs::path& path) {
    // The stream buffer iterators skip no whitespace, so the bytes arrive unchanged. A file that
    // cannot be opened gives an empty vector.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const fs::path& path, const Bytes& bytes) {
    // Truncating drops the old contents, so writing fewer bytes than before leaves no old tail
    // behind.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Replaces the first occurrence of `from` by `to` (same length) in the file.
inline void patchFile(const fs::path& path, const std::string& from, const std::string& to) {
    Bytes bytes = readBytes(path);
    const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    // Both conditions are checked before anything is written, so a refused patch leaves the file
    // as it was. The lengths must match because boxes and chunks store sizes and offsets that a
    // shift would make wrong.
    if (at == bytes.end() || from.size() != to.size()) throw std::runtime_error("nothing to patch: " + from);
    std::copy(to.begin(), to.end(), at);
    writeBytes(path, bytes);
}

// An MP3 of `seconds` whose ID3v2.3 tag holds `count` user text frames, written byte by byte
// (TagLib would not write so many): "tags.mp3" in the folder.
inline fs::path tagHeavyMP3(const fs::path& dir, int count, double seconds = 0.5) {
    // The plain file stays in the folder beside the result, so a scan of `dir` meets two MP3s.
    const fs::path audio = dir / "plain.mp3";
    writeAudio(audio, AudioKind::mp3, seconds);
    // Appends the number with its highest byte first: 258 becomes 0, 0, 1, 2.
    const auto put32 = [](Bytes& out, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    Bytes frames;
    for (int i = 0; i < count; ++i) {
        // Encoding byte 0 (Latin-1), the description, a terminating zero and the value: i = 7
        // gives the five bytes 0, 'd', '7', 0, 'v'. The number makes each description different,
        // so the frames are not duplicates. std::string(1, '\0') is needed because a "\0" literal
        // would convert to an empty string.
        const std::string body = std::string(1, '\0') + "d" + std::to_string(i) + std::string(1, '\0') + "v";
        frames.insert(frames.end(), {'T', 'X', 'X', 'X'});
        // In version 2.3 a frame size is a plain 32-bit number, unlike the tag size below. It
        // counts the body without the ten-byte frame header, whose last two bytes are the flags.
        put32(frames, static_cast<std::uint32_t>(body.size()));
        frames.insert(frames.end(), {0, 0});
        frames.insert(frames.end(), body.begin(), body.end());
    }
    Bytes tag = {'I', 'D', '3', 3, 0, 0};
    const auto size = static_cast<std::uint32_t>(frames.size());
    // The tag size holds seven bits per byte with the top bit clear, so it cannot look like an
    // MPEG sync: 300 becomes 0, 0, 2, 44. It leaves out the ten header bytes and has room for 28
    // bits.
    for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<std::uint8_t>((size >> shift) & 0x7F));
    tag.insert(tag.end(), frames.begin(), frames.end());
    const Bytes audioBytes = readBytes(audio);
    tag.insert(tag.end(), audioBytes.begin(), audioBytes.end());
    const fs::path file = dir / "tags.mp3";
    writeBytes(file, tag);
    return file;
}

// TagLib copies the bytes, so the result does not depend on `bytes` staying alive. Passing the
// length keeps zero bytes inside the data.
inline TagLib::ByteVector byteVector(const Bytes& bytes) {
    return TagLib::ByteVector(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
}

// A text frame: {"TIT2", "Title"}; a user text frame: {"TXXX:description", "value"}.
using Frames = std::vector<std::pair<std::string, std::string>>;

// Adds to what the tag holds and replaces nothing, so an ID listed twice gives two frames. The tag
// takes ownership of each frame in addFrame, which is why nothing is deleted here.
inline void fillID3(TagLib::ID3v2::Tag& tag, const Frames& frames, const std::vector<Bytes>& pictures) {
    for (const auto& [id, text] : frames) {
        const TagLib::String value(text, TagLib::String::UTF8);
        // rfind from position 0 is a prefix test. The prefix is five characters long, so
        // "TXXX:BPM" leaves the description "BPM".
        if (id.rfind("TXXX:", 0) == 0) {
            auto* frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
            frame->setDescription(TagLib::String(id.substr(5), TagLib::String::UTF8));
            frame->setText(value);
            tag.addFrame(frame);
        } else if (id == "COMM") {
            auto* frame = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
            frame->setText(value);
            tag.addFrame(frame);
        } else {
            auto* frame = new TagLib::ID3v2::TextIdentificationFrame(TagLib::ByteVector(id.c_str()),
                                                                     TagLib::String::UTF8);
            frame->setText(value);
            tag.addFrame(frame);
        }
    }
    for (const Bytes& picture : pictures) {
        auto* frame = new TagLib::ID3v2::AttachedPictureFrame();
        // The type is stated as JPEG whatever the bytes are, so a test can also embed data that
        // does not decode.
        frame->setMimeType("image/jpeg");
        frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        frame->setPicture(byteVector(picture));
        tag.addFrame(frame);
    }
}

// Tags an MP3, WAV or AIFF file with an ID3v2 tag (MP3: version 2.3 or 2.4).
inline void tagID3(const fs::path& path, AudioKind kind, const Frames& frames,
                   const std::vector<Bytes>& pictures = {}, TagLib::ID3v2::Version version = TagLib::ID3v2::v4) {
    // Stays false for the kinds without a branch below, so asking for an ID3 tag on M4A, FLAC, CAF
    // or AAC throws.
    bool saved = false;
    if (kind == AudioKind::mp3) {
        TagLib::MPEG::File file(path.c_str());
        // `true` creates the tag when the MP3 has none; without it the pointer could be null. The
        // file owns the tag.
        fillID3(*file.ID3v2Tag(true), frames, pictures);
        // Other tag types are stripped, so an ID3v1 or APE tag cannot supply values the test did
        // not set.
        saved = file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, version);
    } else if (kind == AudioKind::wav) {
        TagLib::RIFF::WAV::File file(path.c_str());
        fillID3(*file.ID3v2Tag(), frames, pictures);
        saved = file.save();
    } else if (kind == AudioKind::aiff) {
        TagLib::RIFF::AIFF::File file(path.c_str());
        fillID3(*file.tag(), frames, pictures);
        saved = file.save();
    }
    if (!saved) throw std::runtime_error("could not tag " + path.string());
}

// Tags an M4A file with text atoms ({"\251nam", "Title"}; "----:com.apple.iTunes:name" for a
// free-form atom), a tempo and cover pictures.
inline void tagMP4(const fs::path& path, const Frames& texts, std::optional<int> tempo = std::nullopt,
                   const std::vector<Bytes>& covers = {}) {
    TagLib::MP4::File file(path.c_str());
    TagLib::MP4::Tag* tag = file.tag();
    // Atom names are read as Latin-1 because "\251" is the single byte 0xA9, which is not valid
    // UTF-8 by itself. The values are UTF-8.
    for (const auto& [name, text] : texts)
        tag->setItem(TagLib::String(name, TagLib::String::Latin1),
                     TagLib::StringList(TagLib::String(text, TagLib::String::UTF8)));
    // The tempo is stored as an integer item, not as text like the atoms above.
    if (tempo) tag->setItem("tmpo", TagLib::MP4::Item(*tempo));
    if (!covers.empty()) {
        TagLib::MP4::CoverArtList list;
        for (const Bytes& cover : covers) list.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG, byteVector(cover)));
        tag->setItem("covr", list);
    }
    if (!file.save()) throw std::runtime_error("could not tag " + path.string());
}

// Tags a FLAC file with Xiph fields and pictures.
inline void tagFLAC(const fs::path& path, const Frames& fields, const std::vector<Bytes>& pictures = {}) {
    TagLib::FLAC::File file(path.c_str());
    TagLib::Ogg::XiphComment* comment = file.xiphComment(true);
    // addField replaces by default, so a field name listed twice keeps its last value.
    for (const auto& [name, text] : fields)
        comment->addField(TagLib::String(name, TagLib::String::UTF8), TagLib::String(text, TagLib::String::UTF8));
    for (const Bytes& bytes : pictures) {
        auto* picture = new TagLib::FLAC::Picture();
        picture->setMimeType("image/jpeg");
        picture->setType(TagLib::FLAC::Picture::FrontCover);
        picture->setData(byteVector(bytes));
        // The file takes ownership of the picture. Pictures are added in the order given, and a
        // test relies on which comes first.
        file.addPicture(picture);
    }
    if (!file.save()) throw std::runtime_error("could not tag " + path.string());
}

// stb hands over the JPEG in pieces, so each call appends. `context` must point to the Bytes being
// filled.
inline void appendBytes(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
}

// A JPEG of w × h pixels: the left half red, the right half blue.
inline Bytes makeJPEG(int w, int h) {
    // The buffer starts as zeros, so the green channel needs no writing. The cast makes the
    // product be computed as size_t, not int.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * w + x) * 3];
            // With an odd width the middle column is blue: for w = 5, columns 0 and 1 are red and
            // 2 to 4 blue.
            p[0] = x < w / 2 ? 255 : 0;
            p[2] = x < w / 2 ? 0 : 255;
        }
    Bytes out;
    // JPEG is lossy even at quality 90, so decoded colours are close to pure red and blue but need
    // not match exactly.
    stbi_write_jpg_to_func(appendBytes, &out, w, h, 3, pixels.data(), 90);
    return out;
}

// The JPEG with an EXIF segment stating the orientation (1 to 8) right after its start marker.
inline Bytes withOrientation(const Bytes& jpeg, std::uint16_t orientation) {
    // "II" marks little-endian numbers, so the low byte comes first. One byte is enough for
    // orientations up to 8.
    const std::uint8_t segment[] = {
        'E', 'x', 'i', 'f', 0, 0,
        'I', 'I', 42, 0, 8, 0, 0, 0,                                   // TIFF header, IFD0 at 8
        1, 0,                                                          // one entry
        0x12, 0x01, 3, 0, 1, 0, 0, 0,                                  // orientation, SHORT, 1
        static_cast<std::uint8_t>(orientation), 0, 0, 0,
        0, 0, 0, 0};                                                   // no next IFD
    // A segment's length counts its own two bytes but not the marker: 32 bytes of data give 34,
    // stored as 0x00, 0x22.
    const std::size_t length = sizeof segment + 2;
    Bytes out;
    out.reserve(jpeg.size() + length + 2);
    for (const std::uint8_t b : {std::uint8_t{0xFF}, std::uint8_t{0xD8}, std::uint8_t{0xFF}, std::uint8_t{0xE1},
                                 static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)})
        out.push_back(b);
    for (const std::uint8_t b : segment) out.push_back(b);
    // Starts after the original start marker, which was already written above, so `jpeg` has to
    // begin with those two bytes.
    for (std::size_t i = 2; i < jpeg.size(); ++i) out.push_back(jpeg[i]);
    return out;
}

struct ImageInfo {
    int width = 0;
    int height = 0;
};
inline std::optional<ImageInfo> jpegInfo(const Bytes& bytes) {
    // stb also recognises other image formats, so the JPEG start marker is checked first. The size
    // test keeps the two byte reads in range.
    if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
    int w = 0, h = 0, c = 0;
    if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &c)) return std::nullopt;
    return ImageInfo{w, h};
}

// The RGB pixel at (x, y) of a decoded image.
inline std::array<int, 3> pixelAt(const Bytes& bytes, int x, int y) {
    int w = 0, h = 0, c = 0;
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &c, 3);
    // No colour channel can be -1, so a picture that fails to decode cannot match an expected
    // colour.
    if (pixels == nullptr) return {-1, -1, -1};
    // stb was asked for three channels, hence the factor 3 whatever the file holds. x must be
    // below w and y below h.
    const std::size_t at = (static_cast<std::size_t>(y) * w + x) * 3;
    std::array<int, 3> rgb = {pixels[at], pixels[at + 1], pixels[at + 2]};
    stbi_image_free(pixels);
    return rgb;
}

}  // namespace kova::test
