#include "features/recording/RecordingFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string>
#include <system_error>

#include "engine/AudioFileFormat.h"
#include "engine/AudioFileReader.h"
#include "engine/Recorder.h"

namespace kova::RecordingFiles {

namespace {

struct FileFacts {
    bool regular = false;
    std::int64_t size = 0;
    std::optional<LibraryDate> birth;
    std::optional<LibraryDate> modified;
};

LibraryDate dateOf(const struct statx_timestamp& t) {
    return LibraryDate{double(t.tv_sec) + double(t.tv_nsec) / 1e9 - LibraryDate::unixSecondsAtReference};
}

// Size, kind, birth and modification time in one request; birth only where the file system
// keeps it.
std::optional<FileFacts> factsOf(const std::filesystem::path& file) {
    struct statx info {};
    if (::statx(AT_FDCWD, file.c_str(), 0, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &info) != 0)
        return std::nullopt;
    FileFacts facts;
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

std::optional<AudioLength> audioLength(const std::filesystem::path& file) {
    try {
        const AudioFileReader reader(file);
        return AudioLength{reader.length(), reader.sampleRate()};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool isExportExtension(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    if (extension.size() < 2) return false;
    extension = lowered(extension.substr(1));
    return std::any_of(allAudioFileFormats.begin(), allAudioFileFormats.end(),
                       [&](AudioFileFormat f) { return fileExtension(f) == extension; });
}

template <typename Item>
void newestFirst(std::vector<Item>& items) {
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.date > b.date; });
}

std::int64_t bigEndian64(const unsigned char* bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
    return static_cast<std::int64_t>(value);
}

}  // namespace

RecordingScan scan(const std::filesystem::path& directory, const std::optional<std::filesystem::path>& active) {
    RecordingScan result;
    const std::optional<std::filesystem::path> activeNormal =
        active ? std::optional(active->lexically_normal()) : std::nullopt;
    for (const std::filesystem::path& file : Recorder::recoverableTakes(directory)) {
        if (activeNormal && file.lexically_normal() == *activeNormal) continue;
        const std::optional<FileFacts> facts = factsOf(file);
        const std::optional<AudioLength> length = audioLength(file);
        if (!length || length->frames <= 0) continue;
        RecordingTake take;
        take.url = file;
        take.date = facts ? facts->birth.value_or(facts->modified.value_or(distantPast)) : distantPast;
        take.sampleRate = length->sampleRate;
        take.duration = double(length->frames) / std::max(length->sampleRate, 1.0);
        take.size = facts ? facts->size : 0;
        take.recovered = isUnclosedCAF(file);
        result.takes.push_back(std::move(take));
    }

    std::error_code error;
    // Hidden files are listed like any other: a file the user named ".mix.wav" is still theirs.
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const std::filesystem::path file = it->path();
        if (!isExportExtension(file)) continue;
        const std::optional<FileFacts> facts = factsOf(file);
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

bool isUnclosedCAF(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const auto answer = [fd](bool value) {
        ::close(fd);
        return value;
    };
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 20) return answer(false);
    const std::int64_t length = end;
    std::int64_t offset = 8;
    for (;;) {
        std::array<unsigned char, 12> header{};
        const ssize_t got = ::pread(fd, header.data(), header.size(), offset);
        if (got < 12) return answer(false);
        const std::int64_t size = bigEndian64(header.data() + 4);
        std::int64_t next = 0;
        // A sum beyond the 64-bit range cannot equal the file's length nor lie inside it.
        const bool overflow =
            __builtin_add_overflow(offset, std::int64_t(12), &next) || __builtin_add_overflow(next, size, &next);
        if (std::equal(header.begin(), header.begin() + 4, "data")) {
            return answer(size < 0 || overflow || next != length);
        }
        if (size < 0 || overflow) return answer(false);
        std::int64_t nextEnd = 0;
        if (__builtin_add_overflow(next, std::int64_t(12), &nextEnd) || nextEnd > length) return answer(false);
        offset = next;
    }
}

TakeOverview overview(const std::filesystem::path& file, int columns) {
    AudioFileReader reader(file);
    TakeOverview result;
    const std::int64_t frames = reader.length();
    const int channels = reader.channelCount();
    if (frames < 1 || channels < 1) return result;
    const std::int64_t count = std::min<std::int64_t>(frames, std::max(columns, 1));
    result.peaks.assign(std::size_t(count), 0.0f);
    std::vector<std::vector<float>> buffers(static_cast<std::size_t>(channels),
                                            std::vector<float>(static_cast<std::size_t>(overviewBlockFrames)));
    std::vector<float*> pointers;
    for (auto& buffer : buffers) pointers.push_back(buffer.data());

    // The column of frame f is f·C/F; walking the frames in order, each column is a run of frames
    // that ends where the next column's first frame, ceil((c+1)·F/C), begins.
    // ceil(c·F/C) as c·q + ceil(c·r/C) with F = q·C + r, which stays inside 64 bits.
    const std::int64_t quotient = frames / count;
    const std::int64_t remainder = frames % count;
    const auto firstFrameOf = [&](std::int64_t column) {
        return column * quotient + (column * remainder + count - 1) / count;
    };
    std::int64_t position = 0;
    std::int64_t column = 0;
    std::int64_t columnEnd = firstFrameOf(1);
    while (position < frames) {
        const std::int64_t delivered = reader.read(pointers.data(), std::min(frames - position, overviewBlockFrames));
        if (delivered <= 0) break;
        std::int64_t j = 0;
        while (j < delivered) {
            while (position + j >= columnEnd && column < count - 1) {
                ++column;
                columnEnd = firstFrameOf(column + 1);
            }
            const std::int64_t runEnd = column == count - 1 ? delivered : std::min(delivered, columnEnd - position);
            float peak = result.peaks[std::size_t(column)];
            for (const float* samples : pointers) {
                for (std::int64_t k = j; k < runEnd; ++k) {
                    const float value = std::fabs(samples[k]);
                    if (value > peak) peak = value;  // false for NaN: it never becomes a peak
                }
            }
            result.peaks[std::size_t(column)] = peak;
            j = runEnd;
        }
        position += delivered;
    }
    for (const float value : result.peaks) result.peak = std::max(result.peak, value);
    result.duration = double(frames) / reader.sampleRate();
    return result;
}

std::int64_t freeBytes(const std::filesystem::path& folder) {
    std::filesystem::path place = folder;
    std::error_code error;
    while (!std::filesystem::exists(place, error) && std::distance(place.begin(), place.end()) >= 2)
        place = place.parent_path();
    return Recorder::freeBytes(place);
}

}  // namespace kova::RecordingFiles
