// The screens' one fixed-decimal text against printf itself, on the values where formatters
// usually part ways: ties, negative zero, NaN, the infinities, widths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "design/FixedText.h"
#include "design/ScriptOutcome.h"
#include "design/ScreenText.h"
#include "support/Locales.h"

namespace kova {
namespace {

// printf in the C locale; fixedText in one that writes a decimal comma, as the application's
// own locale may, which it never follows.
TEST(FixedText, printsWhatPrintfPrints) {
    const test::ScopedLocale comma(LC_NUMERIC, "de_DE.UTF-8");
    ASSERT_TRUE(comma.ok()) << "no de_DE.UTF-8 locale: scripts/install-deps.sh makes it";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        int decimals;
        int width;
        const char* expected;
    } cases[] = {
        {2.125, 2, 0, "2.12"},      // an exact tie rounds to even
        {2.375, 2, 0, "2.38"},
        {0.5, 0, 0, "0"},
        {1.5, 0, 0, "2"},
        {2.5, 0, 0, "2"},
        {1.005, 2, 0, "1.00"},      // below the tie in binary
        {-2.125, 2, 0, "-2.12"},
        {-0.0, 2, 0, "-0.00"},
        {-0.001, 2, 0, "-0.00"},
        {-0.4, 0, 0, "-0"},
        {0.0, 1, 0, "0.0"},
        {nan, 2, 0, "nan"},
        {-nan, 2, 0, "-nan"},
        {inf, 1, 0, "inf"},
        {-inf, 1, 0, "-inf"},
        {128.0, 2, 0, "128.00"},
        {1e20, 1, 0, "100000000000000000000.0"},
        {4.0, 2, 7, "   4.00"},
        {-4.0, 2, 7, "  -4.00"},
        {12345.678, 2, 7, "12345.68"},
        {inf, 2, 7, "    inf"},
    };
    for (const auto& c : cases) {
        const std::string printed = test::inCLocale([&] {
            char text[512];
            std::snprintf(text, sizeof text, "%*.*f", c.width, c.decimals, c.value);
            return std::string(text);
        });
        EXPECT_EQ(fixedText(c.value, c.decimals, c.width), c.expected) << c.expected;
        EXPECT_EQ(fixedText(c.value, c.decimals, c.width), printed) << c.expected;
    }
}

TEST(FixedText, theScreensFormattersUseIt) {
    EXPECT_EQ(ScreenText::fixed(-0.0, 1), "-0.0");
    EXPECT_EQ(ScreenText::fixed(0.125, 2), "0.12");
    EXPECT_EQ(formatBeats(2.125), "2.12");
    EXPECT_EQ(formatBeats(-0.0), "-0");
    EXPECT_EQ(traceLine(TraceEvent(0.125, TraceKind::write, "x", 1)).substr(0, 7), "   0.12");
}

}  // namespace
}  // namespace kova
