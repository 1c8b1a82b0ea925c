/*
 * Gathers what the library stores about one audio file. Reading goes in stages: validation, a
 * check for protected content, a probe, and a plain audio reader when the probe fails or leaves
 * gaps. Tags are then read if the probe did not fail, and the file name supplies a title when they
 * have none. The stages share local values for duration, rate and channels, which must be usable
 * before the metadata is built.
 */
#include <cmath>
#include <limits>

#include "engine/AudioFileReader.h"
#include "library/ScriptFileFormat.h"
#include "media/AudioProbe.h"
#include "media/MP4Boxes.h"
#include "media/MediaImporter.h"
#include "media/MediaText.h"
#include "media/TagReader.h"
#include "media/TagValues.h"
#include "script/tools/ToolText.h"

namespace kova {

namespace fs = std::filesystem;

namespace {

// Rounds halves away from zero; a value beyond the 64-bit range saturates instead of being
// undefined (a few bytes over a duration of nanoseconds gives such a rate).
std::int64_t roundedSaturating(double value) {
    constexpr double limit = 9223372036854774784.0;  // the largest double below 2^63
    if (std::isnan(value)) return 0;
    // This test has to come before the cast, since converting an out-of-range double to an integer
    // is undefined. Infinity is caught here too.
    if (value >= limit) return std::numeric_limits<std::int64_t>::max();
    if (value <= -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::round(value));
}

}  // namespace

std::int64_t MediaImporter::sizeBasedBitRate(std::int64_t fileSize, double duration) {
    // Bytes times eight over seconds: 4,000,000 bytes in 200 seconds give 160,000 bits per second.
    // Tags and artwork in the file count as well, so the result is an estimate.
    return roundedSaturating(static_cast<double>(fileSize) * 8.0 / duration);
}

MediaImporter::SplitName MediaImporter::splitFileName(std::string_view name) {
    const std::string trimmed(ToolText::trimHorizontal(name));
    for (const std::string_view separator : {std::string_view(" - "), std::string_view(" \xE2\x80\x93 "),
                                              std::string_view(" \xE2\x80\x94 ")}) {
        // Separators are tried in list order, not by position, and the first match splits: "A - B
        // - C" gives artist "A" and title "B - C". The blanks are part of the separator, so "A-B"
        // stays whole.
        const std::size_t at = trimmed.find(separator);
        if (at == std::string::npos) continue;
        std::string artist(ToolText::trimHorizontal(std::string_view(trimmed).substr(0, at)));
        std::string title(
            ToolText::trimHorizontal(std::string_view(trimmed).substr(at + separator.size())));
        if (!artist.empty() && !title.empty()) return SplitName{std::move(artist), std::move(title)};
    }
    return SplitName{std::nullopt, trimmed};
}

ImportedMetadata MediaImporter::readMetadata(const fs::path& url, const CancelCheck& isCancelled) {
    const fs::path file = standardized(url);
    const std::string path = file.string();
    // Runs before anything opens the file, and its size is needed later for the fallback bit rate.
    const FileFacts facts = validate(file);

    double duration = 0;
    double sampleRate = 0;
    std::int64_t channels = 0;
    std::int64_t bitRate = 0;
    // Holds why the probe failed. It is not thrown at once, because the audio reader may still
    // manage the file; it also decides later whether tags are read.
    std::optional<std::string> assetFailure;

    // The asset stage.
    if (isCancelled && isCancelled()) throw LibraryError::cancelled();
    if (const auto boxes = MP4Boxes::read(file); boxes && boxes->hasProtectedContent())
        throw LibraryError::protectedContent(path);
    const AudioProbe probe = AudioProbe::probe(file, isCancelled);
    switch (probe.outcome) {
    case AudioProbe::Outcome::cancelled:
        throw LibraryError::cancelled();
    case AudioProbe::Outcome::failed:
        assetFailure = probe.failure;
        break;
    case AudioProbe::Outcome::noAudio:
        assetFailure = "no audio track";
        break;
    case AudioProbe::Outcome::ok:
        // A non-finite duration becomes 0, which sends the file to the audio reader below.
        duration = std::isfinite(probe.duration) ? probe.duration : 0;
        if (probe.estimatedBitRate > 0 && std::isfinite(probe.estimatedBitRate))
            bitRate = roundedSaturating(probe.estimatedBitRate);
        sampleRate = probe.sampleRate;
        channels = probe.channels;
        break;
    }

    // The audio-file stage: the format and the frame count, no decoding of the audio itself.
    if (assetFailure || !(sampleRate > 0) || channels == 0 || !(duration > 0)) {
        try {
            const AudioFileReader reader(file);
            sampleRate = reader.sampleRate();
            channels = reader.channelCount();
            // Frames over rate: 441,000 frames at 44,100 Hz last 10 seconds.
            if (sampleRate > 0) duration = static_cast<double>(reader.length()) / sampleRate;
        } catch (const AudioFileError& error) {
            // The probe's reason wins over the reader's when both failed.
            throw LibraryError::unreadableFile(path, assetFailure ? *assetFailure : std::string(error.what()));
        }
    }
    // Checked again because the reader can also report zeros. The negated comparisons reject NaN,
    // which `<= 0` would let through.
    if (!(sampleRate > 0) || channels == 0 || !(duration > 0) || !std::isfinite(duration))
        throw LibraryError::unreadableFile(path, assetFailure ? *assetFailure : "no decodable audio");
    // Covers a missing estimate and one that rounded to 0. The duration is known to be positive
    // and finite here, so the division is sound.
    if (bitRate < 1) bitRate = sizeBasedBitRate(facts.fileSize, duration);

    TagValues tags;
    // After a failed probe the tags stay at their defaults even if the reader succeeded, so the
    // title then comes from the file name.
    if (!assetFailure) tags.read(TagReader::read(file));

    ImportedMetadata metadata;
    metadata.url = file;
    metadata.title = tags.title;
    metadata.artist = tags.artist;
    if (metadata.title.empty()) {
        // The name stays bytes for opening the file; the title is text, its bad bytes replaced.
        SplitName split = splitFileName(ScriptFileFormat::decodeUTF8Lossy(file.stem().string()));
        metadata.title = std::move(split.title);
        // A tagged artist is kept; the name's artist just fills a gap. With a tagged title the
        // name is not consulted, even if the artist is empty.
        if (metadata.artist.empty() && split.artist) metadata.artist = std::move(*split.artist);
    }
    metadata.album = tags.album;
    metadata.genre = tags.genre;
    metadata.year = tags.year;
    metadata.comment = tags.comment;
    metadata.bpm = tags.bpm;
    metadata.key = tags.key;
    metadata.duration = duration;
    metadata.sampleRate = sampleRate;
    metadata.channels = channels;
    metadata.bitRate = bitRate;
    metadata.format = MediaText::lowercasedExtension(file);
    metadata.fileSize = facts.fileSize;
    metadata.dateModified = facts.dateModified;
    // A picture that yields no thumbnail leaves the artwork absent and does not fail the import.
    if (tags.artwork) metadata.artwork = thumbnail(*tags.artwork, artworkMaxPixelSize);
    metadata.bookmark = makeBookmark(file);
    return metadata;
}

}  // namespace kova
