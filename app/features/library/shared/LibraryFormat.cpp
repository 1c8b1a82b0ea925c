/*
 * Turns a library date into text in a locale's own form, by way of ICU. A style names a skeleton,
 * makeFormatter turns that into the locale's pattern, and run applies it to the date. The shorter
 * format call shares formatters that are built once per process and used under a lock; the one
 * given a locale and a time zone builds its own each time. When a formatter could not be made,
 * both return an empty string.
 */
#include "features/library/shared/LibraryFormat.h"

#include <memory>
#include <mutex>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace kova {

namespace {

// A skeleton lists the fields wanted, not their order; "j" stands for the locale's preferred hour,
// so one skeleton serves 12- and 24-hour clocks.
const char* skeleton(LibraryFormat::Style style) {
    switch (style) {
    case LibraryFormat::Style::day: return "yMMMd";
    case LibraryFormat::Style::shortDay: return "yyMMdd";
    case LibraryFormat::Style::dayTime: return "MMMdjmm";
    case LibraryFormat::Style::yearDayTime: return "yMMMdjmm";
    case LibraryFormat::Style::yearDayTimeSeconds: return "yMMMdjmmss";
    }
    return "yMMMd";
}

// A formatter for the style, or none when ICU has no data for the locale.
std::unique_ptr<icu::SimpleDateFormat> makeFormatter(LibraryFormat::Style style, const icu::Locale& locale,
                                                     const icu::TimeZone* zone) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status) || !generator) return nullptr;
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton(style)), status);
    if (U_FAILURE(status)) return nullptr;
    auto formatter = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) return nullptr;
    // Without a zone the formatter keeps the process's default zone as it was when the formatter
    // was made.
    if (zone) formatter->setTimeZone(*zone);
    return formatter;
}

std::string run(const icu::SimpleDateFormat& formatter, LibraryDate date) {
    // ICU counts milliseconds from 1970, so the date is first moved from its own reference: 0
    // seconds becomes unixSecondsAtReference * 1000.
    const double unixMillis = (date.secondsSinceReference + LibraryDate::unixSecondsAtReference) * 1000.0;
    icu::UnicodeString text;
    formatter.format(static_cast<UDate>(unixMillis), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

namespace {

// One formatter per style in the default locale, made once, on whichever thread asks first.
std::unique_ptr<icu::SimpleDateFormat> (&defaultFormatters())[5] {
    static std::unique_ptr<icu::SimpleDateFormat> formatters[5];
    static std::once_flag made;
    std::call_once(made, [] {
        using Style = LibraryFormat::Style;
        // The enum's value is the index, so a new style needs both a place in this list and a
        // larger array.
        for (const Style s : {Style::day, Style::shortDay, Style::dayTime, Style::yearDayTime, Style::yearDayTimeSeconds})
            formatters[static_cast<int>(s)] = makeFormatter(s, icu::Locale::getDefault(), nullptr);
    });
    return formatters;
}

}  // namespace

void LibraryFormat::prepare() { defaultFormatters(); }

std::string LibraryFormat::format(Style style, LibraryDate date) {
    // ICU's formatters are not documented as safe for concurrent use; the lock is short.
    static std::mutex lock;
    // call_once guards the making; the lock below covers only the use.
    auto& formatters = defaultFormatters();
    std::lock_guard guard(lock);
    const auto& formatter = formatters[static_cast<int>(style)];
    return formatter ? run(*formatter, date) : std::string();
}

std::string LibraryFormat::format(Style style, LibraryDate date, const std::string& locale,
                                  const std::string& timeZone) {
    // ICU answers an unknown zone name with GMT, not with null.
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
    const auto formatter = makeFormatter(style, icu::Locale::createCanonical(locale.c_str()), zone.get());
    return formatter ? run(*formatter, date) : std::string();
}

}  // namespace kova
