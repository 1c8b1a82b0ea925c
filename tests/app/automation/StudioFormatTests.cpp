/*
 * Checks the texts, symbols and colours that StudioFormat gives for numbers, beat lengths,
 * positions, parameter values, run states and trace kinds. The fixture saves LC_NUMERIC, switches
 * to a decimal comma where one can be had, and puts the old setting back after each test. The
 * locale helper is created once and shared by the tests, so a locale is compiled at most once per
 * run. Each table then compares exact output, which must keep its decimal point under either
 * locale.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

#include "features/automation/StudioFormat.h"
#include "script/runtime/ScriptRuntimeError.h"
#include "support/TempDir.h"

namespace kova {
namespace {

// A decimal-comma LC_NUMERIC: an installed one, or else a locale of nothing but LC_NUMERIC
// compiled by glibc's localedef into a temporary folder (LOCPATH). Without localedef the C
// locale stays and every text is still checked.
class DecimalCommaLocale {
public:
    // The static instance does its setup on the first call only. The locale is still selected on
    // each call, because TearDown has restored the old one in between.
    static bool select() {
        static DecimalCommaLocale instance;
        return instance.select_();
    }

private:
    DecimalCommaLocale() {
        // With an installed locale nothing is compiled and LOCPATH stays untouched.
        if (select_()) return;
        {
            // The inner scope closes the stream, so the source is fully written before localedef
            // reads it.
            std::ofstream source(dir_ / "numeric.src");
            source << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\ngrouping 3;3\n"
                      "END LC_NUMERIC\n";
        }
        // The source defines LC_NUMERIC alone, which makes localedef warn about the other
        // categories; -c has it write the result all the same.
        const std::string command = "localedef -c -i '" + (dir_ / "numeric.src").string() + "' '" +
                                    (dir_ / "kova_comma").string() + "' > /dev/null 2>&1";
        (void)std::system(command.c_str());
        ::setenv("LOCPATH", dir_.path().c_str(), 1);
    }
    bool select_() const {
        // setlocale returns null and changes nothing for a name it cannot load, so the loop can go
        // on trying. The last name exists only after the constructor has compiled it.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "kova_comma"})
            if (std::setlocale(LC_NUMERIC, name)) return true;
        return false;
    }
    // A member and not a local of the constructor, since LOCPATH keeps pointing into this folder
    // for later setlocale calls.
    test::TempDir dir_;
};

// Every text under a decimal comma, so a number printed through the C library's locale shows.
class StudioFormatTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A null name only queries the setting. The result is copied because a later setlocale
        // call may overwrite the returned buffer.
        saved_ = std::setlocale(LC_NUMERIC, nullptr);
        DecimalCommaLocale::select();
    }
    void TearDown() override { std::setlocale(LC_NUMERIC, saved_.c_str()); }
    std::string saved_;
};

TEST_F(StudioFormatTest, theLocaleReallyPrintsACommaWhereOneCouldBeHad) {
    char text[32];
    // snprintf follows LC_NUMERIC, so "2,5" proves the comma is active. Without it the check below
    // would pass even for a formatter that obeys the locale, hence the skip.
    std::snprintf(text, sizeof text, "%.1f", 2.5);
    if (std::string(text) != "2,5") GTEST_SKIP() << "no decimal-comma locale on this machine";
    EXPECT_EQ(StudioFormat::number(2.5, 2), "2.5");
}

TEST_F(StudioFormatTest, numbers) {
    const double inf = std::numeric_limits<double>::infinity();
    // The second column is the most decimals shown, and trailing zeros are then cut: 2.5 goes from
    // "2.50" to "2.5". A negative value that rounds to zero keeps its sign, as -0.004 gives "-0",
    // while negative zero itself prints "0".
    const struct {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {3.0, 2, "3"},
        {2.5, 2, "2.5"},
        {0.004, 2, "0"},
        {-0.004, 2, "-0"},
        {-0.0, 2, "0"},
        {-7, 2, "-7"},
        {1.25, 1, "1.2"},     // "%.1f" rounds the binary value 1.25 to even
        {1.2345, 2, "1.23"},
        {10.5, 2, "10.5"},
        {100.001, 2, "100"},  // the zeros of 100.00 go, the point too, the integer's stay
        {999999999, 2, "999999999"},
        {1e9, 2, "1000000000"},
        {-1e9, 2, "-1000000000"},
        {1e12 + 0.5, 2, "1000000000000.5"},
        {1e20, 2, "100000000000000000000"},
        {1e10, 0, "10000000000"},  // with no decimals nothing after a point is there to strip
        {2.5e9 + 0.25, 0, "2500000000"},
        {std::nan(""), 2, "nan"},
        {inf, 2, "inf"},
        {-inf, 2, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(StudioFormat::number(c.value, c.decimals), c.text) << c.value;
}

TEST_F(StudioFormatTest, lengths) {
    // A bar has four beats, so 2.6 beats are 2.6 / 4 = 0.65 bars. The singular needs exactly 1:
    // both 0 and 0.25 take the plural.
    const struct {
        double beats;
        const char* text;
    } cases[] = {
        {16, "16 beats (4 bars)"},
        {4, "4 beats (1 bar)"},
        {1, "1 beat (0.25 bars)"},
        {6, "6 beats (1.5 bars)"},
        {32, "32 beats (8 bars)"},
        {0, "0 beats (0 bars)"},
        {2.6, "2.6 beats (0.65 bars)"},
    };
    for (const auto& c : cases) EXPECT_EQ(StudioFormat::length(c.beats), c.text) << c.beats;
}

TEST_F(StudioFormatTest, positions) {
    // Bars and beats count from 1: 9.5 is two full bars plus 1.5 beats, so bar 3 and beat 2.5.
    // Negative and NaN positions read as the start. The bar for 1e300 fits no integer type, so its
    // text must come from floating-point formatting.
    const struct {
        double beat;
        std::string text;
    } cases[] = {
        {0, "bar 1 \u00B7 beat 1"},
        {9.5, "bar 3 \u00B7 beat 2.5"},
        {16, "bar 5 \u00B7 beat 1"},
        {3.999, "bar 1 \u00B7 beat 5"},  // the beat rounds at two decimals, the bar does not
        {-3, "bar 1 \u00B7 beat 1"},
        {std::nan(""), "bar 1 \u00B7 beat 1"},
        {4e12, "bar 1000000000001 \u00B7 beat 1"},
        {1e300, "bar " + StudioFormat::number(1e300 / 4 + 1, 0) + " \u00B7 beat 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(StudioFormat::position(c.beat), c.text) << c.beat;
    EXPECT_EQ(std::string("bar 1 \u00B7 beat 1").size(), 15u) << "a middle dot of two bytes between single spaces";
}

TEST_F(StudioFormatTest, valuesByTheParametersDefinition) {
    // The definition picks unit and precision. The volume's -60 reads as silence, sync turns on at
    // 0.5, and a frequency goes to kHz at 12000 but stays in Hz with one decimal at 440.26.
    const struct {
        ParamAddress address;
        double value;
        const char* text;
    } cases[] = {
        {ParamAddress::deckParam(0, "volume"), -6, "-6 dB"},
        {ParamAddress::deckParam(0, "volume"), -60, "-inf dB"},
        {ParamAddress::deckParam(1, "filter"), 0.25, "0.25"},
        {ParamAddress::deckParam(0, "sync"), 0.5, "on"},
        {ParamAddress::deckParam(0, "sync"), 0.49, "off"},
        {ParamAddress::deckParam(2, "filter.lowpass"), 12000, "12 kHz"},
        {ParamAddress::deckParam(2, "filter.lowpass"), 440.26, "440.3 Hz"},
        {ParamAddress::deckParam(0, "position"), 12.345, "12.35 s"},
        {ParamAddress::mixer("crossfader"), 0.125, "0.125"},
        {ParamAddress::master("bpm"), 127.456, "127.46 BPM"},
    };
    for (const auto& c : cases) EXPECT_EQ(StudioFormat::value(c.value, c.address), c.text) << c.address.description();
}

TEST_F(StudioFormatTest, anAddressTheSchemaDoesNotDefineFallsBackToANumber) {
    const ParamAddress unknown = ParamAddress::deckParam(0, "nothing.here");
    // Without a definition there is no unit and at most two decimals remain, so 0.126 becomes
    // "0.13".
    EXPECT_EQ(StudioFormat::value(0.126, unknown), "0.13");
    EXPECT_EQ(StudioFormat::value(3, unknown), "3");
}

TEST_F(StudioFormatTest, runStates) {
    const ScriptRuntimeError failure("E-RUNTIME", "x", std::nullopt);
    // The timeout flag replaces the label of a running or paused script only. Finished and failed
    // runs keep their own label, symbol and colour even with the flag set.
    const struct {
        AutomationState state;
        bool timedOut;
        const char* text;
        const char* symbol;
        KOVA::Color color;
    } cases[] = {
        {AutomationState::running(), false, "Running", "play.fill", KOVA::Palette::success},
        {AutomationState::paused(), false, "Paused", "pause.fill", KOVA::Palette::warning},
        {AutomationState::finished(), false, "Finished", "checkmark.circle.fill", KOVA::Palette::success},
        {AutomationState::stopped(), false, "Stopped", "stop.circle.fill", KOVA::Palette::textSecondary},
        {AutomationState::failed(failure), false, "Failed", "xmark.octagon.fill", KOVA::Palette::danger},
        {AutomationState::running(), true, "Timed out", "clock.badge.exclamationmark", KOVA::Palette::warning},
        {AutomationState::paused(), true, "Timed out", "clock.badge.exclamationmark", KOVA::Palette::warning},
        {AutomationState::finished(), true, "Finished", "checkmark.circle.fill", KOVA::Palette::success},
        {AutomationState::failed(failure), true, "Failed", "xmark.octagon.fill", KOVA::Palette::danger},
    };
    for (const auto& c : cases) {
        const StudioFormat::StateLabel label = StudioFormat::state(c.state, c.timedOut);
        EXPECT_EQ(label.text, c.text);
        EXPECT_EQ(label.symbol, c.symbol) << c.text;
        // Both theme variants are compared, so a colour that matches in one theme only still
        // fails.
        EXPECT_EQ(label.color.light, c.color.light) << c.text;
        EXPECT_EQ(label.color.dark, c.color.dark) << c.text;
    }
}

TEST_F(StudioFormatTest, traceKinds) {
    namespace P = KOVA::Palette;
    // Handler and event share symbol and colour on purpose of this table, so a mark alone does not
    // identify its kind.
    const struct {
        TraceKind kind;
        const char* symbol;
        KOVA::Color color;
    } cases[] = {
        {TraceKind::start, "flag", P::textSecondary},
        {TraceKind::write, "slider.horizontal.3", P::accentSecondary},
        {TraceKind::action, "bolt.fill", P::accent},
        {TraceKind::wait, "hourglass", P::textTertiary},
        {TraceKind::spawn, "arrow.triangle.branch", P::textSecondary},
        {TraceKind::ramp, "line.diagonal.arrow", P::accentSecondary},
        {TraceKind::rampEnd, "arrow.right.to.line", P::textTertiary},
        {TraceKind::handler, "antenna.radiowaves.left.and.right", P::accent},
        {TraceKind::event, "antenna.radiowaves.left.and.right", P::accent},
        {TraceKind::print, "text.bubble", P::textPrimary},
        {TraceKind::warning, "exclamationmark.triangle.fill", P::warning},
        {TraceKind::error, "xmark.octagon.fill", P::danger},
        {TraceKind::finish, "flag.checkered", P::success},
        {TraceKind::breakpoint, "pause.circle", P::warning},
    };
    for (const auto& c : cases) {
        const StudioFormat::TraceMark mark = StudioFormat::trace(c.kind);
        EXPECT_EQ(mark.symbol, c.symbol) << toString(c.kind);
        EXPECT_EQ(mark.color.light, c.color.light) << toString(c.kind);
        EXPECT_EQ(mark.color.dark, c.color.dark) << toString(c.kind);
    }
}

}  // namespace
}  // namespace kova
