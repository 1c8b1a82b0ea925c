// A file decoded in stretches on several threads is the file decoded from the start on one:
// the same samples, bit for bit, the same length and clamp count, and the same error for a
// damaged file.

#include "engine/TrackDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sched.h>

#include "engine/AudioFileHeader.h"
#include "engine/EngineTestAudio.h"
#include "files/OutsideFile.h"
#include "support/TempDir.h"

namespace kova {
namespace {

using test::TempDir;

// Music-like content for a lossless codec: a tone under noise, so that every frame of the
// file codes differently and none is trivially predictable.
test::SampleFn toneAndNoise(int rate) {
    return [rate](int ch, std::int64_t i) {
        std::uint64_t x = static_cast<std::uint64_t>(i) * 2654435761u + static_cast<std::uint64_t>(ch) * 97u;
        x ^= x >> 13;
        x *= 0x9E3779B97F4A7C15ull;
        const float noise = static_cast<float>(static_cast<double>(x >> 40) / double(1 << 24) - 0.5);
        const double hz = ch == 0 ? 220.0 : 330.0;
        return 0.6f * static_cast<float>(std::sin(2 * test::kPi * hz * double(i) / rate)) + 0.3f * noise;
    };
}

// The result of one way of decoding: the buffer or the error's text.
struct Decoded {
    std::unique_ptr<TrackBuffer> buffer;
    std::string error;
    std::vector<double> progress;
};

Decoded decode(const std::filesystem::path& path, int segments) {
    Decoded d;
    try {
        d.buffer = TrackDecoder::run(path, [&](double f) { d.progress.push_back(f); }, {}, segments);
    } catch (const TrackLoadError& e) {
        d.error = e.what();
    }
    return d;
}

// Only the decode in stretches, without the serial decode run falls back to.
Decoded decodeSplit(const std::filesystem::path& path, int segments) {
    Decoded d;
    bool attempted = false;
    const auto progress = [&](double f) { d.progress.push_back(f); };
    const OutsideFile file = OutsideFile::open(path);
    d.buffer = TrackDecoder::decodeInSegments(file, path, inspectAudioHeader(file), progress, {}, segments, attempted);
    if (!d.buffer) d.error = attempted ? "failed in stretches" : "not split";
    return d;
}

void expectSame(const Decoded& reference, const Decoded& other) {
    ASSERT_EQ(reference.error, other.error);
    if (!reference.buffer) return;
    const TrackBuffer& a = *reference.buffer;
    const TrackBuffer& b = *other.buffer;
    ASSERT_EQ(a.frameCount(), b.frameCount());
    EXPECT_EQ(a.sampleRate(), b.sampleRate());
    EXPECT_EQ(a.sourceChannels(), b.sourceChannels());
    EXPECT_EQ(a.clampedSamples(), b.clampedSamples());
    const auto bytes = static_cast<std::size_t>(a.frameCount()) * sizeof(float);
    EXPECT_EQ(std::memcmp(a.left(), b.left(), bytes), 0);
    EXPECT_EQ(std::memcmp(a.right(), b.right(), bytes), 0);
}

struct FileCase {
    const char* file;
    const char* muxer;
    const char* encoder;
    int bits;  // 24 asks a 32-bit encoder for 24 bits; 0 takes the encoder's first format
    int channels;
    int rate;
    std::int64_t frames;
};

class SegmentedDecoding : public ::testing::TestWithParam<FileCase> {};

// Every split, including ones that leave a thread several stretches and stretches shorter than
// a FLAC frame's neighbours, gives the serial result; progress still ends at 1 and never goes
// back.
TEST_P(SegmentedDecoding, givesTheSerialResultBitForBit) {
    const FileCase& fc = GetParam();
    TempDir dir;
    const auto path = dir / fc.file;
    test::writeAudioFile(path, fc.muxer, fc.encoder, fc.rate, fc.channels, fc.frames, toneAndNoise(fc.rate), fc.bits);

    const Decoded serial = decode(path, 1);
    ASSERT_TRUE(serial.buffer) << serial.error;
    ASSERT_EQ(serial.buffer->frameCount(), fc.frames);
    for (const int segments : {2, 3, 7, 16}) {
        SCOPED_TRACE(segments);
        const Decoded split = decodeSplit(path, segments);
        expectSame(serial, split);
        ASSERT_FALSE(split.progress.empty());
        EXPECT_DOUBLE_EQ(split.progress.back(), 1.0);
        for (std::size_t i = 1; i < split.progress.size(); ++i) EXPECT_GE(split.progress[i], split.progress[i - 1]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    LosslessFiles, SegmentedDecoding,
    ::testing::Values(FileCase{"s16.flac", "flac", "flac", 0, 2, 44100, 3 * 44100 + 777},
                      FileCase{"s24.flac", "flac", "flac", 24, 2, 44100, 3 * 44100 + 1001},
                      FileCase{"mono24.flac", "flac", "flac", 24, 1, 48000, 2 * 48000 + 3},
                      FileCase{"mono16.flac", "flac", "flac", 0, 1, 22050, 5 * 22050 + 5},
                      FileCase{"s16.wav", "wav", "pcm_s16le", 0, 2, 44100, 2 * 44100 + 13},
                      FileCase{"s24.wav", "wav", "pcm_s24le", 0, 2, 96000, 96000 + 7},
                      FileCase{"f32.wav", "wav", "pcm_f32le", 0, 2, 44100, 44100 + 1},
                      FileCase{"six.wav", "wav", "pcm_s16le", 0, 6, 48000, 48000 + 11},
                      FileCase{"s16.aiff", "aiff", "pcm_s16be", 0, 2, 44100, 2 * 44100 + 9},
                      FileCase{"s24.aiff", "aiff", "pcm_s24be", 0, 1, 44100, 44100 + 2}),
    [](const auto& info) {
        std::string s = info.param.file;
        for (char& ch : s) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return s;
    });

std::vector<unsigned char> readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void save(const std::filesystem::path& p, const std::vector<unsigned char>& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Offset and size of each packet of the file's audio, as the demuxer finds them.
std::vector<std::pair<std::int64_t, int>> packets(const std::filesystem::path& p) {
    std::vector<std::pair<std::int64_t, int>> found;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, p.string().c_str(), nullptr, nullptr) < 0) return found;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        found.emplace_back(packet->pos, packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return found;
}

// Damage that the decoder from the start gets past, or reports, comes out the same when the
// file was split: the split decode notices it and leaves the file to the serial one.
TEST(SegmentedDecoding, damagedFilesGiveTheSerialResult) {
    TempDir dir;
    const std::int64_t frames = 6 * 44100;
    test::writeAudioFile(dir / "intact.flac", "flac", "flac", 44100, 2, frames, toneAndNoise(44100), 24);
    const auto intact = readAll(dir / "intact.flac");

    struct Damage {
        const char* name;
        std::function<void(std::vector<unsigned char>&)> apply;
    };
    const Damage damages[] = {
        // A burst of garbage in the middle of the second stretch of four.
        {"garbled.flac",
         [](auto& b) {
             std::mt19937 random(3);
             for (std::size_t i = b.size() * 3 / 8; i < b.size() * 3 / 8 + 600; ++i)
                 b[i] = static_cast<unsigned char>(random());
         }},
        // Scattered bytes, as a failing disk leaves them.
        {"scattered.flac",
         [](auto& b) {
             std::mt19937 random(11);
             std::uniform_int_distribution<std::size_t> where(4096, b.size() - 1);
             for (int k = 0; k < 40; ++k) b[where(random)] ^= 0x5A;
         }},
        // A whole frame's worth of bytes gone from the first stretch.
        {"gap.flac",
         [](auto& b) {
             const auto from = b.begin() + std::ptrdiff_t(b.size() / 6);
             b.erase(from, from + 9000);
         }},
        // One whole frame gone, cleanly, from the first stretch: every frame left is intact and
        // the serial decode gives a track one frame short.
        {"missing-frame.flac",
         [&](auto& b) {
             const auto all = packets(dir / "intact.flac");
             ASSERT_GT(all.size(), 20u);
             const auto [pos, size] = all[all.size() / 4];
             b.erase(b.begin() + pos, b.begin() + pos + size);
         }},
        // Cut off in the last stretch, and in the first.
        {"cut-late.flac", [](auto& b) { b.resize(b.size() * 9 / 10); }},
        {"cut-early.flac", [](auto& b) { b.resize(b.size() / 5); }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        auto bytes = intact;
        d.apply(bytes);
        save(dir / d.name, bytes);
        const Decoded serial = decode(dir / d.name, 1);
        for (const int segments : {2, 4}) {
            SCOPED_TRACE(segments);
            expectSame(serial, decode(dir / d.name, segments));
        }
    }
}

// Samples bounded as decoded are bounded, and counted, in every stretch.
TEST(SegmentedDecoding, wildFloatSamplesAreBoundedAndCountedInEveryStretch) {
    TempDir dir;
    const auto path = dir / "wild.wav";
    const std::int64_t frames = 40000;
    test::writeAudioFile(path, "wav", "pcm_f32le", 44100, 2, frames, toneAndNoise(44100));
    auto bytes = readAll(path);
    const std::string data = "data";
    const auto at = std::search(bytes.begin(), bytes.end(), data.begin(), data.end());
    ASSERT_NE(at, bytes.end());
    const auto payload = static_cast<std::size_t>(at - bytes.begin()) + 8;
    const float wild[] = {std::nanf(""), INFINITY, -1e6f, 4.5f};
    int k = 0;
    for (const std::int64_t frame : {0LL, 9999LL, 10000LL, 20001LL, 29999LL, 39999LL}) {
        for (int ch = 0; ch < 2; ++ch) {
            std::memcpy(&bytes[payload + static_cast<std::size_t>(frame * 2 + ch) * 4], &wild[k++ % 4], 4);
        }
    }
    save(path, bytes);
    const Decoded serial = decode(path, 1);
    ASSERT_TRUE(serial.buffer) << serial.error;
    EXPECT_EQ(serial.buffer->clampedSamples(), 12);
    for (const int segments : {2, 4, 7}) {
        SCOPED_TRACE(segments);
        expectSame(serial, decodeSplit(path, segments));
    }
}

// Cancelling stops a split load as it stops a serial one: the stretches' threads are joined and
// nothing is returned.
TEST(SegmentedDecoding, cancellationStopsEveryStretch) {
    TempDir dir;
    const auto path = dir / "t.flac";
    test::writeAudioFile(path, "flac", "flac", 44100, 2, 44100 * 8, toneAndNoise(44100));
    int polls = 0;
    EXPECT_THROW(TrackDecoder::run(path, {}, [&] { ++polls; return true; }, 2), TrackLoadError);
    EXPECT_EQ(polls, 1);
    double lastProgress = 0;
    try {
        TrackDecoder::run(path, [&](double f) { lastProgress = f; }, [&] { return lastProgress > 0; }, 2);
        FAIL() << "expected the load to be cancelled";
    } catch (const TrackLoadError& e) {
        EXPECT_EQ(e.kind(), TrackLoadError::Kind::cancelled);
    }
    EXPECT_GT(lastProgress, 0.0);
    EXPECT_LT(lastProgress, 1.0);
}

// A long file loaded as a deck loads it is split on its own (where the machine has the
// threads) and gives the serial result.
TEST(SegmentedDecoding, longFileLoadsAsItDecodesSerially) {
    TempDir dir;
    const auto path = dir / "long.flac";
    test::writeAudioFile(path, "flac", "flac", 44100, 2, 44100 * 13 + 321, toneAndNoise(44100), 24);
    Decoded load;
    load.buffer = TrackBuffer::load(path);
    const Decoded serial = decode(path, 1);
    expectSame(serial, load);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) >= 2) {
        expectSame(serial, decodeSplit(path, TrackDecoder::automaticSegments));
    } else {
        EXPECT_EQ(decodeSplit(path, TrackDecoder::automaticSegments).error, "not split");
    }
}

}  // namespace
}  // namespace kova
