/*
 * Checks the exporter end to end: a test writes float CAF files from a formula, exports them,
 * decodes the result with AudioFileReader and compares it with the same formula, so the expected
 * samples need no stored audio. The fixture gives each test a fresh directory with a 1.5 s stereo
 * take, and tests add further sources where they need another shape or rate. Refusals are checked
 * from both sides: the kind of error thrown, and which files exist or keep their content
 * afterwards. The last test needs no audio and checks the table of formats and its JSON form.
 */
#include "engine/AudioExporter.h"

#include "engine/AudioFileReader.h"
#include "engine/CAFWriter.h"
#include "engine/RecorderError.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <numbers>
#include <vector>

namespace kova {
namespace {

// The default rate of written sources and the rate the tones in music() are computed for. The 192
// kHz file reuses music() too, so its tones come out four times higher, which does not matter to a
// test of refusal.
constexpr double kExportRate = 48000;

using Signal = std::function<float(int channel, std::int64_t frame)>;

// The ASSERTs need a function returning void, and a failing one leaves only this helper: the
// calling test runs on with an incomplete file.
void writeCAF(const std::filesystem::path& path, int channels, std::int64_t frames, const Signal& signal,
              double rate = kExportRate) {
    CAFWriter writer(path, rate, channels);
    std::vector<float> block;
    for (std::int64_t start = 0; start < frames; start += 4096) {
        // The last block is shorter: 72000 frames are 17 blocks of 4096 and one of 2368.
        std::int64_t n = std::min<std::int64_t>(4096, frames - start);
        block.resize(static_cast<std::size_t>(n * channels));
        // Samples are interleaved: frame i of channel c sits at i * channels + c.
        for (std::int64_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c) block[static_cast<std::size_t>(i * channels + c)] = signal(c, start + i);
        ASSERT_EQ(writer.append(block.data(), n), 0);
    }
    // Closed by hand rather than by the destructor, so that the result can be checked before a
    // test reads the file.
    ASSERT_EQ(writer.close(), 0);
}

// Two tones, the left one peaking at exactly 0.5 at frame 1000.
float music(int channel, std::int64_t i) {
    // The peak is negative, so only a measurement of absolute values finds it. The tones stay
    // within 0.4 and 0.25, which makes this one sample the peak of the whole take: 0.5, or about
    // -6.02 dB.
    if (channel == 0 && i == 1000) return -0.5f;
    const double f = channel == 0 ? 440.0 : 1000.0;
    const double a = channel == 0 ? 0.4 : 0.25;
    return static_cast<float>(a *
                              std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / kExportRate));
}

// The length is what the reader announces, while samples (by channel, then frame) hold what it
// really delivered. Tests check both, as one does not prove the other.
struct Decoded {
    double rate = 0;
    int channels = 0;
    std::int64_t length = 0;
    std::vector<std::vector<float>> samples;
};

// Reads the whole file from its first frame without seeking, which makes the result usable as a
// reference for exports that start in the middle.
Decoded decode(const std::filesystem::path& path) {
    AudioFileReader reader(path);
    Decoded d;
    d.rate = reader.sampleRate();
    d.channels = reader.channelCount();
    d.length = reader.length();
    d.samples.assign(static_cast<std::size_t>(d.channels), {});
    std::vector<std::vector<float>> block(static_cast<std::size_t>(d.channels), std::vector<float>(8192));
    std::vector<float*> pointers;
    // The pointers stay valid through the loop because the blocks are not resized after this.
    for (auto& b : block) pointers.push_back(b.data());
    // A read of 0 frames ends the loop. A short read is fine, since only the n frames delivered
    // are appended.
    while (std::int64_t n = reader.read(pointers.data(), 8192))
        for (int c = 0; c < d.channels; ++c)
            d.samples[static_cast<std::size_t>(c)].insert(d.samples[static_cast<std::size_t>(c)].end(), block[static_cast<std::size_t>(c)].begin(),
                                                          block[static_cast<std::size_t>(c)].begin() + n);
    return d;
}

class AudioExporterTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Must stay declared after dir: members are initialised in order of declaration, and this path
    // is built from it.
    std::filesystem::path take = dir / "take.caf";
    static constexpr std::int64_t kFrames = 72000;  // 1.5 s: more than one block of 65536

    void SetUp() override { writeCAF(take, 2, kFrames, music); }
};

TEST_F(AudioExporterTest, EveryFormatRoundTripsThroughOurDecoder) {
    // The tolerance is a little more than one quantisation step: 2^-23 is about 1.2e-7 at 24 bits,
    // 2^-15 about 3.1e-5 at 16 bits. A negative value marks the lossy format, which is compared by
    // energy instead.
    struct Case { AudioFileFormat format; double tolerance; };
    const Case cases[] = {
        {AudioFileFormat::wav24, 2e-7},   {AudioFileFormat::wav16, 4e-5},  {AudioFileFormat::aiff24, 2e-7},
        {AudioFileFormat::aiff16, 4e-5},  {AudioFileFormat::m4aALAC, 2e-7}, {AudioFileFormat::flac, 2e-7},
        {AudioFileFormat::m4aAAC, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.format)));
        ExportOptions options;
        options.format = c.format;
        auto out = dir / ("out." + std::string(fileExtension(c.format)));
        std::vector<double> fractions;
        ExportReport report = AudioExporter::exportFile(take, out, options, [&](double f) { fractions.push_back(f); });

        EXPECT_EQ(report.url, out);
        EXPECT_EQ(report.frames, kFrames);
        EXPECT_DOUBLE_EQ(report.duration, 1.5);
        EXPECT_EQ(report.sampleRate, kExportRate);
        EXPECT_EQ(report.appliedGainDB, 0);
        EXPECT_EQ(report.clippedSamples, 0);
        // Expected of AAC as well, at a precision lossy coding would not keep, so the reported
        // peak has to describe the samples before encoding.
        EXPECT_NEAR(report.peakDB, 20 * std::log10(0.5), 1e-6);
        EXPECT_TRUE(report.validated);
        EXPECT_EQ(report.fileSize, static_cast<std::int64_t>(std::filesystem::file_size(out)));
        // One call per block of 65536 frames: about 0.91 after the first, then exactly 1 after the
        // remaining 6464.
        EXPECT_EQ(fractions, (std::vector<double>{65536.0 / kFrames, 1.0}));

        Decoded d = decode(out);
        EXPECT_EQ(d.rate, kExportRate);
        ASSERT_EQ(d.channels, 2);
        if (c.tolerance < 0) {
            // AAC codes whole packets, so the decoded length may differ from the source by some
            // padding.
            EXPECT_LT(std::llabs(d.length - kFrames), 4096);
            // Lossy: the energy of each channel survives within 1 dB.
            for (int ch = 0; ch < 2; ++ch) {
                double in = 0, out2 = 0;
                // Stops at the shorter of the two, as the decoded file may have fewer frames than
                // the take.
                for (std::int64_t i = 0; i < std::min<std::int64_t>(kFrames, static_cast<std::int64_t>(d.samples[ch].size())); ++i) {
                    in += music(ch, i) * music(ch, i);
                    out2 += d.samples[ch][static_cast<std::size_t>(i)] * d.samples[ch][static_cast<std::size_t>(i)];
                }
                EXPECT_NEAR(10 * std::log10(out2 / in), 0.0, 1.0) << ch;
            }
            continue;
        }
        EXPECT_EQ(d.length, kFrames);
        // An ASSERT, because the loop below indexes kFrames samples in each channel.
        ASSERT_EQ(static_cast<std::int64_t>(d.samples[0].size()), kFrames);
        double worst = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (std::int64_t i = 0; i < kFrames; ++i)
                worst = std::max(worst, static_cast<double>(std::fabs(d.samples[ch][static_cast<std::size_t>(i)] - music(ch, i))));
        EXPECT_LE(worst, c.tolerance);
    }
}

TEST_F(AudioExporterTest, RangesAreCutToTheFileAndEmptyRangesRefused) {
    ExportOptions options;
    // The end lies past the 1.5 s of the take and is pulled back to it, leaving frames 48000 to
    // 71999.
    options.range = SecondsRange{1.0, 10.0};
    auto report = AudioExporter::exportFile(take, dir / "tail.wav", options);
    EXPECT_EQ(report.frames, kFrames - 48000);
    Decoded d = decode(dir / "tail.wav");
    EXPECT_NEAR(d.samples[0][0], music(0, 48000), 2e-7);

    // In turn: no length, wholly past the end of the file, reversed, and not a number. All four
    // must give the same error.
    const SecondsRange empties[] = {{0.5, 0.5}, {2.0, 3.0}, {1.0, 0.5}, {std::nan(""), std::nan("")}};
    for (const auto& r : empties) {
        options.range = r;
        try {
            AudioExporter::exportFile(take, dir / "empty.wav", options);
            // Reached only when the export did not throw.
            ADD_FAILURE() << r.lower << "…" << r.upper;
        } catch (const RecorderError& e) {
            EXPECT_EQ(e.kind(), RecorderError::Kind::empty);
            EXPECT_STREQ(e.what(), "The recording contains no audio.");
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.wav"));
}

TEST_F(AudioExporterTest, RangesOfEncodedSourcesStartOnTheirExactFrame) {
    for (AudioFileFormat f : {AudioFileFormat::flac, AudioFileFormat::m4aALAC, AudioFileFormat::aiff16}) {
        SCOPED_TRACE(std::string(rawValue(f)));
        ExportOptions options;
        options.format = f;
        auto source = dir / ("source." + std::string(fileExtension(f)));
        AudioExporter::exportFile(take, source, options);
        // The reference is the encoded file decoded in full, not music(), so the 16-bit rounding
        // of the AIFF source is on both sides and only a wrong start frame shows up.
        Decoded whole = decode(source);

        options.format = AudioFileFormat::wav24;
        // Frames 36000 to 59999 at 48 kHz, hence the 24000 below. The options are new in each
        // round, so the export that makes the source is not cut.
        options.range = SecondsRange{0.75, 1.25};
        auto cut = dir / "cut.wav";
        auto report = AudioExporter::exportFile(source, cut, options);
        EXPECT_EQ(report.frames, 24000);
        Decoded part = decode(cut);
        ASSERT_EQ(part.length, 24000);
        // The first and last frames, and the pair around 4096, where an error at a block boundary
        // would show.
        for (std::int64_t i : {0, 1, 4095, 4096, 23999})
            EXPECT_NEAR(part.samples[0][static_cast<std::size_t>(i)], whole.samples[0][static_cast<std::size_t>(36000 + i)], 2e-7) << i;
    }
}

TEST_F(AudioExporterTest, NormalisingReplacesTheGainAndSilenceGetsNone) {
    ExportOptions options;
    options.normalizePeakDB = -1.0;
    options.gainDB = 12.0;  // ignored while normalising
    auto report = AudioExporter::exportFile(take, dir / "norm.wav", options);
    EXPECT_NEAR(report.appliedGainDB, -1.0 + 20 * std::log10(2.0), 1e-9);  // about +5.02 dB
    EXPECT_NEAR(report.peakDB, -1.0, 1e-5);
    // Measures the written file again, independently of the report: -1 dB is about 0.891.
    EXPECT_NEAR(AudioExporter::peak(dir / "norm.wav"), std::pow(10.0, -1.0 / 20), 1e-6);

    // Silence has no peak to scale from. The gain must come out as 0, not as the 12 dB still set
    // in the options, and the peak as the floor of -120 dB rather than minus infinity.
    writeCAF(dir / "silence.caf", 2, 4800, [](int, std::int64_t) { return 0.0f; });
    report = AudioExporter::exportFile(dir / "silence.caf", dir / "silence.wav", options);
    EXPECT_EQ(report.appliedGainDB, 0);
    EXPECT_EQ(report.peakDB, -120);
}

// A take of zeros and denormals (±1e-40) asks normalisation for some +800 dB: the float gain
// would be infinite and every sample full scale. Samples that are not numbers in a float source
// are silenced on reading and do not count as the peak; a gain too large for a float turns the
// loudest samples into infinities, which must not reach the file as full scale either.
TEST_F(AudioExporterTest, NoGainOrSampleThatIsNotANumberReachesTheFile) {
    struct Case {
        const char* name;
        Signal signal;
        std::optional<double> normalizePeakDB;
        // Has two uses: for a case that normalises it is the gain the report should show,
        // otherwise it is the gain asked for.
        double gainDB;
        bool withheld;
        std::int64_t nonFinite;
    };
    const float denormal = 1e-40f;
    // The floor is 1e-6, or -120 dB; 0.9e-6 is about -120.9 dB, so normalising is withheld. In the
    // last case 760 dB is a factor of 1e38, and 3e38 times that is far beyond the largest float.
    // It happens once in each channel, hence 2 samples.
    const Case cases[] = {
        {"a denormal peak normalised", [=](int c, std::int64_t i) { return i % 7 == 3 ? (c ? -denormal : denormal) : 0.0f; },
         -1.0, 0, true, 0},
        {"a peak just under the floor", [](int, std::int64_t i) { return i == 10 ? 0.9e-6f : 0.0f; }, -1.0, 0, true, 0},
        {"samples that are not numbers, normalised by the rest",
         [](int c, std::int64_t i) {
             // Both kinds are covered at one frame: NaN on the left, minus infinity on the right.
             // The 0.5 at frame 200 is then the true peak, which gives the usual gain of about
             // 5.02 dB.
             if (i == 100) return c ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
             return i == 200 ? 0.5f : 0.0f;
         },
         -1.0, -1.0 + 20 * std::log10(2.0), false, 0},
        {"a gain past the largest float", [](int, std::int64_t i) { return i == 5 ? 3e38f : 0.0f; }, std::nullopt,
         760.0, false, 2},
    };
    int n = 0;
    // ASSERT in a case ends that case only.
    const auto check = [&](const Case& c) {
        // A new source name for each case, while the output is the same file, replaced each time.
        const auto source = dir / ("odd" + std::to_string(++n) + ".caf");
        writeCAF(source, 2, 48000, c.signal);
        ExportOptions options;
        options.normalizePeakDB = c.normalizePeakDB;
        options.gainDB = c.normalizePeakDB ? 0.0 : c.gainDB;
        const auto report = AudioExporter::exportFile(source, dir / "odd.wav", options);
        EXPECT_NEAR(report.appliedGainDB, c.normalizePeakDB ? c.gainDB : options.gainDB, 1e-9);
        EXPECT_EQ(report.normalizationWithheld, c.withheld);
        EXPECT_EQ(report.nonFiniteSamples, c.nonFinite);
        // Samples that had to be replaced cost the export its validation, even though the file
        // itself decodes.
        EXPECT_EQ(report.validated, c.nonFinite == 0);
        EXPECT_TRUE(std::isfinite(report.peakDB));
        const Decoded d = decode(dir / "odd.wav");
        ASSERT_EQ(d.length, 48000);
        float loudest = 0;
        for (const auto& channel : d.samples)
            for (float x : channel) {
                ASSERT_TRUE(std::isfinite(x));
                loudest = std::max(loudest, std::fabs(x));
            }
        // A withheld gain leaves the source level, below 1e-6. Otherwise the loudest allowed is
        // the normalised 0.891, so 0.95 catches any full-scale sample.
        EXPECT_LT(loudest, c.withheld ? 1e-6f : 0.95f);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}

TEST_F(AudioExporterTest, FadesAndClippingFollowTheGainLaw) {
    writeCAF(dir / "dc.caf", 2, 96000, [](int, std::int64_t) { return 0.5f; });
    ExportOptions options;
    options.format = AudioFileFormat::flac;
    // The fade-in covers 48000 frames with gain i / 48000. The fade-out covers the last 24000 with
    // gain (96000 - i) / 24000, so frame 95999 still has 1 / 24000.
    options.fadeIn = 1.0;
    options.fadeOut = 0.5;
    auto report = AudioExporter::exportFile(dir / "dc.caf", dir / "faded.flac", options);
    Decoded d = decode(dir / "faded.flac");
    ASSERT_EQ(d.length, 96000);
    EXPECT_EQ(d.samples[0][0], 0.0f);
    EXPECT_NEAR(d.samples[0][24000], 0.25f, 2e-7);  // half the gain
    EXPECT_NEAR(d.samples[1][47999], 0.5f * 47999 / 48000, 2e-7);
    EXPECT_NEAR(d.samples[0][60000], 0.5f, 2e-7);   // between the fades
    EXPECT_NEAR(d.samples[0][95999], 0.5f / 24000, 2e-7);  // never exactly 0 at the end
    EXPECT_EQ(report.clippedSamples, 0);

    // +12 dB takes the 0.5 plateau to about 2.0: every sample of both channels counts.
    options = ExportOptions{};
    // The options were reset above, so neither the fades nor the FLAC format carry over.
    options.gainDB = 12.0;
    report = AudioExporter::exportFile(dir / "dc.caf", dir / "loud.wav", options);
    EXPECT_EQ(report.clippedSamples, 2 * 96000);
    // About +5.98 dB: the peak is reported as it was before clipping, so it can lie above 0.
    EXPECT_NEAR(report.peakDB, 20 * std::log10(0.5) + 12.0, 1e-5);
    EXPECT_TRUE(report.validated);
}

TEST_F(AudioExporterTest, AMonoSourceFeedsBothSides) {
    writeCAF(dir / "mono.caf", 1, 4800, [](int, std::int64_t i) { return static_cast<float>(i % 100) / 200.0f; });
    ExportOptions options;
    options.format = AudioFileFormat::aiff24;
    AudioExporter::exportFile(dir / "mono.caf", dir / "mono.aiff", options);
    Decoded d = decode(dir / "mono.aiff");
    ASSERT_EQ(d.channels, 2);
    // Compared without tolerance: both sides must hold identical samples, not merely close ones.
    EXPECT_EQ(d.samples[0], d.samples[1]);
    EXPECT_NEAR(d.samples[0][99], 99.0f / 200.0f, 2e-7);
}

TEST_F(AudioExporterTest, TheSourceItselfIsNeverTheDestination) {
    const auto before = std::filesystem::file_size(take);
    // The second path names the same file with a "." in between, which a plain comparison of paths
    // would take for another file.
    for (const auto& destination : {take, dir.path() / "." / "take.caf"}) {
        try {
            AudioExporter::exportFile(take, destination, ExportOptions{});
            ADD_FAILURE() << destination;
        } catch (const RecorderError& e) {
            EXPECT_EQ(e.kind(), RecorderError::Kind::io);
        }
    }
    // The size and the frame count show that the source was not truncated before the refusal.
    EXPECT_EQ(std::filesystem::file_size(take), before);
    auto info = inspectCAF(take);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->frames, kFrames);
}

TEST_F(AudioExporterTest, AFailedExportLeavesTheDestinationUntouched) {
    auto destination = dir / "keep.m4a";
    { std::ofstream(destination) << "previous export"; }
    // AAC has no 192 kHz mode: the encoder refuses once the export is under way.
    writeCAF(dir / "hires.caf", 2, 19200, music, 192000);
    ExportOptions options;
    options.format = AudioFileFormat::m4aAAC;
    EXPECT_THROW(AudioExporter::exportFile(dir / "hires.caf", destination, options), RecorderError);
    std::ifstream in(destination);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "previous export");
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    // The three are take.caf, hires.caf and keep.m4a.
    EXPECT_EQ(files, 3) << "no temporary file stays behind";

    // A successful export replaces it.
    options.format = AudioFileFormat::m4aALAC;
    auto report = AudioExporter::exportFile(take, destination, options);
    EXPECT_TRUE(report.validated);
    EXPECT_EQ(decode(destination).length, kFrames);
}

TEST_F(AudioExporterTest, UnreadableSourcesAndBadGainsAreClearErrors) {
    { std::ofstream(dir / "notes.caf") << "this is not audio"; }
    const std::filesystem::path sources[] = {dir / "missing.caf", dir / "notes.caf"};
    for (const auto& source : sources) {
        try {
            AudioExporter::exportFile(source, dir / "x.wav", ExportOptions{});
            ADD_FAILURE() << source;
        } catch (const RecorderError& e) {
            EXPECT_EQ(e.kind(), RecorderError::Kind::io);
            // rfind with position 0 looks for the prefix at the start only.
            EXPECT_EQ(std::string(e.what()).rfind("The recording could not be written: ", 0), 0u) << e.what();
        }
    }
    // Measuring a peak lets the reader's own error through, whereas an export turns it into a
    // RecorderError.
    EXPECT_THROW(AudioExporter::peak(dir / "missing.caf"), AudioFileError);
    ExportOptions options;
    options.gainDB = std::nan("");
    EXPECT_THROW(AudioExporter::exportFile(take, dir / "x.wav", options), RecorderError);
    // Covers all three refused exports above, as they share this destination.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.wav"));
}

TEST_F(AudioExporterTest, PeakMeasuresTheRangeOverAllChannels) {
    EXPECT_FLOAT_EQ(AudioExporter::peak(take), 0.5f);
    float expected = 0;
    // The same half second as the range below, searched directly. It leaves out the 0.5 at frame
    // 1000, so a peak taken over the whole file would fail.
    for (std::int64_t i = 24000; i < 48000; ++i)
        for (int ch = 0; ch < 2; ++ch) expected = std::max(expected, std::fabs(music(ch, i)));
    EXPECT_FLOAT_EQ(AudioExporter::peak(take, SecondsRange{0.5, 1.0}), expected);
    EXPECT_LT(expected, 0.5f);
    // An empty range or one past the end gives 0 here, where an export would throw.
    EXPECT_EQ(AudioExporter::peak(take, SecondsRange{1.0, 1.0}), 0.0f);
    EXPECT_EQ(AudioExporter::peak(take, SecondsRange{5.0, 6.0}), 0.0f);
}

TEST(AudioFileFormat, RawValuesNamesAndJSON) {
    struct Case { AudioFileFormat f; const char* raw; const char* name; const char* ext; bool lossless; };
    const Case cases[] = {
        {AudioFileFormat::wav24, "wav24", "WAV 24-bit", "wav", true},
        {AudioFileFormat::wav16, "wav16", "WAV 16-bit", "wav", true},
        {AudioFileFormat::aiff24, "aiff24", "AIFF 24-bit", "aiff", true},
        {AudioFileFormat::aiff16, "aiff16", "AIFF 16-bit", "aiff", true},
        {AudioFileFormat::m4aAAC, "m4aAAC", "AAC 256 kbps (M4A)", "m4a", false},
        {AudioFileFormat::m4aALAC, "m4aALAC", "Apple Lossless (M4A)", "m4a", true},
        {AudioFileFormat::flac, "flac", "FLAC", "flac", true},
    };
    // The cases must be in the order of allAudioFileFormats, since both are read with the same
    // index.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(allAudioFileFormats[i], c.f);
        EXPECT_EQ(rawValue(c.f), c.raw);
        EXPECT_EQ(displayName(c.f), c.name);
        EXPECT_EQ(fileExtension(c.f), c.ext);
        EXPECT_EQ(isLossless(c.f), c.lossless);
        nlohmann::json j = c.f;
        EXPECT_EQ(j, c.raw);
        EXPECT_EQ(j.get<AudioFileFormat>(), c.f);
    }
    // An unknown name and a value that is no string both have to throw, rather than fall back to
    // some format.
    EXPECT_THROW(nlohmann::json("mp3").get<AudioFileFormat>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json(3).get<AudioFileFormat>(), nlohmann::json::exception);
    EXPECT_EQ(settings(AudioFileFormat::m4aAAC, 44100).bitRate, 256000);
    EXPECT_TRUE(settings(AudioFileFormat::aiff16, 44100).bigEndian);
}

}  // namespace
}  // namespace kova
