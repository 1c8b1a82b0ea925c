#include "engine/TrackBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "engine/EngineTestAudio.h"
#include "support/FreezeGuard.h"
#include "support/HostileFiles.h"
#include "support/TempDir.h"

namespace kova {
namespace {

using test::TempDir;

// Goertzel power of one frequency over a stretch of samples, normalised to the amplitude of a
// sine at that frequency.
double toneAmplitude(const float* x, std::size_t n, double hz, double rate) {
    const double w = 2 * test::kPi * hz / rate;
    double re = 0, im = 0;
    for (std::size_t i = 0; i < n; ++i) {
        re += x[i] * std::cos(w * double(i));
        im -= x[i] * std::sin(w * double(i));
    }
    return 2 * std::sqrt(re * re + im * im) / double(n);
}

std::string errorText(const std::function<void()>& f) {
    try {
        f();
    } catch (const TrackLoadError& e) {
        return e.what();
    }
    return "(no error)";
}

struct FormatCase {
    const char* file;
    const char* muxer;
    const char* encoder;
    bool lossless;
};

class TrackBufferFormats : public ::testing::TestWithParam<FormatCase> {};

// Every container a performer may bring decodes to the right length, rate and channel order.
TEST_P(TrackBufferFormats, decodesStereoToneAtTheFilesOwnRate) {
    const FormatCase& fc = GetParam();
    TempDir dir;
    const auto path = dir / fc.file;
    const int rate = 44100;
    const std::int64_t frames = 44100;
    test::writeAudioFile(path, fc.muxer, fc.encoder, rate, 2, frames, test::sine(440, 1000, rate));

    std::vector<double> progress;
    auto buffer = TrackBuffer::load(path, [&](double f) { progress.push_back(f); });
    EXPECT_EQ(buffer->sampleRate(), 44100.0);
    EXPECT_EQ(buffer->sourceChannels(), 2);
    if (fc.lossless) {
        EXPECT_EQ(buffer->frameCount(), frames);
    } else {
        EXPECT_NEAR(double(buffer->frameCount()), double(frames), 2048.0);
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]);

    // Left carries 440 Hz, right 1000 Hz, each at amplitude 0.5 (measured mid-file).
    const std::size_t from = 8192, n = 22050;
    EXPECT_NEAR(toneAmplitude(buffer->left() + from, n, 440, rate), 0.5, 0.03);
    EXPECT_LT(toneAmplitude(buffer->left() + from, n, 1000, rate), 0.02);
    EXPECT_NEAR(toneAmplitude(buffer->right() + from, n, 1000, rate), 0.5, 0.03);
    EXPECT_LT(toneAmplitude(buffer->right() + from, n, 440, rate), 0.02);
}

INSTANTIATE_TEST_SUITE_P(
    AllFormats, TrackBufferFormats,
    ::testing::Values(FormatCase{"tone.wav", "wav", "pcm_s16le", true},
                      FormatCase{"tone.aif", "aiff", "pcm_s16be", true},
                      FormatCase{"tone.aiff", "aiff", "pcm_s16be", true},
                      FormatCase{"tone.flac", "flac", "flac", true},
                      FormatCase{"tone.caf", "caf", "pcm_s16be", true},
                      FormatCase{"tone.m4a", "ipod", "alac", true},
                      FormatCase{"tone.mp3", "mp3", "libmp3lame", false},
                      FormatCase{"tone.m4a", "ipod", "aac", false},
                      FormatCase{"tone.aac", "adts", "aac", false}),
    [](const auto& info) {
        std::string s = info.param.file;
        s += std::string("_") + info.param.encoder;
        for (char& ch : s) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return s;
    });

TEST(TrackBuffer, monoFileFillsBothChannelsAlike) {
    TempDir dir;
    test::writeAudioFile(dir / "mono.wav", "wav", "pcm_s16le", 48000, 1, 4800, test::sine(300, 300, 48000));
    auto b = TrackBuffer::load(dir / "mono.wav");
    EXPECT_EQ(b->sourceChannels(), 1);
    ASSERT_EQ(b->frameCount(), 4800);
    for (std::int64_t i = 0; i < b->frameCount(); ++i) ASSERT_EQ(b->left()[i], b->right()[i]);
    EXPECT_GT(toneAmplitude(b->left(), 4800, 300, 48000), 0.45);
}

TEST(TrackBuffer, sixChannelFileContributesItsFirstTwo) {
    TempDir dir;
    const float levels[6] = {0.1f, -0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    test::writeAudioFile(dir / "six.wav", "wav", "pcm_s16le", 48000, 6, 2000,
                         [&](int ch, std::int64_t) { return levels[ch]; });
    auto b = TrackBuffer::load(dir / "six.wav");
    EXPECT_EQ(b->sourceChannels(), 6);
    EXPECT_EQ(b->frameCount(), 2000);
    EXPECT_NEAR(b->left()[1000], 0.1f, 1e-4f);
    EXPECT_NEAR(b->right()[1000], -0.2f, 1e-4f);
}

TEST(TrackBuffer, highRateFileKeepsItsRateAndLength) {
    TempDir dir;
    test::writeAudioFile(dir / "hi.flac", "flac", "flac", 96000, 2, 96000, test::sine(440, 440, 96000));
    auto b = TrackBuffer::load(dir / "hi.flac");
    EXPECT_EQ(b->sampleRate(), 96000.0);
    EXPECT_EQ(b->frameCount(), 96000);
    EXPECT_DOUBLE_EQ(b->duration(), 1.0);
    EXPECT_EQ(b->byteSize(), 96000 * 8);
}

TEST(TrackBuffer, badFilesGiveClearErrors) {
    TempDir dir;
    // A WAV with a header and no frames, and a file of no bytes at all.
    test::writeAudioFile(dir / "empty.wav", "wav", "pcm_s16le", 44100, 2, 0, test::sine(1, 1, 1));
    { std::ofstream(dir / "zero.mp3"); }
    // Plain text under an audio name.
    { std::ofstream(dir / "notes.mp3") << "This is not audio, just a shopping list.\n" << std::string(4000, 'x'); }
    // Half of a two-second WAV, cut off as an interrupted copy leaves it.
    test::writeAudioFile(dir / "cut.wav", "wav", "pcm_s16le", 44100, 2, 88200, test::sine(440, 440, 44100));
    std::filesystem::resize_file(dir / "cut.wav", std::filesystem::file_size(dir / "cut.wav") / 2);
    // An MP3 whose last two thirds are missing.
    test::writeAudioFile(dir / "cut.mp3", "mp3", "libmp3lame", 44100, 2, 441000, test::sine(440, 440, 44100));
    std::filesystem::resize_file(dir / "cut.mp3", std::filesystem::file_size(dir / "cut.mp3") / 3);

    const std::string empty = "The audio file contains no audio.";
    EXPECT_EQ(errorText([&] { TrackBuffer::load(dir / "empty.wav"); }), empty);
    EXPECT_EQ(errorText([&] { TrackBuffer::load(dir / "zero.mp3"); }), empty);
    const std::string notAudio = errorText([&] { TrackBuffer::load(dir / "notes.mp3"); });
    EXPECT_EQ(notAudio.rfind("The audio file could not be read: ", 0), 0u) << notAudio;
    const std::string missing = errorText([&] { TrackBuffer::load(dir / "missing.flac"); });
    EXPECT_EQ(missing, "The audio file could not be read: No such file or directory");
    for (const char* cut : {"cut.wav", "cut.mp3"}) {
        const std::string text = errorText([&] { TrackBuffer::load(dir / cut); });
        EXPECT_NE(text.find("truncated or damaged"), std::string::npos) << cut << ": " << text;
    }
}

TEST(TrackBuffer, pathsCannotReachOtherProtocols) {
    // A crafted name must not make the decoder read a network address or a sub-range of
    // another file: only the local file of that exact name is opened.
    for (const char* name : {"http://127.0.0.1:9/x.mp3", "concat:a.wav|b.wav", "subfile,,start,0,end,0,,:x.wav"}) {
        const std::string text = errorText([&] { TrackBuffer::load(name); });
        EXPECT_EQ(text, "The audio file could not be read: No such file or directory") << name;
    }
}

// What another program leaves at a track's path in place of the file is refused at once, saying
// what it is: a named pipe with a silent writer held the decoder in its read for good (and one
// without a writer in its open), so that nothing could cancel the load. A link to a device, and a
// good file beside them, show that links are still followed to what they lead to.
TEST(TrackBuffer, whatIsNotARegularFileIsRefusedAtOnceSayingWhatItIs) {
    TempDir dir;
    const test::FreezeGuard guard("a track's path that is not a regular file");
    for (const test::NotAFile::Kind kind : test::NotAFile::every) {
        const std::string noun = test::NotAFile::noun(kind);
        SCOPED_TRACE(noun);
        const auto path = dir / (noun + ".wav");
        const test::NotAFile thing(path, kind);
        EXPECT_EQ(errorText([&] { TrackBuffer::load(path); }),
                  "The audio file could not be read: it is not a regular file (" + noun + ")");
    }
    test::writeAudioFile(dir / "good.wav", "wav", "pcm_s16le", 44100, 2, 4410, test::sine(440, 440, 44100));
    std::filesystem::create_symlink(dir / "good.wav", dir / "link.wav");
    EXPECT_EQ(TrackBuffer::load(dir / "link.wav")->frameCount(), 4410);
}

// A cancel stops FFmpeg's own reads too, not only the decoding of frames: while it searches a large
// file that holds no audio for a first frame, the search ends at the next read once the load is
// cancelled, instead of reading on to its bound.
TEST(TrackBuffer, aCancelStopsTheSearchForAudioInProgress) {
    TempDir dir;
    const auto path = dir / "zeros.mp3";
    std::ofstream(path).close();
    std::filesystem::resize_file(path, std::uintmax_t(96) << 20);  // sparse: read as zeros
    int polls = 0;
    EXPECT_EQ(errorText([&] { TrackBuffer::load(path, {}, [&] { return ++polls > 1; }); }), "Loading was cancelled.");
    EXPECT_EQ(polls, 2);  // asked once before the file is opened, then at the first read
}

TEST(TrackBuffer, headerClaimingMoreThan150MinutesIsTooLong) {
    // A WAV header whose data chunk states 9000.1 seconds of 8 kHz mono 16-bit audio, in a
    // sparse file that holds them all (a file holding less is cut off, not too long). Checked
    // before anything is decoded or allocated.
    TempDir dir;
    const std::uint32_t rate = 8000;
    const auto dataBytes = static_cast<std::uint32_t>(std::llround(9000.1 * rate) * 2);
    std::ofstream f(dir / "long.wav", std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4); u32(36 + dataBytes); f.write("WAVE", 4);
    f.write("fmt ", 4); u32(16); u16(1); u16(1); u32(rate); u32(rate * 2); u16(2); u16(16);
    f.write("data", 4); u32(dataBytes);
    for (int i = 0; i < 100; ++i) u16(0);
    f.close();
    std::filesystem::resize_file(dir / "long.wav", 44 + std::uintmax_t(dataBytes));
    try {
        TrackBuffer::load(dir / "long.wav");
        FAIL() << "expected tooLong";
    } catch (const TrackLoadError& e) {
        EXPECT_EQ(e.kind(), TrackLoadError::Kind::tooLong);
        EXPECT_NEAR(e.seconds(), 9000.1, 1e-3);
        EXPECT_STREQ(e.what(), "The track is 150 minutes long; KOVA DJ decodes tracks into memory and "
                               "accepts up to 150 minutes.");
    }
}

TEST(TrackBuffer, cancellationStopsTheLoad) {
    TempDir dir;
    test::writeAudioFile(dir / "t.flac", "flac", "flac", 44100, 2, 44100 * 8, test::sine(440, 440, 44100));
    int polls = 0;
    EXPECT_EQ(errorText([&] { TrackBuffer::load(dir / "t.flac", {}, [&] { ++polls; return true; }); }),
              "Loading was cancelled.");
    EXPECT_EQ(polls, 1);  // cancelled before the first block was read
    // Cancelled after the first block: progress was reported, nothing is returned.
    double lastProgress = 0;
    EXPECT_EQ(errorText([&] {
                  TrackBuffer::load(dir / "t.flac", [&](double f) { lastProgress = f; },
                                    [&] { return lastProgress > 0; });
              }),
              "Loading was cancelled.");
    EXPECT_GT(lastProgress, 0.0);
    EXPECT_LT(lastProgress, 1.0);
}

TEST(TrackBuffer, errorTextsAndEquality) {
    EXPECT_STREQ(TrackLoadError::unreadable("no buffer").what(), "The audio file could not be read: no buffer");
    EXPECT_STREQ(TrackLoadError::tooLong(9000.1).what(),
                 "The track is 150 minutes long; KOVA DJ decodes tracks into memory and accepts up to 150 minutes.");
    EXPECT_STREQ(TrackLoadError::tooLong(12000).what(),
                 "The track is 200 minutes long; KOVA DJ decodes tracks into memory and accepts up to 150 minutes.");
    EXPECT_STREQ(TrackLoadError::empty().what(), "The audio file contains no audio.");
    EXPECT_STREQ(TrackLoadError::cancelled().what(), "Loading was cancelled.");
    EXPECT_EQ(TrackLoadError::unreadable("a"), TrackLoadError::unreadable("a"));
    EXPECT_FALSE(TrackLoadError::unreadable("a") == TrackLoadError::unreadable("b"));
    EXPECT_FALSE(TrackLoadError::tooLong(9001) == TrackLoadError::tooLong(9002));
}

TEST(TrackBuffer, builtFromArraysHasStorageEvenWhenEmpty) {
    TrackBuffer empty(std::span<const float>{}, std::span<const float>{}, 44100, 2);
    EXPECT_EQ(empty.frameCount(), 0);
    ASSERT_NE(empty.left(), nullptr);
    EXPECT_EQ(empty.left()[0], 0.0f);
    const std::vector<float> l = {1, 2, 3}, r = {4, 5, 6};
    TrackBuffer b(l, r, 48000, 2);
    EXPECT_EQ(b.frameCount(), 3);
    EXPECT_EQ(b.right()[2], 6.0f);
    EXPECT_EQ(b.leftBuffer().size(), 3u);
}

}  // namespace
}  // namespace kova
