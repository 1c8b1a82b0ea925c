// Files damaged on purpose, each made here, through every decoder that lets audio into the
// system: the track loader, the streaming reader and the exporter built on it. Each one is a
// clear error or a bounded result that says what was bounded; none passes as an intact file.

#include "engine/AudioExporter.h"
#include "engine/AudioFileReader.h"
#include "engine/AudioSearchBound.h"
#include "engine/DecodedAudio.h"
#include "engine/RecorderError.h"
#include "engine/TrackBuffer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/EngineTestAudio.h"
#include "support/BytesRead.h"
#include "support/TempDir.h"

namespace kova {
namespace {

using Bytes = std::vector<unsigned char>;

void putLE(Bytes& b, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void putBE(Bytes& b, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void putText(Bytes& b, const char* fourCC) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(fourCC[i]));
}
void putBytes(Bytes& b, const Bytes& more) {
    for (unsigned char x : more) b.push_back(x);
}

void save(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
}

// A WAV header as a writer (or damage) left it, followed by `payload` bytes of data.
struct WavHeader {
    std::uint16_t tag = 1;  // 1 integer PCM, 3 float
    std::uint16_t channels = 2;
    std::uint32_t rate = 44100;
    std::uint16_t bits = 16;
    std::uint16_t blockAlign = 4;
    std::uint32_t dataSize = 0;  // what the data chunk claims
};

Bytes wav(const WavHeader& h, const Bytes& payload) {
    Bytes b;
    putText(b, "RIFF");
    putLE(b, 36 + std::uint64_t(h.dataSize), 4);
    putText(b, "WAVE");
    putText(b, "fmt ");
    putLE(b, 16, 4);
    putLE(b, h.tag, 2);
    putLE(b, h.channels, 2);
    putLE(b, h.rate, 4);
    putLE(b, std::uint64_t(h.rate) * h.blockAlign, 4);
    putLE(b, h.blockAlign, 2);
    putLE(b, h.bits, 2);
    putText(b, "data");
    putLE(b, h.dataSize, 4);
    putBytes(b, payload);
    return b;
}

// `frames` of a quiet 16-bit stereo tone, little-endian.
Bytes tone16(std::int64_t frames) {
    Bytes b;
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c) putLE(b, std::uint16_t(std::int16_t(8000 * std::sin(0.05 * double(i)))), 2);
    return b;
}

Bytes wav16(std::uint32_t rate, std::int64_t frames) {
    const Bytes data = tone16(frames);
    return wav({1, 2, rate, 16, 4, std::uint32_t(data.size())}, data);
}

// A CAF file of 16-bit stereo PCM whose description states `rate`.
Bytes caf16(double rate, std::int64_t frames) {
    const Bytes data = tone16(frames);
    Bytes b;
    putText(b, "caff");
    putBE(b, 1, 2);
    putBE(b, 0, 2);
    putText(b, "desc");
    putBE(b, 32, 8);
    putBE(b, std::bit_cast<std::uint64_t>(rate), 8);
    putText(b, "lpcm");
    putBE(b, 2, 4);  // little-endian integers
    putBE(b, 4, 4);  // bytes per packet
    putBE(b, 1, 4);  // frames per packet
    putBE(b, 2, 4);  // channels
    putBE(b, 16, 4);
    putText(b, "data");
    putBE(b, 4 + data.size(), 8);
    putBE(b, 0, 4);  // edit count
    putBytes(b, data);
    return b;
}

Bytes readAll(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// A one-second float WAV whose first five frames hold what a damaged float file can hold.
Bytes floatWavWithWildSamples() {
    const float wild[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e6f,
                          -1e6f, 0.5f, 4.0f, -3.9f};
    Bytes data;
    for (std::int64_t i = 0; i < 44100; ++i)
        for (int c = 0; c < 2; ++c) {
            const float x = i < 7 ? wild[i] : 0.25f;
            putLE(data, std::bit_cast<std::uint32_t>(x), 4);
        }
    return wav({3, 2, 44100, 32, 8, std::uint32_t(data.size())}, data);
}

struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    const char* file;
    // Expected error text (a part of it) of the track loader and of the exporter; nullptr when
    // the file must load, bounded.
    const char* loadError;
    const char* exportError;
    // For a file that loads: whether its damage must show in the clamp count.
    bool damaged;
};

std::vector<Case> cases() {
    return {
        {"garbled MP3",
         [](const std::filesystem::path& p) {
             test::writeAudioFile(p, "mp3", "libmp3lame", 44100, 2, 441000, test::sine(440, 660, 44100, 0.5f));
             Bytes b = readAll(p);
             // 0.1 % of the bytes replaced by random ones, as a bad copy or a failing disk leaves them.
             std::mt19937 random(7);
             std::uniform_int_distribution<std::size_t> where(0, b.size() - 1);
             for (std::size_t k = 0; k < b.size() / 1000; ++k) b[where(random)] = static_cast<unsigned char>(random());
             save(p, b);
         },
         "garbled.mp3", nullptr, nullptr, true},
        {"float WAV holding NaN, infinity and 1e6", [](const auto& p) { save(p, floatWavWithWildSamples()); },
         "wild.wav", nullptr, nullptr, true},
        {"WAV claiming 2,147,483,647 Hz", [](const auto& p) { save(p, wav16(2147483647u, 400)); }, "fast.wav",
         "the sample rate of 2147483647 Hz is outside 8000 to 384000 Hz",
         "the sample rate of 2147483647 Hz is outside 8000 to 384000 Hz", false},
        {"CAF claiming 1e300 Hz", [](const auto& p) { save(p, caf16(1e300, 400)); }, "fast.caf",
         "the sample rate of 1e+300 Hz is outside", "the sample rate of 1e+300 Hz is outside", false},
        {"WAV at 7999 Hz", [](const auto& p) { save(p, wav16(7999, 8000)); }, "slow.wav",
         "the sample rate of 7999 Hz is outside", "the sample rate of 7999 Hz is outside", false},
        {"WAV at 384001 Hz", [](const auto& p) { save(p, wav16(384001, 8000)); }, "high.wav",
         "the sample rate of 384001 Hz is outside", "the sample rate of 384001 Hz is outside", false},
        {"WAV at 8000 Hz", [](const auto& p) { save(p, wav16(8000, 8000)); }, "low-edge.wav", nullptr, nullptr, false},
        {"WAV at 384000 Hz", [](const auto& p) { save(p, wav16(384000, 8000)); }, "high-edge.wav", nullptr, nullptr,
         false},
        {"WAV declaring 7 bits per sample",
         [](const auto& p) {
             const Bytes data = tone16(4410);
             save(p, wav({1, 2, 44100, 7, 4, std::uint32_t(data.size())}, data));
         },
         "seven.wav", "7 bits per sample, which cannot be decoded", "7 bits per sample, which cannot be decoded",
         false},
        {"WAV whose frame size does not fit its format",
         [](const auto& p) {
             const Bytes data = tone16(4410);
             save(p, wav({1, 2, 44100, 16, 2, std::uint32_t(data.size())}, data));
         },
         "misaligned.wav", "frame size does not match", "frame size does not match", false},
        {"WAV header with its data cut off",
         [](const auto& p) { save(p, wav({1, 2, 44100, 16, 4, 44100 * 4 * 3}, {})); }, "header-only.wav",
         "truncated or damaged: it ends after 0 seconds of 3", "truncated or damaged: it ends after 0 seconds of 3",
         false},
        {"WAV whose data size is inflated",
         [](const auto& p) { save(p, wav({1, 2, 44100, 16, 4, 0x7FFFFFFF}, tone16(44100 * 2))); }, "inflated.wav",
         "truncated or damaged: it ends after 2 seconds of 12173",
         "truncated or damaged: it ends after 2 seconds of 12173", false},
        {"FLAC cut off",
         [](const auto& p) {
             test::writeAudioFile(p, "flac", "flac", 44100, 2, 441000, test::sine(440, 660, 44100, 0.5f));
             std::filesystem::resize_file(p, std::filesystem::file_size(p) / 16);
         },
         "cut.flac", "truncated or damaged", "truncated or damaged: it ends after 0 seconds of 10", false},
    };
}

template <class Error>
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return {};
}

float largestMagnitude(const float* x, std::int64_t n, bool& allFinite) {
    float m = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        allFinite = allFinite && std::isfinite(x[i]);
        m = std::max(m, std::fabs(x[i]));
    }
    return m;
}

TEST(DamagedAudioFiles, eachIsAClearErrorOrABoundedReportedResult) {
    test::TempDir dir;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.file;
        c.make(path);

        // The track loader.
        std::unique_ptr<TrackBuffer> track;
        const std::string loadError = errorOf<TrackLoadError>([&] { track = TrackBuffer::load(path); });
        if (c.loadError) {
            EXPECT_NE(loadError.find(c.loadError), std::string::npos) << loadError;
            EXPECT_EQ(loadError.rfind("The audio file could not be read: ", 0), 0u) << loadError;
        } else {
            ASSERT_TRUE(track) << loadError;
            bool finite = true;
            const float peak = std::max(largestMagnitude(track->left(), track->frameCount(), finite),
                                        largestMagnitude(track->right(), track->frameCount(), finite));
            EXPECT_TRUE(finite);
            EXPECT_LE(peak, decodedHeadroom);
            EXPECT_EQ(track->clampedSamples() > 0, c.damaged);
            EXPECT_EQ(track->damageNote().has_value(), c.damaged);
        }

        // The streaming reader, read to the end.
        const std::string readError = errorOf<AudioFileError>([&] {
            AudioFileReader reader(path);
            std::vector<std::vector<float>> storage(static_cast<std::size_t>(reader.channelCount()),
                                                    std::vector<float>(4096));
            std::vector<float*> channels;
            for (auto& s : storage) channels.push_back(s.data());
            bool finite = true;
            float peak = 0;
            while (const std::int64_t n = reader.read(channels.data(), 4096))
                for (float* ch : channels) peak = std::max(peak, largestMagnitude(ch, n, finite));
            EXPECT_TRUE(finite);
            EXPECT_LE(peak, decodedHeadroom);
            EXPECT_EQ(reader.clampedSamples() > 0, c.damaged);
        });
        if (c.exportError) {
            EXPECT_NE(readError.find(c.exportError), std::string::npos) << readError;
        } else {
            EXPECT_EQ(readError, "");
        }

        // The exporter: never a short or unbounded file that claims success.
        const auto destination = dir / (std::string(c.file) + ".export.wav");
        ExportReport report;
        const std::string exportError = errorOf<RecorderError>(
            [&] { report = AudioExporter::exportFile(path, destination, ExportOptions{}, {}); });
        if (c.exportError) {
            EXPECT_NE(exportError.find(c.exportError), std::string::npos) << exportError;
            EXPECT_FALSE(std::filesystem::exists(destination));
        } else {
            ASSERT_EQ(exportError, "");
            EXPECT_TRUE(report.validated);
            EXPECT_LE(report.peakDB, 20 * std::log10(double(decodedHeadroom)) + 1e-6);
            // An MP3's stated length counts the encoder's delay and padding and what damaged
            // frames lost, within the decoders' shared allowance for lossy codecs.
            const std::int64_t slack = path.extension() == ".mp3" ? 8192 : 0;
            EXPECT_LE(std::llabs(report.frames - AudioFileReader(path).length()), slack);
        }
    }
}

// The bound is exact: NaN and infinities become 0, values beyond ±4 become ±4, and everything
// within the headroom (4.0 itself included) passes unchanged.
TEST(DamagedAudioFiles, wildFloatSamplesAreBoundedExactly) {
    test::TempDir dir;
    save(dir / "wild.wav", floatWavWithWildSamples());
    const auto track = TrackBuffer::load(dir / "wild.wav");
    const float expected[] = {0.0f, 0.0f, 4.0f, -4.0f, 0.5f, 4.0f, -3.9f, 0.25f};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(track->left()[i], expected[i]) << i;
        EXPECT_EQ(track->right()[i], expected[i]) << i;
    }
    EXPECT_EQ(track->clampedSamples(), 4 * 2);  // NaN, infinity, 1e6, -1e6 on both channels
    EXPECT_EQ(track->damageNote(), "The audio file is damaged: 8 samples were out of range and have been limited.");
}

// 4 GB of zeros under an audio name, through the track loader and the streaming reader: each
// refuses it as holding no audio after a bounded read. FFmpeg searched such a file to its end for
// a first frame, minutes of reading before the same refusal. The loader may open the file twice
// (once to see whether it can be decoded in stretches), each open within the bound.
TEST(DamagedAudioFiles, aFileOfZerosNamedAsAudioIsRefusedAfterABoundedRead) {
    test::TempDir dir;
    const struct {
        const char* decoder;
        std::function<std::string(const std::filesystem::path&)> refusal;
        int opens;
    } decoders[] = {
        {"the track loader",
         [](const std::filesystem::path& p) { return errorOf<TrackLoadError>([&] { TrackBuffer::load(p); }); }, 2},
        {"the streaming reader",
         [](const std::filesystem::path& p) { return errorOf<AudioFileError>([&] { AudioFileReader reader(p); }); },
         1},
    };
    for (const char* extension : {"mp3", "flac"}) {
        const auto path = dir / (std::string("zeros.") + extension);
        test::makeSparseZeros(path, std::uintmax_t{4} << 30);
        for (const auto& d : decoders) {
            SCOPED_TRACE(std::string(d.decoder) + ", ." + extension);
            const std::int64_t before = test::bytesReadSoFar();
            const std::string refusal = d.refusal(path);
            const std::int64_t read = test::bytesReadSoFar() - before;
            EXPECT_NE(refusal.find(audioSearchFailure()), std::string::npos) << refusal;
            ASSERT_GE(before, 0) << "this kernel does not count the bytes read";
            EXPECT_LE(read, d.opens * (audioSearchBytes + (1 << 20)));
        }
    }
}

}  // namespace
}  // namespace kova
