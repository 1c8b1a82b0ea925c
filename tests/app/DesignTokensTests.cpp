/*
 * Holds the design layer's time text, colours, fonts and symbols to fixed expected values. The
 * tests call one function and compare the result, except the appearance test, which switches the
 * process-wide appearance and has to put it back. Symbols are rendered to images and their painted
 * pixels counted, so a blank drawing is noticed but a wrong shape is not.
 */
#include "design/DesignTokens.h"
#include "design/FormatTime.h"
#include "design/Symbols.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <limits>

namespace kova {
namespace {

// Whole seconds are cut, tenths are rounded: 59.97 reads 0:59 without tenths, but with them it
// rounds to 60.0 and must carry into the minute as 1:00.0. Minutes never fold into hours, so
// 3725.4 is 62:05.
TEST(FormatTime, writesMinutesAndSecondsWithTheMinuteCarried) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double seconds;
        bool tenths;
        const char* text;
    };
    // Negative times count as zero. NaN and both infinities give the same dashes whether or not
    // tenths are asked for.
    const Case cases[] = {
        {0, false, "0:00"},          {0, true, "0:00.0"},         {-3, false, "0:00"},
        {3725.4, false, "62:05"},    {3725.4, true, "62:05.4"},   {59.97, false, "0:59"},
        {59.97, true, "1:00.0"},     {119.96, true, "2:00.0"},    {5.3, true, "0:05.3"},
        {4500, false, "75:00"},      {std::nan(""), false, "\u2013:\u2013\u2013"},
        {std::nan(""), true, "\u2013:\u2013\u2013"}, {inf, false, "\u2013:\u2013\u2013"},
        {-inf, true, "\u2013:\u2013\u2013"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatTime(c.seconds, c.tenths), c.text) << c.seconds << " " << c.tenths;
}

// Converting a double that does not fit the integer type is undefined in C++, so the value has to
// be limited first. Only a non-empty text is required here, not a particular one.
TEST(FormatTime, valuesBeyondTheIntegerRangeAreClampedNotUndefined) {
    EXPECT_FALSE(formatTime(1e300, false).empty());
    EXPECT_FALSE(formatTime(1e300, true).empty());
    // Just above the largest signed 64-bit value, about 9.22e18, where 1e300 is far beyond it.
    EXPECT_FALSE(formatTime(9.3e18, true).empty());
}

TEST(DesignTokens, paletteResolvesPerAppearanceAndNeitherGivesLight) {
    EXPECT_EQ(KOVA::Palette::canvas.resolve(Appearance::dark), KOVA::rgb(0x0A0D18));
    EXPECT_EQ(KOVA::Palette::canvas.resolve(Appearance::light), KOVA::rgb(0xF4F5FA));
    // With no appearance given, the light colour is the fallback.
    EXPECT_EQ(KOVA::Palette::canvas.resolve(std::nullopt), KOVA::rgb(0xF4F5FA));
    EXPECT_EQ(KOVA::Palette::waveformWell.resolve(Appearance::dark), QColor(5, 7, 14));
    EXPECT_EQ(KOVA::Palette::waveformWell.resolve(Appearance::light), QColor(5, 7, 14));
}

TEST(DesignTokens, decksOutsideAToCGetTheFourthColour) {
    // 3 is the fourth deck itself; 7 and -1 lie past either end and must land on the same colour.
    for (int index : {3, 7, -1}) {
        EXPECT_EQ(KOVA::deck(index).resolve(Appearance::dark), KOVA::rgb(0x4ADE80)) << index;
        EXPECT_EQ(KOVA::deck(index).resolve(Appearance::light), KOVA::rgb(0x0A7446)) << index;
    }
    EXPECT_EQ(KOVA::deck(0).resolve(Appearance::dark), KOVA::Palette::accentSecondary.resolve(Appearance::dark));
    EXPECT_EQ(KOVA::deck(1).resolve(Appearance::light), KOVA::rgb(0xB4500F));
    EXPECT_EQ(KOVA::hotCueColors().size(), 8u);
    EXPECT_EQ(KOVA::hotCueColors()[5], KOVA::rgb(0x4D8DFF));
}

TEST(DesignTokens, appearanceChangeIsAnnounced) {
    const Appearance before = KOVA::currentAppearance();
    int changes = 0;
    auto connection = QObject::connect(&KOVA::AppearanceNotifier::instance(),
                                       &KOVA::AppearanceNotifier::appearanceChanged, [&] { ++changes; });
    KOVA::setCurrentAppearance(Appearance::light);
    // Setting the appearance it already has must not be announced.
    KOVA::setCurrentAppearance(Appearance::light);
    EXPECT_EQ(KOVA::Palette::surface.current(), KOVA::rgb(0xFFFFFF));
    KOVA::setCurrentAppearance(Appearance::dark);
    EXPECT_EQ(KOVA::Palette::surface.current(), KOVA::rgb(0x141828));
    // From dark, the calls make two changes, to light and back. From light, the first two calls
    // change nothing, so only the switch to dark counts.
    EXPECT_EQ(changes, before == Appearance::light ? 1 : 2);
    // The lambda writes to a local counter, so it is cut off before the restoring call and before
    // the counter goes out of scope.
    QObject::disconnect(connection);
    KOVA::setCurrentAppearance(before);
}

TEST(DesignTokens, fontsHaveTheirSizesAndSmallCaps) {
    // QFont reports -1 here when a font was sized in points, so this also holds the fonts to pixel
    // sizes.
    EXPECT_EQ(KOVA::Typeface::label().pixelSize(), 10);
    EXPECT_EQ(KOVA::Typeface::label().capitalization(), QFont::SmallCaps);
    EXPECT_EQ(KOVA::Typeface::title().pixelSize(), 15);
    EXPECT_EQ(KOVA::Typeface::mono().family(), QStringLiteral("DejaVu Sans Mono"));
}

// Counts every pixel that is not fully transparent, faint antialiased edges included.
int inkedPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 0;
    return count;
}

TEST(Symbols, everyNamedSymbolDrawsTintedAndUnknownNamesDrawAPlaceholder) {
    for (const char* name : {"circle.circle.fill", "hand.raised.fill", "speaker.slash", "pianokeys", "book",
                             "sparkles", "record.circle", "play.square.stack", "dial.medium", "music.note.list",
                             "slider.horizontal.3", "xmark.octagon.fill", "checkmark.circle.fill",
                             "clock.badge.exclamationmark", "exclamationmark.triangle", "exclamationmark.triangle.fill",
                             "speaker.wave.2.fill", "waveform.badge.exclamationmark", "arrow.triangle.2.circlepath",
                             "chevron.left.forwardslash.chevron.right"}) {
        EXPECT_TRUE(Symbols::has(name)) << name;
        const QImage image = Symbols::pixmap(name, 24, Qt::red).toImage();
        EXPECT_GT(inkedPixels(image), 20) << name;
    }
    EXPECT_FALSE(Symbols::has("no.such.symbol"));
    const QImage placeholder = Symbols::pixmap("no.such.symbol", 24, Qt::blue).toImage();
    EXPECT_GT(inkedPixels(placeholder), 20);
    bool allBlue = true;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            const QRgb px = placeholder.pixel(x, y);
            // Only fully opaque pixels are judged; any red or green in one means the tint was not
            // applied.
            if (qAlpha(px) == 255 && (qRed(px) != 0 || qGreen(px) != 0)) allBlue = false;
        }
    EXPECT_TRUE(allBlue);
}

}  // namespace
}  // namespace kova
