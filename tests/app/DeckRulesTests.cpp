/*
 * Checks the deck panel's arithmetic and wording with plain values, without an engine, a library
 * or a widget. The tests build a status, a loaded track or a beat grid by hand, pass it to a rule
 * and compare what comes back, so they share no state and can run in any order. Tap tempo is the
 * one rule that remembers earlier calls; it is handed its time points by the test, so nothing
 * sleeps. Many cases sit on both sides of a limit, and a shared NaN shows that a value which is
 * not a number still gives a defined result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "features/decks/DeckRules.h"

namespace kova {
namespace {

using namespace DeckRules;
using namespace std::chrono_literals;
// Ordered comparisons with NaN are false, so a clamp or range check can let it through unless it
// is written with that in mind. The tests pass it as a position, a rate, a fader input and a
// tempo.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The shift is rounded before it is added to the tonic: -0.5 becomes -1 and 9 becomes 8. Rounding
// the sum 8.5 instead would give 9. Tonics wrap at twelve, so 1 - 3 = -2 is shown as 10.
TEST(DeckRules, keyShiftTransposesTheShownKeyWithHalvesAwayFromZero) {
    const KeyEstimate aMinor(9, KeyMode::minor, 0.8);
    const KeyEstimate bFlatMinor(10, KeyMode::minor, 0.8);
    const KeyEstimate aFlatMinor(8, KeyMode::minor, 0.8);
    EXPECT_EQ(shownKey(aMinor, 1).camelot(), bFlatMinor.camelot());
    EXPECT_EQ(shownKey(aMinor, 1).shortName(), bFlatMinor.shortName());
    EXPECT_EQ(shownKey(aMinor, 0.5).tonic, 10);
    EXPECT_EQ(shownKey(aMinor, -0.5).tonic, 8);
    EXPECT_EQ(shownKey(aMinor, -0.5).camelot(), aFlatMinor.camelot());
    EXPECT_EQ(shownKey(KeyEstimate(1, KeyMode::major, 1), -3).tonic, 10);  // round the circle
    EXPECT_EQ(shownKey(aMinor, 1).confidence, 0.8);
}

// The track is tested before the loading flag: a deck that already holds a track keeps showing it
// while another one loads.
TEST(DeckRules, aLoadedTrackWinsOverALoadInProgress) {
    DeckStatus status(0);
    EXPECT_EQ(titleState(status, false), TitleState::empty);
    EXPECT_EQ(titleState(status, true), TitleState::loading);
    status.track = LoadedTrack{};
    EXPECT_EQ(titleState(status, true), TitleState::track);
}

// Pitch is the rate's distance from 1 in percent, and a track tempo of 0 replaces it with words.
// The sign is chosen after rounding, so -0.0001 at two decimals reads "+0.00" and not "-0.00".
TEST(DeckRules, headerTexts) {
    EXPECT_EQ(tempoText(0), "—");
    EXPECT_EQ(tempoText(127.96), "128.0");
    EXPECT_EQ(pitchText(1.015, 120), "+1.50 %");
    EXPECT_EQ(pitchText(0.9, 120), "-10.00 %");
    EXPECT_EQ(pitchText(1.0, 0), "no tempo");
    EXPECT_EQ(fixed(-0.0001, 2, true), "+0.00");
}

// Track time left is divided by the rate: (100 - 60) / 0.5 = 80 s. A rate of 0 or NaN counts as
// 0.05, hence 10 / 0.05 = 200. A position past the end, or NaN, leaves 0. The warning needs a
// playing deck as well as less than thirty seconds.
TEST(DeckRules, remainingTimeIsRealTimeAndWarnsUnderThirtySecondsWhilePlaying) {
    DeckStatus status(0);
    LoadedTrack track;
    track.duration = 100;
    status.track = track;
    struct Case { double position, rate; bool playing; double shown; bool warning; };
    for (const Case c : {Case{60, 0.5, true, 80, false}, Case{70.1, 1, true, 29.9, true}, Case{70.1, 1, false, 29.9, false},
                         Case{120, 1, true, 0, true}, Case{nan, 1, false, 0, false}, Case{90, 0, false, 200, false},
                         Case{90, nan, false, 200, false}}) {
        status.position = c.position;
        status.rate = c.rate;
        status.playing = c.playing;
        EXPECT_NEAR(remainingRealSeconds(status), c.shown, 1e-9) << c.position << " " << c.rate;
        EXPECT_EQ(remainingIsWarning(status), c.warning) << c.position << " " << c.rate;
    }
    // Without a track there is no duration to subtract from, and position 5 must give 0 rather
    // than -5.
    status.track.reset();
    status.position = 5;
    EXPECT_EQ(remainingTrackSeconds(status), 0);
}

// The fader maps rates 0.92 to 1.08 onto 0 to 1, so 1.0 sits at 0.5 and 1.2 is held at the top.
// The way back is (position - 0.5) * 16 percent: 0.25 gives -4.
TEST(DeckRules, tempoFaderSpansEightPercentAndPinsBeyond) {
    EXPECT_DOUBLE_EQ(tempoFaderPosition(1.08), 1.0);
    EXPECT_NEAR(tempoFaderPosition(0.92), 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(tempoFaderPosition(1.0), 0.5);
    EXPECT_DOUBLE_EQ(tempoFaderPosition(1.2), 1.0);
    EXPECT_DOUBLE_EQ(tempoFaderPosition(nan), 0.0);
    EXPECT_DOUBLE_EQ(tempoPercent(1.0), 8.0);
    EXPECT_DOUBLE_EQ(tempoPercent(0.25), -4.0);
    EXPECT_EQ(keyShiftText(0), "0 st");
    EXPECT_EQ(keyShiftText(12), "+12 st");
    EXPECT_EQ(keyShiftText(-3), "-3 st");
}

// The loop's length in beats is compared with the pad's. At 120 BPM, 1.9975 s is 3.995 beats,
// 0.005 short, and lights the pad for 4; 1.99 s is 3.98 beats and does not. An inactive loop or a
// tempo of 0 lights nothing.
TEST(DeckRules, loopPadsLightWithinAHundredthOfABeat) {
    DeckStatus status(0);
    status.trackBPM = 120;  // a beat is 0.5 s
    struct Case { double seconds; bool active; double bpm; bool lit; };
    for (const Case c : {Case{2.0, true, 120, true}, Case{1.9975, true, 120, true}, Case{1.99, true, 120, false},
                         Case{2.0, false, 120, false}, Case{2.0, true, 0, false}}) {
        status.loop = LoopRegion{10, 10 + c.seconds, c.active};
        status.trackBPM = c.bpm;
        EXPECT_EQ(loopPadSelected(status, 4), c.lit) << c.seconds;
    }
    EXPECT_EQ(loopLengths(true), (std::vector<double>{1, 2, 4, 8}));
    EXPECT_EQ(loopLengths(false).size(), 7u);
    EXPECT_EQ(jumpCounts(true), (std::vector<int>{-4, 4}));
    EXPECT_EQ(jumpTitle(4), "+4");
    EXPECT_EQ(jumpTitle(-1), "-1");
}

// One beat is 60 / BPM: 60 / 128 = 0.46875 s. At 40 BPM it would be 1.5 s and is cut to 1, which
// is also the answer for a tempo of 0 or NaN.
TEST(DeckRules, brakeLastsOneMasterBeatAtMostASecond) {
    EXPECT_DOUBLE_EQ(brakeSeconds(128), 0.46875);
    EXPECT_DOUBLE_EQ(brakeSeconds(40), 1.0);
    EXPECT_DOUBLE_EQ(brakeSeconds(0), 1.0);
    EXPECT_DOUBLE_EQ(brakeSeconds(nan), 1.0);
}

// First beats are kept within one beat from zero: at 120 BPM, 0.002 - 0.005 = -0.003 wraps to
// 0.497, and 10.3 becomes 0.3. Halving resets the downbeat from 3 to 0, while doubling keeps it.
TEST(DeckRules, gridEdits) {
    const BeatGrid grid{120, 0.002, 3};
    EXPECT_NEAR(nudgedGrid(grid, -0.005).firstBeatSeconds, 0.497, 1e-12);
    EXPECT_NEAR(nudgedGrid(grid, 0.005).firstBeatSeconds, 0.007, 1e-12);
    EXPECT_EQ(nudgedGrid(grid, 0.005).downbeatIndex, 3);
    EXPECT_EQ(halvedGrid(grid), (BeatGrid{60, 0.002, 0}));
    EXPECT_EQ(doubledGrid(grid), (BeatGrid{240, 0.002, 3}));
    EXPECT_NEAR(beatHereGrid(grid, 10.3).firstBeatSeconds, 0.3, 1e-12);
    // The downbeat is the beat number modulo four: 10.5 s is beat 21, giving 1. Before the first
    // beat the count is negative, and beat -1 must give 3.
    EXPECT_EQ(barHereGrid(BeatGrid{120, 0, 0}, 10.5).downbeatIndex, 1);
    EXPECT_EQ(barHereGrid(BeatGrid{120, 1.0, 0}, 0.5).downbeatIndex, 3);

    LoadedTrack track;
    EXPECT_EQ(tempoConfidenceText(track), "No tempo detected");
    track.grid = BeatGrid{128, 0, 0};
    // Confidence is cut, not rounded, to whole percent: 87.6 reads 87.
    track.bpmConfidence = 0.876;
    EXPECT_EQ(tempoConfidenceText(track), "128.00 BPM · confidence 87 %");
}

// ÷2 and ×2 go no further than the tempo range: from 1 BPM up to, not including, 1000. At an end
// the pad has no grid to set and says why instead.
TEST(DeckRules, halvingAndDoublingStopAtTheEndsOfTheTempoRange) {
    struct Case {
        double bpm;
        std::optional<double> halved, doubled;
    };
    // An empty optional means the edit is refused. Scaling by two is exact in binary floating
    // point, so these values can be compared without a tolerance.
    const Case cases[] = {
        {2, 1.0, 4.0},
        {1.999, std::nullopt, 3.998},
        {1, std::nullopt, 2.0},
        {499.99, 249.995, 999.98},
        {500, 250.0, std::nullopt},
        {999.99, 499.995, std::nullopt},
    };
    for (const Case& c : cases) {
        const BeatGrid grid{c.bpm, 0.125, 3};
        const auto halved = halvedGrid(grid);
        const auto doubled = doubledGrid(grid);
        EXPECT_EQ(halved ? std::optional(halved->bpm) : std::nullopt, c.halved) << c.bpm;
        EXPECT_EQ(doubled ? std::optional(doubled->bpm) : std::nullopt, c.doubled) << c.bpm;
        // The refusal text must be there exactly when there is no grid, so the two functions have
        // to draw the limit at the same place.
        EXPECT_EQ(halveRefusal(grid).has_value(), !c.halved) << c.bpm;
        EXPECT_EQ(doubleRefusal(grid).has_value(), !c.doubled) << c.bpm;
    }
    EXPECT_EQ(halveRefusal(BeatGrid{1.5, 0, 0}), "Halving would take the tempo below 1 BPM.");
    EXPECT_EQ(doubleRefusal(BeatGrid{600, 0, 0}), "Doubling would take the tempo to 1000 BPM or above.");
}

TEST(DeckRules, tapTempo) {
    using Clock = TapTempo::Clock;
    const Clock::time_point t0{};
    // Taps count times, gap apart, and returns the answer to the last tap only.
    const auto series = [&](TapTempo& taps, int count, std::chrono::nanoseconds gap, Clock::time_point start) {
        std::optional<double> last;
        for (int i = 0; i < count; ++i) last = taps.tap(start + gap * i);
        return last;
    };
    {
        TapTempo taps;
        // Three taps give no tempo yet; the fourth completes three intervals of 0.5 s, which is
        // 120 BPM.
        EXPECT_FALSE(series(taps, 3, 500ms, t0));
        const auto bpm = taps.tap(t0 + 1500ms);
        ASSERT_TRUE(bpm);
        EXPECT_NEAR(*bpm, 120, 1e-9);
        const auto grid = tappedGrid(*bpm, 1.0, 10.3);
        ASSERT_TRUE(grid);
        EXPECT_NEAR(grid->bpm, 120, 1e-9);
        EXPECT_NEAR(grid->firstBeatSeconds, 0.3, 1e-9);
        EXPECT_EQ(grid->downbeatIndex, 0);
    }
    {
        TapTempo taps;
        const auto bpm = series(taps, 4, std::chrono::nanoseconds(454545454), t0);  // 132 heard
        ASSERT_TRUE(bpm);
        // The heard tempo is divided by the deck's rate to get the track's own: 132 / 1.1 = 120.
        EXPECT_NEAR(tappedGrid(*bpm, 1.1, 0)->bpm, 120, 1e-3);
        // 132 heard at the rate floor of 0.05 would be a track at 2640 BPM: no grid.
        EXPECT_FALSE(tappedGrid(*bpm, 0.01, 0));
    }
    {
        TapTempo taps;
        const auto bpm = series(taps, 4, 1250ms, t0);  // 48 heard
        ASSERT_TRUE(bpm);
        // A rate that is not a number counts as the floor of 0.05, never as NaN.
        EXPECT_NEAR(tappedGrid(*bpm, nan, 0)->bpm, *bpm / 0.05, 1e-6);
    }
    {
        TapTempo taps;
        series(taps, 3, 500ms, t0);
        EXPECT_FALSE(taps.tap(t0 + 1000ms + 2600ms));  // a new series: first of four again
        EXPECT_EQ(taps.count(), 1u);
    }
    {
        // Thirteen taps: the first interval is long (0.6 s), the rest 0.5 s; only the last twelve count.
        TapTempo taps;
        taps.tap(t0);
        const auto bpm = series(taps, 12, 500ms, t0 + 600ms);
        EXPECT_EQ(taps.count(), 12u);
        // Twelve taps span eleven intervals of 0.5 s. Averaging in the 0.6 s one would give about
        // 118.
        EXPECT_NEAR(*bpm, 120, 1e-9);
    }
    // These gaps are heard as 400 and 30 BPM. Tapping reports them, but no grid is made, although
    // 960 BPM was accepted above for a slowed track: this limit is on the tempo as heard.
    for (const auto gap : {150ms, 2000ms}) {
        TapTempo taps;
        const auto bpm = series(taps, 4, gap, t0);
        ASSERT_TRUE(bpm);
        EXPECT_FALSE(tappedGrid(*bpm, 1.0, 5)) << *bpm;
    }
}

// A full turn is 1.8 s of track, so a quarter turn moves 0.45 s and 0.9 s of playhead is 180
// degrees. The target never goes below 0.
TEST(DeckRules, platterMovesTheShortWayRound) {
    const double pi = std::numbers::pi;
    EXPECT_NEAR(platterTarget(0, pi / 2, 10), 10.45, 1e-12);
    // From just below +π to just above −π is a small clockwise step, not almost a full turn back.
    EXPECT_NEAR(platterTarget(pi - 0.1, -pi + 0.1, 10), 10 + 0.2 / (2 * pi) * 1.8, 1e-12);
    EXPECT_NEAR(platterTarget(-pi + 0.1, pi - 0.1, 10), 10 - 0.2 / (2 * pi) * 1.8, 1e-12);
    EXPECT_EQ(platterTarget(0, -pi / 2, 0.1), 0.0);
    EXPECT_DOUBLE_EQ(platterAngleDegrees(0.9), 180.0);
}

// A line counts only if the prefix is followed by one whole integer that fits 64 bits; a sign is
// allowed, a space or trailing letter is not. Other lines are skipped without spoiling the rest.
// CR, CRLF and the Unicode line separator also end a line, and duplicates stay.
TEST(DeckRules, droppedTextKeepsWholeLineIdsInOrder) {
    struct Case { const char* text; std::vector<std::int64_t> ids; };
    for (const Case& c : std::vector<Case>{
             {"kova-track:12", {12}},
             {"kova-track:12\nkova-track:7", {12, 7}},
             {"kova-track:", {}},
             {"kova-track:1a", {}},
             {"12", {}},
             {"kova-track:+5\nkova-track:-3", {5, -3}},
             {"kova-track: 5", {}},
             {"kova-track:5\r\nkova-track:6", {5, 6}},
             {"kova-track:5\rkova-track:6\xE2\x80\xA8kova-track:7", {5, 6, 7}},
             {"kova-track:99999999999999999999", {}},
             {"kova-track:", {}},
             {"file:///x.mp3\nkova-track:8\nkova-track:8", {8, 8}},
         })
        EXPECT_EQ(droppedTrackIDs(c.text), c.ids) << c.text;
}

}  // namespace
}  // namespace kova
