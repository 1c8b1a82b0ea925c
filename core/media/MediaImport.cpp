/*
 * Turns audio files into library tracks, one file at a time. The import loop reads a file's
 * metadata, copies it into a track stamped with the current time, and hands that track to the
 * store together with the artwork, which travels separately. Errors become entries in a summary,
 * so one bad file does not stop those after it; cancellation and a busy library end the loop
 * early.
 */
#include "files/AsciiText.h"
#include "library/LibraryStore.h"
#include "media/MediaImporter.h"
#include "media/MediaText.h"
#include "script/tools/ToolText.h"

namespace kova {

namespace fs = std::filesystem;

bool MediaImporter::isCamelotCode(std::string_view text) {
    const std::string code = AsciiText::uppercased(ToolText::trimHorizontal(text));
    if (code.size() < 2) return false;
    const char letter = code.back();
    if (letter != 'A' && letter != 'B') return false;
    // The view points into `code`, so it is valid while that string lives. One leading plus is
    // accepted: "+8A" passes, while "+A" leaves no digits and fails.
    std::string_view number(code.data(), code.size() - 1);
    if (number.front() == '+') number.remove_prefix(1);
    if (number.empty()) return false;
    int value = 0;
    for (const char c : number) {
        if (c < '0' || c > '9') return false;
        // Capping at 100 keeps a long run of digits from overflowing while staying out of range.
        // Leading zeros do no harm: "012A" gives 0, 1, 12 and passes.
        value = std::min(value * 10 + (c - '0'), 100);
    }
    return value >= 1 && value <= 12;
}

Track ImportedMetadata::makeTrack(LibraryDate dateAdded) const {
    Track track;
    // The track has not been stored yet; importFiles records the one that upsertTrack returns, not
    // this one.
    track.id = 0;
    track.path = url.string();
    track.bookmark = bookmark;
    track.title = title;
    track.artist = artist;
    track.album = album;
    track.genre = genre;
    track.year = static_cast<int>(year);
    track.comment = comment;
    track.duration = duration;
    track.sampleRate = sampleRate;
    track.channels = static_cast<int>(channels);
    track.bitRate = bitRate;
    track.format = format;
    track.fileSize = fileSize;
    track.dateAdded = dateAdded;
    track.dateModified = dateModified;
    track.bpm = bpm;
    if (key) {
        // Upper-cased but otherwise as written: "05b" is kept as "05B", not "5B".
        if (MediaImporter::isCamelotCode(*key)) track.camelot = AsciiText::uppercased(*key);
        else track.key = key;
    }
    return track;
}

ImportSummary MediaImporter::importFiles(const std::vector<fs::path>& urls, LibraryStore& store,
                                         const std::function<void(const ImportProgress&)>& progress,
                                         const CancelCheck& isCancelled) {
    ImportSummary summary;
    const auto total = static_cast<std::int64_t>(urls.size());
    for (std::int64_t i = 0; i < total; ++i) {
        const fs::path& url = urls[static_cast<std::size_t>(i)];
        if (isCancelled && isCancelled()) {
            // Tracks stored before this point stay in the library and in the summary.
            summary.cancelled = true;
            return summary;
        }
        try {
            const ImportedMetadata metadata = readMetadata(url, isCancelled);
            const Track track = metadata.makeTrack(LibraryDate::now());
            summary.imported.push_back(store.upsertTrack(track, metadata.artwork));
        } catch (const LibraryError& error) {
            // A cancel noticed inside the read arrives as an exception; the interrupted file is
            // not counted as a failure.
            if (error.kind() == LibraryError::Kind::cancelled) {
                summary.cancelled = true;
                return summary;
            }
            if (error.isBusy()) {
                // Another program kept the library locked for as long as a write waits: every file
                // left would wait as long and fail alike. They are told as not imported, for that
                // reason, without being read.
                for (std::int64_t left = i; left < total; ++left) {
                    // Starts at the current file: with five files and a busy error at index 2,
                    // indexes 2, 3 and 4 become failures and progress still runs 3, 4, 5 of 5.
                    summary.failures.push_back(ImportFailure{urls[static_cast<std::size_t>(left)], error});
                    if (progress) progress(ImportProgress{left + 1, total, urls[static_cast<std::size_t>(left)]});
                }
                return summary;
            }
            summary.failures.push_back(ImportFailure{url, error});
        } catch (const std::exception& error) {
            summary.failures.push_back(
                ImportFailure{url, LibraryError::unreadableFile(url.string(), error.what())});
        }
        // Reached after a failure as well as a success, so the count keeps moving.
        if (progress) progress(ImportProgress{i + 1, total, url});
    }
    return summary;
}

}  // namespace kova
