#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "engine/AudioExporter.h"
#include "features/recording/RecordingFiles.h"

namespace kova {

// The texts the Recording screen shows, as plain functions of their values.
namespace RecordingText {

inline const QString dash = QStringLiteral("\u2013");
inline const QString separator = QStringLiteral(" \u00b7 ");

// Year, abbreviated month, day, hour (with the day period where the locale uses one) and minute
// in the user's locale.
QString date(LibraryDate date);
// Decimal units with one fraction digit: 524,288,000 bytes read "524.3 MB".
QString bytes(std::int64_t count);
// A meter's read-out: "%.1f dB", or "-∞ dB" for a peak of 0.001 or less.
QString meterValue(float peak);
// "date · m:ss.t · size" of a take or an exported file.
QString takeFacts(const RecordingTake& take);
QString exportFacts(const ExportedFile& file);
// The export panel's "m:ss.t · 48.0 kHz · 32-bit float CAF · size".
QString selectedTakeFacts(const RecordingTake& take);
// "%.1f dBFS" of a peak above 0, else "silent".
QString takePeak(float peak);
QString gain(double db);          // "%+.1f dB"
QString percentage(double fraction);  // "%.0f %"
QString gapsWarning(std::uint32_t gaps);
QString lowSpaceWarning();
QString reportDuration(const ExportReport& report);  // "m:ss.t  (N frames)"
QString reportSampleRate(const ExportReport& report);
QString reportPeak(const ExportReport& report);
QString reportGain(const ExportReport& report);
QString reportFormat(const ExportReport& report, std::optional<AudioFileFormat> format);
// The report's verdict on the written file, and why it is not validated.
QString validation(const ExportReport& report);
// Why a normalisation asked for was not applied; empty when it was (or was not asked for).
QString gainNote(const ExportReport& report);
QString clipWarning(std::int64_t clipped);

}  // namespace RecordingText

}  // namespace kova
