/*
 * Checks the built-in demo tracks from their fixed specifications, through the WAV writer, to the
 * files and library rows that an install leaves behind. Installing renders tracks into the demo
 * folder, adds a row for each and starts analysis; a second install keeps what is already there.
 * The tests ask for 2 or 3 seconds of audio instead of the full lengths, and use the exact file
 * size to tell which render a file came from.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "SessionTestSupport.h"
#include "engine/TrackBuffer.h"
#include "support/UnixSocket.h"

namespace kova {
namespace {

using test::SessionRig;
using test::waitUntil;

// A file that cannot be opened gives an empty vector, which the size check in the caller then
// catches.
std::vector<std::uint8_t> readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a little-endian number by starting at its last, highest byte. The bytes 44 AC 00 00 give
// 0, 0, AC and then AC44, which is 44100. The caller must make sure that the range lies inside the
// data and that bytes is at most 4.
std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

TEST(DemoTracks, specsAreTheSixTracks) {
    const auto& specs = DJSession::demoSpecs();
    ASSERT_EQ(specs.size(), 6u);
    const char* titles[] = {"Night Drive", "Solar Wind", "Deep Current", "Glass Harbour", "Broken Signal", "First Light"};
    const double bpms[] = {124, 126, 128, 122, 140, 100};
    const int tonics[] = {9, 4, 11, 0, 7, 5};
    const double seconds[] = {150, 150, 150, 140, 130, 120};
    const std::uint64_t seeds[] = {11, 23, 37, 41, 53, 67};
    // The arrays run parallel to the specs, so the order of the tracks is fixed too; the install
    // test relies on it to pair rows with specs.
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(specs[i].title, titles[i]);
        EXPECT_EQ(specs[i].spec.bpm, bpms[i]);
        EXPECT_EQ(specs[i].spec.tonic, tonics[i]);
        EXPECT_EQ(specs[i].spec.seconds, seconds[i]);
        EXPECT_EQ(specs[i].spec.seed, seeds[i]);
        EXPECT_EQ(specs[i].spec.offsetSeconds, 0);
        EXPECT_EQ(specs[i].spec.swing, 0);
    }
    EXPECT_EQ(specs[3].spec.mode, KeyMode::major);
    EXPECT_EQ(specs[4].spec.style, SignalSynth::TrackSpec::Style::breakbeat);
    EXPECT_EQ(specs[5].spec.style, SignalSynth::TrackSpec::Style::ambient);
}

TEST(DemoTracks, writeWAVWritesSixteenBitStereoAndClampsFullScale) {
    test::TempDir dir;
    std::vector<float> left(44100, 0.0f), right(44100, 0.0f);
    left[0] = 1.0f;    // must not wrap to -32768
    left[1] = -1.0f;
    left[2] = 2.5f;    // clamped
    left[3] = 0.5f;
    right[0] = NAN;
    const auto path = dir / "one.wav";
    DJSession::writeWAV(left, right, 44100, path);
    const auto b = readAll(path);
    // The header takes 44 bytes, and each frame takes 4: two channels of two bytes.
    ASSERT_EQ(b.size(), 44u + 44100u * 4u);
    EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
    // The RIFF size leaves out the first 8 bytes, the tag and the size itself, so 44 becomes 36.
    EXPECT_EQ(le(b, 4, 4), 36u + 44100u * 4u);
    EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(le(b, 20, 2), 1u);       // PCM
    EXPECT_EQ(le(b, 22, 2), 2u);       // channels
    EXPECT_EQ(le(b, 24, 4), 44100u);   // rate
    EXPECT_EQ(le(b, 28, 4), 176400u);  // byte rate
    EXPECT_EQ(le(b, 32, 2), 4u);       // block align
    EXPECT_EQ(le(b, 34, 2), 16u);      // bits
    EXPECT_EQ(std::memcmp(b.data() + 36, "data", 4), 0);
    EXPECT_EQ(le(b, 40, 4), 44100u * 4u);
    const auto sample = [&](std::size_t frame, int channel) {
        // Samples are interleaved, left before right. Frame 1 on the left starts at 44 + 4 = 48,
        // and its right sample at 50.
        return static_cast<std::int16_t>(le(b, 44 + frame * 4 + static_cast<std::size_t>(channel) * 2, 2));
    };
    EXPECT_EQ(sample(0, 0), 32767);
    // NaN has no integer value to convert to, so it is written as silence.
    EXPECT_EQ(sample(0, 1), 0);
    // Both directions scale by 32767, so -1 does not reach -32768.
    EXPECT_EQ(sample(1, 0), -32767);
    EXPECT_EQ(sample(2, 0), 32767);
    EXPECT_EQ(sample(3, 0), 16384);  // 0.5 × 32767 rounded
    // FFmpeg reads it back as one second of stereo.
    const auto buffer = TrackBuffer::load(path);
    EXPECT_EQ(buffer->frameCount(), 44100);
    EXPECT_EQ(buffer->sampleRate(), 44100);
}

TEST(DemoTracks, failedWritesThrowAndLeaveNoFile) {
    test::TempDir dir;
    const std::vector<float> samples(100, 0.1f);
    EXPECT_THROW(DJSession::writeWAV(samples, std::vector<float>(99), 44100, dir / "short.wav"), std::invalid_argument);
    EXPECT_FALSE(std::filesystem::exists(dir / "short.wav"));
    EXPECT_THROW(DJSession::writeWAV(samples, samples, 44100, dir / "no folder" / "x.wav"),
                 std::filesystem::filesystem_error);
    // The target is taken by a folder: the finished file cannot be moved there.
    std::filesystem::create_directories(dir / "taken.wav" / "inside");
    // The folder is not empty, so a rename cannot replace it.
    EXPECT_THROW(DJSession::writeWAV(samples, samples, 44100, dir / "taken.wav"), std::filesystem::filesystem_error);
    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path());
    // Listing the whole folder also catches a temporary file left behind under another name.
    EXPECT_EQ(left, std::vector<std::filesystem::path>{dir / "taken.wav"});
}

TEST(DemoTracks, installWritesSixFilesAndRowsOnceAndRerendersOnlyWhatWasDeleted) {
    SessionRig rig;
    const auto rows = rig.session->installDemoTracks(2);
    ASSERT_EQ(rows.size(), 6u);
    const auto folder = rig.session->directories().demoTracks();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Track& row = rows[i];
        const auto file = folder / (DJSession::demoSpecs()[i].title + ".wav");
        EXPECT_EQ(row.path, file.string());
        // Two seconds make 44 + 2 × 176400 = 352844 bytes.
        EXPECT_EQ(std::filesystem::file_size(file), 44u + 2u * 44100u * 4u);
        EXPECT_EQ(row.fileSize, static_cast<std::int64_t>(std::filesystem::file_size(file)));
        EXPECT_EQ(row.title, DJSession::demoSpecs()[i].title);
        EXPECT_EQ(row.artist, "KOVA DJ");
        EXPECT_EQ(row.album, "Demo Tracks");
        EXPECT_EQ(row.duration, 2);
        EXPECT_EQ(row.sampleRate, 44100);
        EXPECT_EQ(row.channels, 2);
        EXPECT_EQ(row.format, "wav");
        EXPECT_TRUE(row.bookmark.has_value());
        EXPECT_GT(row.id, 0);
    }
    EXPECT_EQ(rows[2].genre, "Techno");
    EXPECT_EQ(rows[4].genre, "Breakbeat");
    // The analysis pass that follows analyses all six.
    ASSERT_TRUE(waitUntil([&] {
        for (const Track& r : rows)
            if (rig.library().track(r.id)->analysisVersion != 1) return false;
        return true;
    }));

    const auto solar = folder / "Solar Wind.wav";
    const auto nightTime = std::filesystem::last_write_time(folder / "Night Drive.wav");
    std::filesystem::remove(solar);
    // Asking for 3 seconds shows what was rendered again: the deleted track grows to 529244 bytes,
    // while a file that was kept stays at 352844.
    const auto again = rig.session->installDemoTracks(3);
    ASSERT_EQ(again.size(), 6u);
    EXPECT_EQ(again[0].id, rows[0].id);
    EXPECT_EQ(std::filesystem::last_write_time(folder / "Night Drive.wav"), nightTime);
    EXPECT_EQ(std::filesystem::file_size(folder / "Night Drive.wav"), 44u + 2u * 44100u * 4u);
    EXPECT_EQ(std::filesystem::file_size(solar), 44u + 3u * 44100u * 4u);
    // The repeated install must reuse the rows, including the one whose file was rendered again.
    EXPECT_EQ(rig.library().count(TrackQuery{}), 6);
}

// A demo track's name held by a link to the user's own file, a named pipe or a listening socket:
// the install puts the track there, replacing the entry. The user's file is neither listed as a
// demo track nor touched, the pipe is not opened and every row is the demo's own WAV.
TEST(DemoTracks, aLinkAPipeOrASocketAtADemoTracksNameIsReplacedByTheTrack) {
    SessionRig rig;
    const auto folder = rig.session->directories().demoTracks();
    std::filesystem::create_directories(folder);
    const auto outside = rig.dir / "my own mix.wav";
    const std::vector<float> samples(44100, 0.1f);
    // One second of audio gives this file 176444 bytes, so a demo track written through the link
    // would change its size.
    DJSession::writeWAV(samples, samples, 44100, outside);
    const auto outsideSize = std::filesystem::file_size(outside);
    const auto at = [&](std::size_t i) { return folder / (DJSession::demoSpecs()[i].title + ".wav"); };
    std::filesystem::create_symlink(outside, at(0));
    // Opening a pipe normally blocks until its other end is opened too, so an install that tried
    // to read this one could hang.
    ASSERT_EQ(::mkfifo(at(1).c_str(), 0600), 0);
    // The descriptor stays open until the install is done, so the socket is still listening while
    // its name is replaced.
    const int socket = test::UnixSocketPath(at(2)).bind(true);
    ASSERT_GE(socket, 0);

    const auto rows = rig.session->installDemoTracks(2);
    ::close(socket);
    ASSERT_EQ(rows.size(), 6u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(at(i).string());
        // symlink_status looks at the entry itself. Following the link would report the user's
        // regular file and hide that the link was still there.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(at(i))));
        EXPECT_EQ(std::filesystem::file_size(at(i)), 44u + 2u * 44100u * 4u);
        EXPECT_EQ(rows[i].path, at(i).string());
        EXPECT_EQ(rows[i].fileSize, static_cast<std::int64_t>(44u + 2u * 44100u * 4u));
    }
    EXPECT_EQ(std::filesystem::file_size(outside), outsideSize);
    EXPECT_EQ(rig.library().count(TrackQuery{}), 6);
}

TEST(DemoTracks, anUncreatableFolderThrowsBeforeAnythingIsWritten) {
    SessionRig rig;
    { std::ofstream(rig.session->directories().demoTracks()) << "not a folder"; }
    // A file holds the folder's own name, so the install fails at its first step and no row may be
    // added.
    EXPECT_THROW(rig.session->installDemoTracks(2), std::filesystem::filesystem_error);
    EXPECT_EQ(rig.library().count(TrackQuery{}), 0);
}

}  // namespace
}  // namespace kova
