/*
 * Lists the takes and exported files of a folder and reduces audio files to one peak per column
 * for drawing. The scan combines the file system's facts about a file with the length an audio
 * reader reports; a take is also checked for an unclosed data chunk. An overview first tries to
 * read raw floats from the file on up to four threads, and falls back to the decoder when that
 * yields nothing. Both routes use the same column layout and the same peak walk, so a frame falls
 * in the same column either way.
 */
#include "features/recording/RecordingFiles.h"

#include "files/AsciiText.h"
#include "files/OutsideFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "engine/AudioFileFormat.h"
#include "engine/AudioFileReader.h"
#include "engine/CAFWriter.h"
#include "engine/Recorder.h"

namespace kova::RecordingFiles {

namespace {

// The defaults stand for what the file system did not report: not regular, size 0, no date.
struct FileFacts {
    bool regular = false;
    std::int64_t size = 0;
    std::optional<LibraryDate> birth;
    std::optional<LibraryDate> modified;
};

// Shifts Unix time to LibraryDate's own reference: 10 s and 500000000 ns become 10.5 less the
// offset.
LibraryDate dateOf(const struct statx_timestamp& t) {
    return LibraryDate{double(t.tv_sec) + double(t.tv_nsec) / 1e9 - LibraryDate::unixSecondsAtReference};
}

// Size, kind, birth and modification time in one request; birth only where the file system
// keeps it.
std::optional<FileFacts> factsOf(const std::filesystem::path& file) {
    struct statx info {};
    // Flags of 0 follow symbolic links, so the facts describe the target of a link rather than the
    // link.
    if (::statx(AT_FDCWD, file.c_str(), 0, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &info) != 0)
        return std::nullopt;
    FileFacts facts;
    // The call can succeed without filling every requested field; the returned mask tells which
    // ones hold real values, so each is tested before it is used.
    facts.regular = (info.stx_mask & STATX_TYPE) && S_ISREG(info.stx_mode);
    if (info.stx_mask & STATX_SIZE) facts.size = std::int64_t(info.stx_size);
    if (info.stx_mask & STATX_BTIME) facts.birth = dateOf(info.stx_btime);
    if (info.stx_mask & STATX_MTIME) facts.modified = dateOf(info.stx_mtime);
    return facts;
}

struct AudioLength {
    std::int64_t frames = 0;
    double sampleRate = 0;
};

// Turns a reader's exception into an empty result, so that one undecodable file does not end the
// loops in `scan`.
std::optional<AudioLength> audioLength(const std::filesystem::path& file) {
    try {
        const AudioFileReader reader(file);
        return AudioLength{reader.length(), reader.sampleRate()};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool isExportExtension(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    // The extension includes its dot: "mix" gives an empty string and "mix." gives ".", and both
    // are refused here before the dot is cut off.
    if (extension.size() < 2) return false;
    extension = AsciiText::lowercased(extension.substr(1));
    return std::any_of(allAudioFileFormats.begin(), allAudioFileFormats.end(),
                       [&](AudioFileFormat f) { return fileExtension(f) == extension; });
}

template <typename Item>
void newestFirst(std::vector<Item>& items) {
    // The sort is stable, so files with equal dates, such as several at distantPast, keep the
    // order in which they were listed.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.date > b.date; });
}

// Shifts in unsigned arithmetic, the first byte ending up highest: six zero bytes, then 1 and 0,
// give 256. Eight bytes of 0xFF become -1, the size that marks an open data chunk.
std::int64_t bigEndian64(const unsigned char* bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
    return static_cast<std::int64_t>(value);
}

}  // namespace

RecordingScan scan(const std::filesystem::path& directory, const std::optional<std::filesystem::path>& active) {
    RecordingScan result;
    // Normalised as text only, so "a/./b" matches "a/b"; the disk is not consulted and links are
    // not resolved.
    const std::optional<std::filesystem::path> activeNormal =
        active ? std::optional(active->lexically_normal()) : std::nullopt;
    for (const std::filesystem::path& file : Recorder::recoverableTakes(directory)) {
        if (activeNormal && file.lexically_normal() == *activeNormal) continue;
        const std::optional<FileFacts> facts = factsOf(file);
        const std::optional<AudioLength> length = audioLength(file);
        // A take needs a readable length with frames, while missing facts only cost it its date
        // and size.
        if (!length || length->frames <= 0) continue;
        RecordingTake take;
        take.url = file;
        take.date = facts ? facts->birth.value_or(facts->modified.value_or(distantPast)) : distantPast;
        take.sampleRate = length->sampleRate;
        // The floor of 1 avoids dividing by a rate of zero; 96000 frames at 48000 Hz give 2
        // seconds.
        take.duration = double(length->frames) / std::max(length->sampleRate, 1.0);
        take.size = facts ? facts->size : 0;
        take.recovered = isUnclosedCAF(file);
        result.takes.push_back(std::move(take));
    }

    // Opening or advancing the iterator reports through this code instead of throwing. An error
    // ends the loop and keeps the exports gathered so far.
    std::error_code error;
    // Hidden files are listed like any other: a file the user named ".mix.wav" is still theirs.
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const std::filesystem::path file = it->path();
        if (!isExportExtension(file)) continue;
        const std::optional<FileFacts> facts = factsOf(file);
        // Drops a folder named "x.wav", and also a FIFO before the audio reader would open it.
        if (!facts || !facts->regular) continue;
        ExportedFile exported;
        exported.url = file;
        exported.date = facts->modified.value_or(distantPast);
        if (const std::optional<AudioLength> length = audioLength(file))
            exported.duration = double(length->frames) / std::max(length->sampleRate, 1.0);
        exported.size = facts->size;
        result.exports.push_back(std::move(exported));
    }
    newestFirst(result.takes);
    newestFirst(result.exports);
    return result;
}

// Walks the chunks from offset 8, behind the file header; each has a 4-byte type and an 8-byte
// size before its body. The first "data" chunk decides. At offset 8 with size 1000 it ends at 8 +
// 12 + 1000 = 1020, so a file of 1020 bytes is closed and one of 1500 is not.
bool isUnclosedCAF(const std::filesystem::path& path) {
    // Opened without waiting and refused unless it is a regular file: a FIFO in the recordings
    // folder would hold the takes' list for good.
    std::optional<OutsideFile> opened;
    try {
        opened.emplace(OutsideFile::open(path));
    } catch (const OutsideFileError&) {
        return false;
    }
    const OutsideFile& file = *opened;
    // 20 bytes are the 8 of the file header and the 12 of one chunk header.
    if (file.size() < 20) return false;
    const auto length = static_cast<std::int64_t>(file.size());
    std::int64_t offset = 8;
    for (;;) {
        std::array<unsigned char, 12> header{};
        if (!file.readAt(static_cast<std::uint64_t>(offset), header.data(), header.size())) return false;
        const std::int64_t size = bigEndian64(header.data() + 4);
        std::int64_t next = 0;
        // A sum beyond the 64-bit range cannot equal the file's length nor lie inside it.
        const bool overflow =
            __builtin_add_overflow(offset, std::int64_t(12), &next) || __builtin_add_overflow(next, size, &next);
        if (std::equal(header.begin(), header.begin() + 4, "data")) {
            // The sign is tested first: an open size of -1 makes the computed end meaningless.
            return size < 0 || overflow || next != length;
        }
        if (size < 0 || overflow) return false;
        std::int64_t nextEnd = 0;
        // The next chunk header must fit inside the file. Since a size below zero was refused
        // above, the offset grows by at least 12 each round and the loop ends.
        if (__builtin_add_overflow(next, std::int64_t(12), &nextEnd) || nextEnd > length) return false;
        offset = next;
    }
}

namespace {

// The frames of each column: the column of frame f is f·C/F, so column c begins at ceil(c·F/C),
// computed as c·q + ceil(c·r/C) with F = q·C + r, which stays inside 64 bits.
struct OverviewColumns {
    // `count` must lie between 1 and `frames`, which gives each column at least one frame. With 10
    // frames and 4 columns the columns begin at 0, 3, 5 and 8, and the end past the last is 10.
    std::int64_t frames;
    std::int64_t count;
    std::int64_t firstFrameOf(std::int64_t column) const {
        return column * (frames / count) + (column * (frames % count) + count - 1) / count;
    }
};

// Walks blocks of frames in order and raises each column's peak over the block's frames.
class PeakWalk {
public:
    // Keeps a reference to the layout, which must outlive the walk. `peaks` points at the whole
    // overview's array, even for a walk that starts at a later column, because it is indexed by
    // the absolute column.
    PeakWalk(const OverviewColumns& columns, std::int64_t firstColumn, float* peaks)
        : columns_(columns), column_(firstColumn), columnEnd_(columns.firstFrameOf(firstColumn + 1)), peaks_(peaks) {}

    // `frames` frames from `position` on, as one buffer per channel (`stride` 1) or interleaved
    // (`stride` = channels, one buffer).
    void add(std::int64_t position, std::int64_t frames, const std::vector<const float*>& buffers, int stride) {
        std::int64_t j = 0;
        while (j < frames) {
            // The column is kept between calls, so blocks must arrive in ascending order. The last
            // column is never left.
            while (position + j >= columnEnd_ && column_ < columns_.count - 1) {
                ++column_;
                columnEnd_ = columns_.firstFrameOf(column_ + 1);
            }
            // Cuts the block at the column's end. With columns beginning at 0, 3 and 5, a block of
            // frames 0 to 3 gives three frames to column 0 and one to column 1, which the next
            // block continues.
            const std::int64_t runEnd = column_ == columns_.count - 1 ? frames : std::min(frames, columnEnd_ - position);
            float peak = peaks_[column_];
            for (const float* samples : buffers) {
                // `k` counts samples, not frames: in interleaved stereo, frames 3 and 4 are
                // samples 6 to 9.
                for (std::int64_t k = j * stride; k < runEnd * stride; ++k) {
                    const float value = std::fabs(samples[k]);
                    if (value > peak) peak = value;  // false for NaN: it never becomes a peak
                }
            }
            peaks_[column_] = peak;
            j = runEnd;
        }
    }

private:
    const OverviewColumns& columns_;
    std::int64_t column_;
    std::int64_t columnEnd_;
    float* peaks_;
};

// Columns [first, last) from a take's interleaved little-endian floats; false when a read fails.
bool readTakePeaks(int fd, const CAFInfo& take, const OverviewColumns& columns, std::int64_t first, std::int64_t last,
                   float* peaks) {
    const int channels = take.channels;
    std::vector<float> block(static_cast<std::size_t>(overviewBlockFrames * channels));
    const std::vector<const float*> buffers{block.data()};
    PeakWalk walk(columns, first, peaks);
    // A part starts and ends on column boundaries, so no two threads write the same peak.
    const std::int64_t end = columns.firstFrameOf(last);
    for (std::int64_t position = columns.firstFrameOf(first); position < end;) {
        const std::int64_t frames = std::min(end - position, overviewBlockFrames);
        const auto bytes = static_cast<std::size_t>(frames * take.bytesPerFrame);
        auto* into = reinterpret_cast<char*>(block.data());
        // A read may deliver less than asked, so it repeats until the block is full; end of file
        // counts as failure. `pread` carries its own offset, which lets the threads share one
        // descriptor.
        for (std::size_t got = 0; got < bytes;) {
            const ssize_t n = ::pread(fd, into + got, bytes - got,
                                      take.dataOffset + position * take.bytesPerFrame + static_cast<off_t>(got));
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        walk.add(position, frames, buffers, channels);
        position += frames;
    }
    return true;
}

// The peaks of a take as the recorder writes it, read straight from the file on a few threads;
// none when the file is not such a take or a read fails.
std::optional<std::vector<float>> takePeaks(const std::filesystem::path& file, int channels, std::int64_t frames,
                                            const OverviewColumns& columns) {
    static_assert(std::endian::native == std::endian::little, "takes hold little-endian floats");
    std::optional<OutsideFile> opened;
    try {
        opened.emplace(OutsideFile::open(file));
    } catch (const OutsideFileError&) {
        return std::nullopt;
    }
    const std::optional<CAFInfo> take = inspectCAF(*opened);
    // The raw offsets hold only for packed 32-bit floats, 8 bytes per stereo frame. The file must
    // also hold at least the frames the reader counted, or the last part would run past its end.
    if (!take || !take->isFloat || !take->littleEndian || take->bitsPerChannel != 32 || take->channels != channels ||
        take->bytesPerFrame != 4 * std::int64_t{channels} || take->frames < frames)
        return std::nullopt;
    const int fd = opened->descriptor();
    std::vector<float> peaks(static_cast<std::size_t>(columns.count), 0.0f);
    // A long take is mostly reading and comparing: four parts keep a few cores busy without
    // taking the whole machine from the pool's other work.
    const std::int64_t parts = std::clamp<std::int64_t>(frames / (overviewBlockFrames * 4), 1, 4);
    // Bytes rather than `vector<bool>`, whose packed bits could not be written by several threads
    // at once.
    std::vector<char> ok(static_cast<std::size_t>(parts), 0);
    {
        // Leaving this scope joins the threads, so the results are complete when read below and
        // the descriptor stays open while in use.
        std::vector<std::jthread> threads;
        for (std::int64_t part = 1; part < parts; ++part) {
            threads.emplace_back([&, part] {
                // Ten columns in four parts split at 0, 2, 5, 7 and 10. With fewer columns than
                // parts some ranges are empty and succeed without reading.
                ok[std::size_t(part)] = readTakePeaks(fd, *take, columns, columns.count * part / parts,
                                                      columns.count * (part + 1) / parts, peaks.data());
            });
        }
        // The calling thread does the first part itself, so at most three threads are started.
        ok[0] = readTakePeaks(fd, *take, columns, 0, columns.count / parts, peaks.data());
    }
    if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return std::nullopt;
    return peaks;
}

TakeOverview finished(std::vector<float> peaks, std::int64_t frames, double sampleRate) {
    TakeOverview result;
    result.peaks = std::move(peaks);
    for (const float value : result.peaks) result.peak = std::max(result.peak, value);
    result.duration = double(frames) / sampleRate;
    return result;
}

}  // namespace

TakeOverview overview(const std::filesystem::path& file, int columns) {
    const AudioFileReader reader(file);
    const std::int64_t frames = reader.length();
    const int channels = reader.channelCount();
    if (frames < 1 || channels < 1) return {};
    // Zero or negative `columns` becomes 1, and 600 columns for 3 frames become 3.
    const OverviewColumns layout{frames, std::min<std::int64_t>(frames, std::max(columns, 1))};
    if (auto peaks = takePeaks(file, channels, frames, layout))
        return finished(std::move(*peaks), frames, reader.sampleRate());
    return decodedOverview(file, columns);
}

TakeOverview decodedOverview(const std::filesystem::path& file, int columns) {
    AudioFileReader reader(file);
    const std::int64_t frames = reader.length();
    const int channels = reader.channelCount();
    if (frames < 1 || channels < 1) return {};
    const OverviewColumns layout{frames, std::min<std::int64_t>(frames, std::max(columns, 1))};
    std::vector<float> peaks(std::size_t(layout.count), 0.0f);
    std::vector<std::vector<float>> buffers(static_cast<std::size_t>(channels),
                                            std::vector<float>(static_cast<std::size_t>(overviewBlockFrames)));
    std::vector<float*> pointers;
    for (auto& buffer : buffers) pointers.push_back(buffer.data());
    // A read-only view of the same buffers: the reader fills them through `pointers` and the walk
    // reads them here.
    const std::vector<const float*> samples(pointers.begin(), pointers.end());
    PeakWalk walk(layout, 0, peaks.data());
    std::int64_t position = 0;
    while (position < frames) {
        const std::int64_t delivered = reader.read(pointers.data(), std::min(frames - position, overviewBlockFrames));
        // If the decoder stops early, the remaining columns stay at 0 while the duration still
        // covers the full reported length.
        if (delivered <= 0) break;
        walk.add(position, delivered, samples, 1);
        position += delivered;
    }
    return finished(std::move(peaks), frames, reader.sampleRate());
}

std::int64_t freeBytes(const std::filesystem::path& folder) {
    std::filesystem::path place = folder;
    std::error_code error;
    // Climbs while the place is missing or cannot be queried. Stopping at a single path element
    // matters because the parent of "/" is "/" again, which would loop forever.
    while (!std::filesystem::exists(place, error) && std::distance(place.begin(), place.end()) >= 2)
        place = place.parent_path();
    return Recorder::freeBytes(place);
}

}  // namespace kova::RecordingFiles
