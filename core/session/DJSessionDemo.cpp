#include "session/DJSession.h"

#include "files/ReplacementFile.h"
#include "library/LibraryStore.h"

#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "media/MediaImporter.h"

namespace kova {

namespace {

void putLE(std::uint8_t* at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Full scale ±1.0; clamped first and rounded, so +1.0 becomes 32767 instead of wrapping, and
// NaN becomes silence.
std::int16_t pcm16(float x) {
    if (!(x == x)) return 0;
    const float clamped = std::min(std::max(x, -1.0f), 1.0f);
    return static_cast<std::int16_t>(std::lrint(clamped * 32767.0f));
}

[[noreturn]] void throwIO(const std::string& what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

std::string capitalised(std::string_view text) {
    std::string out(text);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

}  // namespace

const std::vector<DJSession::DemoSpec>& DJSession::demoSpecs() {
    using Style = SignalSynth::TrackSpec::Style;
    static const std::vector<DemoSpec> specs{
        {"Night Drive", {124, 9, KeyMode::minor, 150, Style::house, 11, 0, 0}},
        {"Solar Wind", {126, 4, KeyMode::minor, 150, Style::house, 23, 0, 0}},
        {"Deep Current", {128, 11, KeyMode::minor, 150, Style::techno, 37, 0, 0}},
        {"Glass Harbour", {122, 0, KeyMode::major, 140, Style::house, 41, 0, 0}},
        {"Broken Signal", {140, 7, KeyMode::minor, 130, Style::breakbeat, 53, 0, 0}},
        {"First Light", {100, 5, KeyMode::major, 120, Style::ambient, 67, 0, 0}},
    };
    return specs;
}

void DJSession::writeWAV(std::span<const float> left, std::span<const float> right, double sampleRate,
                         const std::filesystem::path& to) {
    if (right.size() != left.size())
        throw std::invalid_argument("The two channels of a WAV file must be equally long.");
    const std::uint64_t dataBytes = std::uint64_t(left.size()) * 4;
    if (!(sampleRate >= 1 && sampleRate <= 1e6) || dataBytes > 0xFFFFFFFFull - 36)
        throw std::invalid_argument("The audio does not fit a WAV file.");
    const auto rate = static_cast<std::uint32_t>(std::lround(sampleRate));

    // Written under a temporary name beside the target, made new there, and renamed into place:
    // a failed write never leaves a short file that a later install would keep, and a link or a
    // pipe already holding that name is neither written through nor waited on.
    std::optional<ReplacementFile> file;
    try {
        file.emplace(to, ReplacementFile::Options{to.filename().string() + ".partial", std::nullopt});
    } catch (const std::system_error& e) {
        throwIO("Cannot create the WAV file", to, e.code().value());
    }
    try {
        std::array<std::uint8_t, 44> header{};
        std::copy_n("RIFF", 4, header.begin());
        putLE(&header[4], static_cast<std::uint32_t>(36 + dataBytes), 4);
        std::copy_n("WAVEfmt ", 8, header.begin() + 8);
        putLE(&header[16], 16, 4);        // format chunk size
        putLE(&header[20], 1, 2);         // linear PCM
        putLE(&header[22], 2, 2);         // channels
        putLE(&header[24], rate, 4);
        putLE(&header[28], rate * 4, 4);  // byte rate
        putLE(&header[32], 4, 2);         // block align
        putLE(&header[34], 16, 2);        // bits per sample
        std::copy_n("data", 4, header.begin() + 36);
        putLE(&header[40], static_cast<std::uint32_t>(dataBytes), 4);
        file->write(std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));

        constexpr std::size_t chunkFrames = 8192;
        std::array<std::uint8_t, chunkFrames * 4> chunk{};
        for (std::size_t start = 0; start < left.size(); start += chunkFrames) {
            const std::size_t frames = std::min(chunkFrames, left.size() - start);
            for (std::size_t i = 0; i < frames; ++i) {
                putLE(&chunk[i * 4], static_cast<std::uint16_t>(pcm16(left[start + i])), 2);
                putLE(&chunk[i * 4 + 2], static_cast<std::uint16_t>(pcm16(right[start + i])), 2);
            }
            file->write(std::string_view(reinterpret_cast<const char*>(chunk.data()), frames * 4));
        }
        file->commit();
    } catch (const std::system_error& e) {
        throwIO("Cannot write the WAV file", to, e.code().value());
    }
}

std::vector<Track> DJSession::installDemoTracks(std::optional<double> seconds) {
    // Waits for the library's check (or fails at once on the interface thread): a library
    // that cannot be opened gets no demo files written beside it.
    (void)library_->currentSchemaVersion();
    const std::filesystem::path folder = directories_.demoTracks();
    std::filesystem::create_directories(folder);
    std::vector<Track> rows;
    for (const DemoSpec& demo : demoSpecs()) {
        const std::filesystem::path file = folder / (demo.title + ".wav");
        const double length = seconds.value_or(demo.spec.seconds);
        std::error_code ec;
        // Only a demo track written earlier, a regular file, is kept. A link, a named pipe or a
        // socket at its name is not one: it is replaced by the track, never followed into
        // another file that would then be listed (and analysed) as a demo track.
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec))) {
            SignalSynth::TrackSpec spec = demo.spec;
            spec.seconds = length;
            const auto [left, right] = SignalSynth::track(spec, demoSampleRate);
            writeWAV(left, right, demoSampleRate, file);
        }
        Track row;
        row.path = file.string();
        row.bookmark = MediaImporter::makeBookmark(file);
        row.title = demo.title;
        row.artist = "KOVA DJ";
        row.album = "Demo Tracks";
        row.genre = capitalised(SignalSynth::toString(demo.spec.style));
        row.duration = length;
        row.sampleRate = demoSampleRate;
        row.channels = 2;
        row.format = "wav";
        const auto size = std::filesystem::file_size(file, ec);
        row.fileSize = ec ? 0 : static_cast<std::int64_t>(size);
        row.dateAdded = LibraryDate::now();
        row.dateModified = row.dateAdded;
        rows.push_back(library_->upsertTrack(row, std::nullopt));
    }
    analyzePending();
    return rows;
}

}  // namespace kova
