/*
 * Exports a span of an audio file to a new stereo file, with gain, fades and optional peak
 * normalisation, and measures the loudest sample of a span. exportFile settles every number that
 * can fail (span, gain, fade lengths) before it makes a temporary file; it then streams blocks
 * from reader to writer and commits the result. When normalising, it calls peak first, so the
 * source is read twice. Both passes take their limits from spanOf, so the level measured belongs
 * to the frames written. The report is filled after the commit by opening the destination again.
 */
#include "engine/AudioExporter.h"

#include "engine/AudioFileReader.h"
#include "engine/AudioFileWriter.h"
#include "engine/RecorderError.h"
#include "files/ReplacementFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace kova {

namespace {

// Frames handled per pass, which bounds memory whatever the file's length. Buffers are planar:
// channel c starts at c × 65536, so a stereo buffer holds 131072 floats.
constexpr std::int64_t blockFrames = 65536;

// The integer part of rate × seconds, saturating instead of overflowing; NaN gives 0.
std::int64_t framesAt(double rate, double seconds) {
    const double v = rate * seconds;
    if (std::isnan(v)) return 0;
    // The limits lie just inside the 64-bit range (about 9.22e18), because casting a double beyond
    // it to an integer is undefined behaviour. Infinities end here too.
    if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// Two existing paths are compared by file identity, which sees through links. Otherwise, typically
// because the destination does not exist yet, the resolved paths are compared, and a path that
// cannot be resolved counts as different.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    if (std::filesystem::exists(a, ec) && std::filesystem::exists(b, ec) && std::filesystem::equivalent(a, b, ec))
        return true;
    auto ca = std::filesystem::weakly_canonical(a, ec);
    if (ec) return false;
    auto cb = std::filesystem::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

// Half-open frame range: end is the first frame left out. An inverted or out-of-file request gives
// start >= end, which callers must test before use.
struct Span {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// Clamps the request to the file. At 48000 Hz with 96000 frames, 1.5 to 3 seconds gives start
// 72000 and end min(144000, 96000) = 96000.
Span spanOf(double rate, std::int64_t length, const std::optional<SecondsRange>& range) {
    Span s;
    s.start = std::max<std::int64_t>(framesAt(rate, range ? range->lower : 0.0), 0);
    s.end = std::min(range ? framesAt(rate, range->upper) : length, length);
    return s;
}

}  // namespace

namespace AudioExporter {

// Returns the largest absolute sample over all channels as a linear level, 0 for an empty span. It
// opens a reader of its own, so the position of the caller's reader does not move.
float peak(const std::filesystem::path& file, const std::optional<SecondsRange>& range) {
    AudioFileReader reader(file);
    const Span span = spanOf(reader.sampleRate(), reader.length(), range);
    if (span.start >= span.end) return 0.0f;
    const int channels = reader.channelCount();
    std::vector<float> storage(static_cast<std::size_t>(channels) * blockFrames);
    std::vector<float*> pointers;
    for (int c = 0; c < channels; ++c) pointers.push_back(storage.data() + static_cast<std::size_t>(c) * blockFrames);
    reader.seek(span.start);
    float result = 0.0f;
    for (std::int64_t pos = span.start; pos < span.end;) {
        const std::int64_t n = reader.read(pointers.data(), std::min(blockFrames, span.end - pos));
        // A read may return fewer frames than asked and the loop goes on from there; zero ends it,
        // or a file shorter than its stated length would loop forever.
        if (n == 0) break;
        // A sample that is not a number is no level: the export writes it as silence.
        for (int c = 0; c < channels; ++c)
            for (std::int64_t i = 0; i < n; ++i) {
                const float x = std::fabs(pointers[static_cast<std::size_t>(c)][i]);
                if (std::isfinite(x)) result = std::max(result, x);
            }
        pos += n;
    }
    return result;
}

ExportReport exportFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                        const ExportOptions& options, const std::function<void(double)>& progress) {
    if (!std::isfinite(options.gainDB) || (options.normalizePeakDB && !std::isfinite(*options.normalizePeakDB)))
        throw RecorderError::io("the gain is not a finite number.");
    if (sameFile(source, destination)) throw RecorderError::io("the destination is the file being exported.");

    std::unique_ptr<AudioFileReader> reader;
    try {
        reader = std::make_unique<AudioFileReader>(source);
    } catch (const AudioFileError& e) {
        throw RecorderError::io(e.what());
    }
    const double rate = reader->sampleRate();
    const Span span = spanOf(rate, reader->length(), options.range);
    const std::int64_t frames = span.end - span.start;
    // An inverted range makes the count negative, so this test covers it along with the empty one.
    if (frames < 1) throw RecorderError::empty();

    double gainDB = options.gainDB;
    bool normalizationWithheld = false;
    if (options.normalizePeakDB) {
        // A denormal peak would ask for +770 dB or more: the float gain overflows to infinity and
        // every sample becomes full scale or not a number. Below the silence floor there is
        // nothing to raise.
        const float p = peak(source, options.range);
        const double peakDB = p > 0.0f ? 20.0 * std::log10(static_cast<double>(p)) : -HUGE_VAL;
        if (peakDB > silenceFloorDB) {
            // The normalising gain replaces options.gainDB instead of adding to it. A peak of 0.5
            // is -6.02 dB; with a target of -1 dB the gain is 5.02 dB, a factor of about 1.78,
            // which brings the peak to 0.891.
            gainDB = *options.normalizePeakDB - peakDB;
        } else {
            gainDB = 0.0;
            normalizationWithheld = true;
        }
    }
    const float g = static_cast<float>(std::pow(10.0, gainDB / 20.0));
    if (!std::isfinite(g)) throw RecorderError::io("the gain is too large to apply.");

    const std::int64_t fi = std::max<std::int64_t>(framesAt(rate, options.fadeIn), 0);
    const std::int64_t fo = std::max<std::int64_t>(framesAt(rate, options.fadeOut), 0);
    const float fadeInFrames = static_cast<float>(std::max<std::int64_t>(fi, 1));
    const float fadeOutFrames = static_cast<float>(std::max<std::int64_t>(fo, 1));

    // Made new beside the destination under a hidden name, so a file manager showing the folder
    // does not offer the unfinished file, and written through its descriptor: nothing already at
    // that name (a link, a pipe) is opened.
    std::optional<ReplacementFile> temporary;
    try {
        std::string name = ".";  // appended, not "." + …: g++ 12 sees a false overlap in that form
        name.append(destination.filename().string()).append(".part");
        temporary.emplace(destination, ReplacementFile::Options{std::move(name), {}});
    } catch (const std::system_error& e) {
        throw RecorderError::io(e.code().message());
    }

    std::int64_t written = 0;
    float outputPeak = 0.0f;
    std::int64_t clipped = 0;
    std::int64_t nonFinite = 0;
    try {
        AudioFileWriter writer(temporary->descriptor(), settings(options.format, rate));
        const int channels = reader->channelCount();
        std::vector<float> input(static_cast<std::size_t>(channels) * blockFrames);
        std::vector<float*> pointers;
        for (int c = 0; c < channels; ++c) pointers.push_back(input.data() + static_cast<std::size_t>(c) * blockFrames);
        std::vector<float> outLeft(blockFrames), outRight(blockFrames);
        // A mono source feeds both sides.
        const float* sourceLeft = pointers[0];
        // Mono gives index 0 and stereo index 1. With more channels the first two are written and
        // the others are read but dropped.
        const float* sourceRight = pointers[static_cast<std::size_t>(std::min(channels - 1, 1))];

        reader->seek(span.start);
        while (written < frames) {
            const std::int64_t n = reader->read(pointers.data(), std::min(frames - written, blockFrames));
            if (n == 0) break;
            for (std::int64_t i = 0; i < n; ++i) {
                const std::int64_t k = written + i;
                float gain = g;
                // With fi = 4 the first frames get 0, 0.25, 0.5 and 0.75 of the gain, and frame 4
                // gets all of it.
                if (k < fi) gain = static_cast<float>(k) / fadeInFrames * g;
                const std::int64_t remaining = frames - k;
                // remaining runs down to 1, not 0: with fo = 4 the last frames get 1, 0.75, 0.5
                // and 0.25. It scales the gain already faded in, so overlapping fades multiply.
                if (remaining <= fo) gain = gain * static_cast<float>(remaining) / fadeOutFrames;
                float l = gain * sourceLeft[i];
                float r = gain * sourceRight[i];
                // Not a number, or past the largest float once gained: the encoder would make it
                // full scale. Written as silence and counted, so the report cannot call it sound.
                if (!std::isfinite(l)) {
                    l = 0.0f;
                    ++nonFinite;
                }
                if (!std::isfinite(r)) {
                    r = 0.0f;
                    ++nonFinite;
                }
                outLeft[static_cast<std::size_t>(i)] = l;
                outRight[static_cast<std::size_t>(i)] = r;
                outputPeak = std::max({outputPeak, std::fabs(l), std::fabs(r)});
                // Counts samples, not frames, and exactly full scale counts: l = 1.0 with r = -1.2
                // adds 2. A mono source counts twice, once per side.
                clipped += (std::fabs(l) >= 1.0f) + (std::fabs(r) >= 1.0f);
            }
            writer.write(outLeft.data(), outRight.data(), n);
            written += n;
            // Runs on the calling thread after each block. The value 1.0 comes before finish and
            // commit, so it does not yet mean that the destination is in place.
            if (progress) progress(static_cast<double>(written) / static_cast<double>(frames));
        }
        // The writer must complete the file before the commit; an exception from any write or from
        // finish skips the commit.
        writer.finish();
        temporary->commit();
    } catch (const AudioFileError& e) {
        throw RecorderError::io(e.what());
    } catch (const std::system_error& e) {
        throw RecorderError::io(e.code().message());
    }

    ExportReport report;
    report.url = destination;
    report.frames = written;
    report.duration = static_cast<double>(written) / rate;
    report.sampleRate = rate;
    // Silence has no finite level, so -120 stands for it; a very faint peak can still report less,
    // as 1e-7 gives -140.
    report.peakDB = outputPeak > 0.0f ? 20.0 * std::log10(static_cast<double>(outputPeak)) : -120.0;
    report.clippedSamples = clipped;
    report.appliedGainDB = gainDB;
    report.normalizationWithheld = normalizationWithheld;
    report.nonFiniteSamples = nonFinite;
    try {
        AudioFileReader check(destination);
        const std::int64_t length = check.length();
        // AAC codes fixed-size blocks with padding, so its length may differ by up to 4095 frames;
        // other formats must match exactly.
        report.validated = (options.format == AudioFileFormat::m4aAAC ? std::llabs(length - written) < 4096
                                                                       : length == written) &&
                           nonFinite == 0;
    } catch (const AudioFileError&) {
        // The file is already committed here, so a failed check is reported, not thrown.
        report.validated = false;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(destination, ec);
    report.fileSize = ec ? 0 : static_cast<std::int64_t>(size);
    return report;
}

}  // namespace AudioExporter

}  // namespace kova
