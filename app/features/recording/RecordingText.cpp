/*
 * Turns the values of recordings, takes and export reports into the texts shown for them. The
 * functions keep no state and build on two small helpers, one for printf formats and one for
 * times. Sizes follow the user's locale, while the numbers printed through a format use a decimal
 * point everywhere.
 */
#include "features/recording/RecordingText.h"

#include <QLocale>

#include <cmath>

#include "design/FormatTime.h"
#include "dsp/Decibels.h"
#include "engine/Recorder.h"
#include "features/library/shared/LibraryFormat.h"

namespace kova::RecordingText {

namespace {

// The format must hold exactly one conversion for a double; it reaches asprintf as a variable, so
// a mismatch is easily missed.
QString printed(const char* format, double value) { return QString::asprintf(format, value); }

QString time(double seconds, bool tenths) { return QString::fromStdString(formatTime(seconds, tenths)); }

}  // namespace

QString date(LibraryDate value) {
    return QString::fromStdString(LibraryFormat::format(LibraryFormat::Style::yearDayTime, value));
}

QString bytes(std::int64_t count) { return QLocale().formattedDataSize(count, 1, QLocale::DataSizeSIFormat); }

QString meterValue(float peak) {
    // Written as a negated comparison so that NaN also lands here, since every comparison with NaN
    // is false.
    if (!(peak > 0.001f)) return QStringLiteral("-\u221e dB");
    return printed("%.1f dB", double(linearToDB(peak)));
}

QString takeFacts(const RecordingTake& take) {
    return date(take.date) + separator + time(take.duration, true) + separator + bytes(take.size);
}

QString exportFacts(const ExportedFile& file) {
    return date(file.date) + separator + time(file.duration, true) + separator + bytes(file.size);
}

QString selectedTakeFacts(const RecordingTake& take) {
    // The sample format and file type are fixed text, not read from the take.
    return time(take.duration, true) + separator + printed("%.1f kHz", take.sampleRate / 1000) +
           QStringLiteral(" \u00b7 32-bit float CAF \u00b7 ") + bytes(take.size);
}

QString takePeak(float peak) {
    // Zero has to leave here, as its logarithm is minus infinity; NaN does too. A peak of 0.5 goes
    // on and reads "-6.0 dBFS".
    if (!(peak > 0)) return QStringLiteral("silent");
    return printed("%.1f dBFS", 20 * std::log10(double(peak)));
}

// The plus flag prints a sign for gains above zero too: 3 reads "+3.0 dB".
QString gain(double db) { return printed("%+.1f dB", db); }

// The doubled sign prints one percent sign: 0.42 reads "42 %".
QString percentage(double fraction) { return printed("%.0f %%", fraction * 100); }

QString gapsWarning(std::uint32_t gaps) {
    return QString::asprintf("%u", gaps) + QStringLiteral(" gaps in this take: the disk could not keep up.");
}

QString lowSpaceWarning() {
    // Names the same constant RecordingTransportPanel::lowSpace() tests against, so the text and
    // the test stay in step.
    return QStringLiteral("Less than ") + bytes(Recorder::minimumFreeBytes) +
           QStringLiteral(" is free on the destination disk. KOVA DJ will not start a recording until space is freed.");
}

QString reportDuration(const ExportReport& report) {
    // The cast makes the argument fit %lld on platforms where a 64-bit integer is a plain long.
    return time(report.duration, true) + QString::asprintf("  (%lld frames)", static_cast<long long>(report.frames));
}

QString reportSampleRate(const ExportReport& report) { return printed("%.0f Hz", report.sampleRate); }

QString reportPeak(const ExportReport& report) { return printed("%.2f dBFS", report.peakDB); }

QString reportGain(const ExportReport& report) { return printed("%+.2f dB", report.appliedGainDB); }

// Without a format the file's extension stands in: ".flac" reads "FLAC", and a file without an
// extension gives an empty text.
QString reportFormat(const ExportReport& report, std::optional<AudioFileFormat> format) {
    if (format) return QString::fromUtf8(displayName(*format).data(), qsizetype(displayName(*format).size()));
    std::string extension = report.url.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return QString::fromStdString(extension).toUpper();
}

QString clipWarning(std::int64_t clipped) {
    return QString::asprintf("%lld", static_cast<long long>(clipped)) +
           QStringLiteral(" samples reached full scale and are clipped in the file. Lower the gain or use Normalise, "
                          "then export again.");
}

QString validation(const ExportReport& report) {
    // The order decides the reason given. Samples that were not numbers are named before the
    // general failure, which is left for reports that count none.
    if (report.validated) return QStringLiteral("Validated: the file was reopened and its length matches.");
    if (report.nonFiniteSamples > 0)
        return QStringLiteral("Not validated: ") + QString::asprintf("%lld", static_cast<long long>(report.nonFiniteSamples)) +
               QStringLiteral(" samples were not numbers and were written as silence.");
    return QStringLiteral("Not validated: the file could not be reopened with the expected length.");
}

QString gainNote(const ExportReport& report) {
    if (!report.normalizationWithheld) return {};
    return QStringLiteral("Not normalised: the take's peak is at or below \u2212120 dBFS, too quiet to raise, so it "
                          "was exported without gain.");
}

}  // namespace kova::RecordingText
