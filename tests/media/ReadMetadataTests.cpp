/*
 * Encodes tones into a temporary folder, tags or damages them through the shared helpers, and
 * compares what MediaImporter::readMetadata returns with the values written. Where TagLib would
 * change a value on its way to disk, the bytes are patched after its last save. Expected failures
 * go through readError, which turns the thrown LibraryError into a value whose kind and reason can
 * be checked. Some tests go beneath the importer and call TagReader, MP4Boxes, the header
 * inspectors, AudioProbe and AudioFileReader directly. The last test damages whole files by a
 * fixed pattern and accepts either a plausible reading or a LibraryError.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <limits>

#include "engine/AudioFileHeader.h"
#include "engine/AudioFileReader.h"
#include "engine/CAFWriter.h"
#include "files/AsciiText.h"
#include "media/AudioProbe.h"
#include "media/MP4Boxes.h"
#include "media/MediaImporter.h"
#include "media/MediaText.h"
#include "media/TagReader.h"
#include "MediaTestFiles.h"
#include "support/FreezeGuard.h"
#include "support/HostileFiles.h"
#include "support/TempDir.h"

#include <taglib/infotag.h>
#include <taglib/wavfile.h>

namespace kova {
namespace {

namespace fs = std::filesystem;
using test::AudioKind;
using test::Bytes;

// Returns the LibraryError that the read throws. An exception of another type is not caught, so it
// leaves the helper and fails the calling test.
LibraryError readError(const fs::path& path, const MediaImporter::CancelCheck& isCancelled = {}) {
    try {
        MediaImporter::readMetadata(path, isCancelled);
    } catch (const LibraryError& error) {
        return error;
    }
    // ADD_FAILURE marks the test as failed but lets it run on, so a value must still be returned.
    // The fatal assertions cannot be used here, as they need a function returning void.
    ADD_FAILURE() << path << " was read";
    return LibraryError::io("read");
}

TEST(ReadMetadata, readsThePropertiesOfEveryFormat) {
    test::TempDir dir;
    struct Case {
        AudioKind kind;
        std::string name;
    };
    // "Tone.FLAC" checks that the format is lowercased while the title keeps its capital. AIFF
    // appears twice because the format follows the extension as spelled: "aiff" and "aif".
    const Case cases[] = {{AudioKind::mp3, "tone.mp3"}, {AudioKind::m4a, "tone.m4a"},
                          {AudioKind::flac, "Tone.FLAC"}, {AudioKind::wav, "tone.wav"},
                          {AudioKind::aiff, "tone.aiff"}, {AudioKind::aiff, "tone.aif"},
                          {AudioKind::caf, "tone.caf"}, {AudioKind::aac, "tone.aac"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        test::writeAudio(path, c.kind, 0.5);
        const ImportedMetadata m = MediaImporter::readMetadata(path);
        EXPECT_EQ(m.url, path);
        EXPECT_EQ(m.sampleRate, 44100);
        EXPECT_EQ(m.channels, 2);
        // Lossy encoders work in whole frames and add padding, so the length is not exact: an MP3
        // frame of 1152 samples is already 26 ms at 44.1 kHz.
        EXPECT_NEAR(m.duration, 0.5, 0.08);
        EXPECT_GT(m.bitRate, 0);
        EXPECT_EQ(m.fileSize, static_cast<std::int64_t>(fs::file_size(path)));
        // substr(1) drops the dot, so ".FLAC" is compared as "flac".
        EXPECT_EQ(m.format, AsciiText::lowercased(fs::path(c.name).extension().string().substr(1)));
        EXPECT_EQ(m.title, fs::path(c.name).stem().string());
        // None of these names holds a separator, so the whole stem becomes the title and no artist
        // is derived.
        EXPECT_EQ(m.artist, "");
        EXPECT_TRUE(m.bookmark.has_value());
        EXPECT_FALSE(m.artwork.has_value());
    }
}

TEST(ReadMetadata, readsId3TagsInMp3WavAndAiff) {
    test::TempDir dir;
    // Larger than the artwork the importer keeps, so that the scaling is tested along with the
    // tags.
    const Bytes cover = test::makeJPEG(1200, 800);
    for (const auto& [kind, name] : {std::pair{AudioKind::mp3, "t.mp3"}, std::pair{AudioKind::wav, "t.wav"},
                                     std::pair{AudioKind::aiff, "t.aiff"}}) {
        const fs::path path = dir / name;
        test::writeAudio(path, kind);
        // Several values need tidying on the way in: the title has outer spaces, the genre a
        // number before its text, the date a month and day, and the tempo a decimal comma. The key
        // is expected back as written.
        test::tagID3(path, kind,
                     {{"TIT2", " Night Drive "}, {"TPE1", "Kova"}, {"TALB", "Roads"},
                      {"TCON", "(17)Eurodisco"}, {"TDRC", "2019-05-01"}, {"COMM", "first pressing"},
                      {"TBPM", "127,5"}, {"TKEY", "8a"}},
                     {cover});
        const ImportedMetadata m = MediaImporter::readMetadata(path);
        EXPECT_EQ(m.title, "Night Drive") << name;
        EXPECT_EQ(m.artist, "Kova");
        EXPECT_EQ(m.album, "Roads");
        EXPECT_EQ(m.genre, "Eurodisco");
        EXPECT_EQ(m.year, 2019);
        EXPECT_EQ(m.comment, "first pressing");
        EXPECT_EQ(m.bpm, 127.5);
        EXPECT_EQ(m.key, "8a");
        ASSERT_TRUE(m.artwork.has_value()) << name;
        const auto info = test::jpegInfo(*m.artwork);
        ASSERT_TRUE(info);
        // 1200 × 800 is reduced by four in both directions, so the longer side becomes 300 and the
        // 3:2 shape is kept.
        EXPECT_EQ(info->width, 300);
        EXPECT_EQ(info->height, 200);
    }
}

// Most WAV tools write a RIFF INFO list rather than an ID3 chunk; it was once ignored.
TEST(ReadMetadata, readsRiffInfoTagsInWav) {
    test::TempDir dir;
    const fs::path path = dir / "info.wav";
    test::writeAudio(path, AudioKind::wav);
    {
        // The enclosing block destroys this object, and so closes the file, before the importer
        // opens the same path.
        TagLib::RIFF::WAV::File file(path.c_str());
        TagLib::RIFF::Info::Tag& info = *file.InfoTag();
        const std::pair<const char*, const char*> fields[] = {
            {"INAM", "Night Drive"}, {"IART", "Kova"},     {"IPRD", "Roads"},
            {"IGNR", "Techno"},      {"ICRD", "2019"},     {"ICMT", "first pressing"}};
        for (const auto& [id, text] : fields) info.setFieldText(id, TagLib::String(text, TagLib::String::UTF8));
        // Saving the INFO list alone keeps an ID3 chunk out of the file, so the values checked
        // next have to come from INFO.
        ASSERT_TRUE(file.save(TagLib::RIFF::WAV::File::Info));
    }
    const ImportedMetadata m = MediaImporter::readMetadata(path);
    EXPECT_EQ(m.title, "Night Drive");
    EXPECT_EQ(m.artist, "Kova");
    EXPECT_EQ(m.album, "Roads");
    EXPECT_EQ(m.genre, "Techno");
    EXPECT_EQ(m.year, 2019);
    EXPECT_EQ(m.comment, "first pressing");

    // Where an ID3 chunk is present too, its values come first.
    test::tagID3(path, AudioKind::wav, {{"TIT2", "From ID3"}}, {});
    const ImportedMetadata both = MediaImporter::readMetadata(path);
    EXPECT_EQ(both.title, "From ID3");
    // The genre was set in the INFO list and not in the ID3 chunk, so the two are merged field by
    // field: having one does not hide the other.
    EXPECT_EQ(both.genre, "Techno");
}

// Text after a number in brackets wins over the number. A number standing alone is looked up, so
// "17" gives "Rock", but "(80)" and "(200)" stay as written: ID3v1's own genre list ends at 79.
TEST(ReadMetadata, id3GenresAreReadAsWrittenNotAsTagLibRewritesThem) {
    test::TempDir dir;
    struct Case {
        std::string tcon;
        std::string genre;
    };
    // The expected genre is the same for both tag versions, although TagLib stores the frames
    // differently in each.
    for (const auto version : {TagLib::ID3v2::v3, TagLib::ID3v2::v4}) {
        for (const Case& c : {Case{"(17)Eurodisco", "Eurodisco"}, Case{"(17)Rock", "Rock"},
                              Case{"(200)", "(200)"}, Case{"(80)", "(80)"}, Case{"17", "Rock"},
                              Case{"Deep House", "Deep House"}}) {
            const fs::path path = dir / "g.mp3";
            // Every round uses the same path, so the audio is encoded again before tagging.
            // Tagging the previous round's file would add a second TCON frame beside the first.
            test::writeAudio(path, AudioKind::mp3, 0.2);
            test::tagID3(path, AudioKind::mp3,
                         {{"TCON", c.tcon}, {"TXXX:INITIALKEY", "Am"}, {"TXXX:BPM", "121"}}, {}, version);
            const ImportedMetadata m = MediaImporter::readMetadata(path);
            EXPECT_EQ(m.genre, c.genre) << c.tcon << " v2." << (version == TagLib::ID3v2::v3 ? 3 : 4);
            // The tag has no TKEY or TBPM frame, so the key and tempo have to come from the user
            // text frames.
            EXPECT_EQ(m.key, "Am");
            EXPECT_EQ(m.bpm, 121.0);
        }
    }
}

TEST(ReadMetadata, id3v23OriginalReleaseYearIsAYear) {
    // TagLib writes TDOR as TORY in a v2.3 tag and reads it back as TDOR.
    test::TempDir dir;
    const fs::path path = dir / "old.mp3";
    test::writeAudio(path, AudioKind::mp3, 0.2);
    // The test sets no recording date, so the year has to come from the original release date.
    test::tagID3(path, AudioKind::mp3, {{"TDOR", "1987"}}, {}, TagLib::ID3v2::v3);
    EXPECT_EQ(MediaImporter::readMetadata(path).year, 1987);
}

TEST(ReadMetadata, readsMp4AtomsIncludingTheRawNumericGenre) {
    test::TempDir dir;
    const fs::path path = dir / "t.m4a";
    test::writeAudio(path, AudioKind::m4a);
    // TagLib would write "gnre" as text and read it back as its own genre name, so a text
    // placeholder of four bytes is written and turned into the atom's 32-bit number in place.
    test::tagMP4(path,
                 {{"\251nam", "Sunrise"}, {"\251ART", "Kova"}, {"\251alb", "Dawn"}, {"\251day", "2018-06-01T00:00:00Z"},
                  {"\251cmt", "promo"}, {"----:com.apple.iTunes:initialkey", "12B"}, {"gnrX", "QZ7X"}},
                 124, {test::makeJPEG(64, 64)});
    // Both patches come after the TagLib save, since a later save could write the atom in TagLib's
    // own form again. The name is four bytes and so is the value, so the atom's sizes stay right.
    test::patchFile(path, "gnrX", "gnre");
    // The length is passed because the literal starts with zero bytes and would otherwise end at
    // once. 0x12 is 18, and "gnre" counts from one where ID3v1 counts from zero, so this is genre
    // 17, "Rock".
    test::patchFile(path, "QZ7X", std::string("\0\0\0\x12", 4));
    const ImportedMetadata m = MediaImporter::readMetadata(path);
    EXPECT_EQ(m.title, "Sunrise");
    EXPECT_EQ(m.artist, "Kova");
    EXPECT_EQ(m.album, "Dawn");
    // The atom holds a full timestamp, of which the year is kept.
    EXPECT_EQ(m.year, 2018);
    EXPECT_EQ(m.comment, "promo");
    EXPECT_EQ(m.genre, "Rock");
    EXPECT_EQ(m.bpm, 124.0);
    EXPECT_EQ(m.key, "12B");
    ASSERT_TRUE(m.artwork);
    // A cover of 64 pixels keeps its size: pictures are reduced to fit, not enlarged.
    EXPECT_EQ(test::jpegInfo(*m.artwork)->width, 64);
}

TEST(ReadMetadata, readsXiphCommentsAndPicturesInFlac) {
    test::TempDir dir;
    const fs::path path = dir / "t.flac";
    test::writeAudio(path, AudioKind::flac);
    // The first picture is three bytes that are no image and the second a valid JPEG, so the order
    // of the two decides the result.
    test::tagFLAC(path,
                  {{"TITLE", "Tide"}, {"ARTIST", "Kova"}, {"ALBUM", "Sea"}, {"GENRE", "(35)"},
                   {"DATE", "2017-03-02"}, {"COMMENT", "dub"}, {"BPM", "126"}, {"INITIALKEY", "05b"}},
                  {Bytes{1, 2, 3}, test::makeJPEG(40, 20)});
    const ImportedMetadata m = MediaImporter::readMetadata(path);
    EXPECT_EQ(m.title, "Tide");
    EXPECT_EQ(m.artist, "Kova");
    EXPECT_EQ(m.album, "Sea");
    // A bracketed number is looked up in FLAC comments as well as in ID3: 35 is "House".
    EXPECT_EQ(m.genre, "House");
    EXPECT_EQ(m.year, 2017);
    EXPECT_EQ(m.comment, "dub");
    EXPECT_EQ(m.bpm, 126.0);
    // The key is kept as written; the leading zero and the small letter are not normalised.
    EXPECT_EQ(m.key, "05b");
    // The first picture wins even though it cannot be decoded: no artwork, no failure.
    EXPECT_FALSE(m.artwork);
}

// TagReader is called directly because readMetadata would fill in a title from the file name and
// hide whether any tag items were found.
TEST(ReadMetadata, cafAndRawAacCarryNoTagItems) {
    test::TempDir dir;
    test::writeAudio(dir / "a.caf", AudioKind::caf);
    test::writeAudio(dir / "a.aac", AudioKind::aac);
    EXPECT_TRUE(TagReader::read(dir / "a.caf").empty());
    EXPECT_TRUE(TagReader::read(dir / "a.aac").empty());
}

TEST(ReadMetadata, titleAndArtistComeFromTheFileNameWhenUntagged) {
    test::TempDir dir;
    struct Case {
        std::string name;
        test::Frames frames;
        std::string title;
        std::string artist;
    };
    // A tagged artist still lets the name supply the title, without its artist part: "B", not "A -
    // B". A tagged title stops the name from being used at all, so "C - D.mp3" has no artist
    // rather than "C".
    const Case cases[] = {
        {"Artist - Title.mp3", {}, "Title", "Artist"},
        {"Intro.mp3", {}, "Intro", ""},
        {"A - B.mp3", {{"TPE1", "Tagged"}}, "B", "Tagged"},
        {"C - D.mp3", {{"TIT2", "Named"}}, "Named", ""},
    };
    for (const Case& c : cases) {
        const fs::path path = dir / c.name;
        test::writeAudio(path, AudioKind::mp3, 0.2);
        // With no frames listed the file is left untagged, which is a different case from a tag
        // with nothing in it.
        if (!c.frames.empty()) test::tagID3(path, AudioKind::mp3, c.frames);
        const ImportedMetadata m = MediaImporter::readMetadata(path);
        EXPECT_EQ(m.title, c.title) << c.name;
        EXPECT_EQ(m.artist, c.artist) << c.name;
    }
}

TEST(ReadMetadata, splitFileNameTriesTheSeparatorsInOrder) {
    struct Case {
        std::string name;
        std::optional<std::string> artist;
        std::string title;
    };
    // The spaced hyphen is tried before the en dash and the em dash, so it splits "Live – 1999 -
    // Remaster" although the en dash comes first. The first hyphen found divides the name, which
    // leaves "B - C" whole. A side that would be empty means no split, and the trimmed name
    // becomes the title.
    const Case cases[] = {
        {"A - B - C", "A", "B - C"},
        {"Live \xE2\x80\x93 1999 - Remaster", "Live \xE2\x80\x93 1999", "Remaster"},
        {"Live \xE2\x80\x93 1999", "Live", "1999"},
        {"  X \xE2\x80\x94 Y  ", "X", "Y"},
        {"- Intro", std::nullopt, "- Intro"},
        {" - Intro", std::nullopt, "- Intro"},
        {"Solo -  ", std::nullopt, "Solo -"},
        {"\tPlain\t", std::nullopt, "Plain"},
    };
    for (const Case& c : cases) {
        const auto split = MediaImporter::splitFileName(c.name);
        EXPECT_EQ(split.artist, c.artist) << c.name;
        EXPECT_EQ(split.title, c.title) << c.name;
    }
}

TEST(ReadMetadata, bitRateComesFromTheStreamOrFromTheFileSize) {
    test::TempDir dir;
    test::writeAudio(dir / "a.mp3", AudioKind::mp3);
    test::writeAudio(dir / "a.wav", AudioKind::wav);
    test::writeAudio(dir / "a.flac", AudioKind::flac);
    // The MP3 reports the rate set in encoderFor. Its size over its duration would also count
    // headers and padding.
    EXPECT_EQ(MediaImporter::readMetadata(dir / "a.mp3").bitRate, 128000);
    // Uncompressed audio has an exact rate: 44100 frames × 2 channels × 16 bits = 1411200.
    EXPECT_EQ(MediaImporter::readMetadata(dir / "a.wav").bitRate, 1411200);
    // FLAC states no data rate: the size over the duration stands in.
    const ImportedMetadata flac = MediaImporter::readMetadata(dir / "a.flac");
    EXPECT_EQ(flac.bitRate, MediaImporter::sizeBasedBitRate(flac.fileSize, flac.duration));

    // Bytes times eight over seconds: 4,000,000 × 8 / 100 = 320000.
    EXPECT_EQ(MediaImporter::sizeBasedBitRate(4'000'000, 100), 320000);
    EXPECT_EQ(MediaImporter::sizeBasedBitRate(3, 16), 2);  // 1.5 rounds away from zero
    // The quotient is far beyond 64 bits. The result stops at the largest value, where a plain
    // conversion from double would be undefined.
    EXPECT_EQ(MediaImporter::sizeBasedBitRate(std::numeric_limits<std::int64_t>::max(), 1e-9),
              std::numeric_limits<std::int64_t>::max());
}

TEST(ReadMetadata, filesWithoutReadableAudioFailWithTheirReason) {
    test::TempDir dir;
    test::writeText(dir / "notes.mp3", "these are liner notes, not audio\n");
    // A picture under an audio name: the refusal has to come from the contents, since the
    // extension alone would be accepted.
    test::writeBytes(dir / "cover.wav", test::makeJPEG(32, 32));
    const LibraryError text = readError(dir / "notes.mp3");
    EXPECT_EQ(text.kind(), LibraryError::Kind::unreadableFile);
    // For plain text the kind is fixed, but the reason merely has to be present; the picture and
    // the missing file have exact wording to match.
    EXPECT_FALSE(text.reason().empty());
    const LibraryError picture = readError(dir / "cover.wav");
    EXPECT_EQ(picture.kind(), LibraryError::Kind::unreadableFile);
    EXPECT_EQ(picture.reason(), "no audio track");
    EXPECT_EQ(readError(dir / "missing.flac").reason(), "no such file");
}

TEST(ReadMetadata, encryptedSampleEntryIsProtectedContent) {
    test::TempDir dir;
    const fs::path path = dir / "bought.m4a";
    test::writeAudio(path, AudioKind::m4a);
    // Swaps the type of the sample entry and nothing else. The audio data is as encoded, so the
    // refusal rests on the entry's type and not on a failed decode. Both names have four letters,
    // so the box sizes still hold.
    test::patchFile(path, "mp4a", "drms");
    const LibraryError error = readError(path);
    EXPECT_EQ(error.kind(), LibraryError::Kind::protectedContent);
    EXPECT_EQ(error.description(), "The file is DRM-protected and cannot be played: " + path.string());
}

TEST(ReadMetadata, cancellationDuringTheReadIsReportedAsCancelled) {
    test::TempDir dir;
    test::writeAudio(dir / "a.m4a", AudioKind::m4a);
    // Cancelled from the first poll on.
    EXPECT_EQ(readError(dir / "a.m4a", [] { return true; }).kind(), LibraryError::Kind::cancelled);
    int polls = 0;
    // The first poll lets the read go on and the second cancels it. A read that polled once and
    // then finished would succeed, and readError would record that as a failure.
    EXPECT_EQ(readError(dir / "a.m4a", [&] { return ++polls > 1; }).kind(), LibraryError::Kind::cancelled);
}

// Every reader of an audio file's tags, properties and header opens what stands at its path
// without waiting and reads nothing but a regular file: a named pipe put where a track was (its
// writer silent) held TagLib and the audio file reader in their reads for good, past any cancel.
TEST(ReadMetadata, everyReaderOfAnAudioFileRefusesWhatIsNotARegularFileAtOnce) {
    test::TempDir dir;
    // Declared before the loop so that it lives through every reader call below.
    const test::FreezeGuard guard("a reader of an audio file's path that is not a regular file");
    for (const test::NotAFile::Kind kind : test::NotAFile::every) {
        SCOPED_TRACE(test::NotAFile::noun(kind));
        // Each kind gets the same audio extension, so a reader cannot refuse by name and has to
        // look at what stands at the path.
        const fs::path path = dir / (std::string(test::NotAFile::noun(kind)) + ".mp3");
        // Has to stay in scope until the readers of this round are done, as it stands for the
        // thing at the path.
        const test::NotAFile thing(path, kind);
        EXPECT_TRUE(TagReader::read(path).empty());
        EXPECT_FALSE(MP4Boxes::read(path).has_value());
        EXPECT_FALSE(inspectAudioHeader(path).has_value());
        EXPECT_FALSE(inspectCAF(path).has_value());
        const AudioProbe probe = AudioProbe::probe(path, {});
        EXPECT_EQ(probe.outcome, AudioProbe::Outcome::failed);
        // The message has to name the kind of thing found, so a general failure text would not
        // pass.
        EXPECT_NE(probe.failure.find(test::NotAFile::noun(kind)), std::string::npos) << probe.failure;
        try {
            // The constructor itself is expected to throw, before any audio is asked for.
            const AudioFileReader reader(path);
            ADD_FAILURE() << "read";
        } catch (const AudioFileError& error) {
            EXPECT_NE(std::string(error.what()).find(test::NotAFile::noun(kind)), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// Damaged files of every tagged kind: each is read or refused with a LibraryError, never a
// crash, a hang or another exception (the sanitizer builds check the parsers' bounds too).
TEST(ReadMetadata, damagedFilesAreRefusedCleanly) {
    test::TempDir dir;
    const test::Bytes cover = test::makeJPEG(64, 64);
    std::vector<fs::path> originals;
    for (const auto& [kind, name] : {std::pair{AudioKind::mp3, "a.mp3"}, std::pair{AudioKind::m4a, "a.m4a"},
                                     std::pair{AudioKind::flac, "a.flac"}, std::pair{AudioKind::wav, "a.wav"},
                                     std::pair{AudioKind::aiff, "a.aiff"}}) {
        const fs::path path = dir / name;
        // 0.2 s is well under the 0.5 s limit checked at the end, which leaves room for encoder
        // padding.
        test::writeAudio(path, kind, 0.2);
        // The title "x" matches no file name used here, so the checks below can tell a title from
        // the tag from one made out of the name.
        if (kind == AudioKind::m4a) test::tagMP4(path, {{"\251nam", "x"}, {"gnrX", "QZ7X"}}, 120, {cover});
        else if (kind == AudioKind::flac) test::tagFLAC(path, {{"TITLE", "x"}}, {cover});
        else test::tagID3(path, kind, {{"TIT2", "x"}, {"TCON", "(17)x"}}, {cover});
        originals.push_back(path);
    }
    std::vector<fs::path> damaged;
    for (const fs::path& original : originals) {
        const test::Bytes bytes = test::readBytes(original);
        // The first six variants cut the file short and the other six overwrite part of it, which
        // makes 60 damaged files from the five originals.
        for (int variant = 0; variant < 12; ++variant) {
            test::Bytes copy = bytes;
            if (variant < 6) {
                // Keeps one to six sevenths: a file of 7000 bytes is cut to 1000, 2000 and so on
                // up to 6000. Multiplying before dividing keeps the rounding loss under one byte.
                copy.resize(copy.size() * static_cast<std::size_t>(variant + 1) / 7);
            } else {
                // Scribble over a stretch of the headers and tags.
                const std::size_t at = (copy.size() / 11) * static_cast<std::size_t>(variant - 5) % copy.size();
                // The pattern depends on the position alone, so a failing variant can be repeated.
                // The cast keeps the low byte: positions 0 and 256 both give 0xFF. The inner bound
                // stops at the end of the file.
                for (std::size_t i = at; i < std::min(copy.size(), at + 64); ++i) copy[i] = static_cast<std::uint8_t>(0xFF - i);
            }
            // The running count keeps the names distinct across the formats, and the original
            // extension is kept because the importer may go by it.
            damaged.push_back(dir / ("damaged" + std::to_string(damaged.size()) + original.extension().string()));
            test::writeBytes(damaged.back(), copy);
        }
    }
    // Each file either reads as what is left of it (the tagged title or, with the tag gone, the
    // file name; a duration no longer than the original's) or is refused with a message naming it.
    int read = 0;
    int refused = 0;
    for (const fs::path& url : damaged) {
        // LibraryError is the one type caught, so any other exception ends the test as a failure.
        try {
            const ImportedMetadata metadata = MediaImporter::readMetadata(url);
            ++read;
            EXPECT_TRUE(metadata.title == "x" || metadata.title == url.stem().string()) << url << ": " << metadata.title;
            // The finite check comes first so that a damaged header giving NaN or infinity is
            // reported as such; the upper limit catches lengths taken from overwritten size
            // fields.
            EXPECT_TRUE(std::isfinite(metadata.duration) && metadata.duration >= 0 && metadata.duration < 0.5)
                << url << ": " << metadata.duration;
        } catch (const LibraryError& error) {
            ++refused;
            EXPECT_NE(error.description().find(url.string()), std::string::npos) << error.description();
        }
    }
    // The set holds files too damaged to read and files whose damage misses what is read.
    EXPECT_GT(read, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace kova
