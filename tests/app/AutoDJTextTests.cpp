/*
 * Checks the words, symbols and colours that the Auto DJ screen derives from plain values, from
 * the step between two tracks to the coloured script text. Two small helpers build tracks and
 * decks in memory, the text functions turn them into strings, and most results are compared word
 * for word, so a changed dash, space or rounding rule fails here. The tests share no state and can
 * run in any order. The colouring test takes its first input from AutoDJPlanner, so it also relies
 * on the generated script beginning with a comment.
 */
#include <gtest/gtest.h>

#include "features/autodj/AutoDJScriptPanel.h"
#include "features/autodj/AutoDJText.h"
#include "session/AutoDJPlanner.h"

namespace kova {
namespace {

// Both values are optional because an unanalysed track has neither, and several tests depend on
// telling a missing value from a real one.
Track track(std::optional<double> bpm, std::optional<std::string> camelot, const std::string& title = "T") {
    Track t;
    t.title = title;
    t.bpm = bpm;
    t.camelot = std::move(camelot);
    return t;
}

DeckStatus deck(int index, bool playing) {
    DeckStatus d(index);
    d.playing = playing;
    return d;
}

TEST(AutoDJStepTest, tempoWordsAndTheLimit) {
    // 128 → 64 is double time: no change at all.
    EXPECT_EQ(AutoDJStep::between(track(128, "8A"), track(64, "8A")).tempoWords(), "0.0 %");
    // A tempo of 0 is treated like a missing one, so no percentage is worked out from it.
    EXPECT_EQ(AutoDJStep::between(track(std::nullopt, "8A"), track(120, "8A")).tempoWords(), "tempo unknown");
    EXPECT_EQ(AutoDJStep::between(track(0, "8A"), track(120, "8A")).tempoWords(), "tempo unknown");
    struct Case {
        std::optional<double> change;
        bool above;
    };
    // Only strictly above the limit counts; a missing change counts as 0.
    for (const Case& c : {Case{8.0, false}, Case{8.1, true}, Case{std::nullopt, false}, Case{0, false}}) {
        // Built directly from a tempo change in per cent and a key distance, where 0 reads as
        // "same key" and 1 as "neighbour". This hits 8.0 and 8.1 exactly, which a ratio of two
        // tempos might miss by a rounding error.
        const AutoDJStep step{c.change, 0};
        EXPECT_EQ(step.aboveLimit(8.0), c.above) << step.tempoWords();
        // The spoken value and the tooltip must agree with aboveLimit, or the warning would reach
        // some users and not others.
        EXPECT_EQ(step.accessibleValue(8.0).endsWith(", above the limit"), c.above);
        EXPECT_EQ(step.help(8.0).contains("above the limit"), c.above);
    }
    EXPECT_EQ((AutoDJStep{8.1, 0}.accessibleValue(8.0)), "tempo change 8.1 %, same key, above the limit");
    EXPECT_EQ((AutoDJStep{8.0, 1}.accessibleValue(8.0)), "tempo change 8.0 %, neighbour");
}

TEST(AutoDJStepTest, keyWordsAndIcons) {
    struct Case {
        const char* from;
        const char* to;
        const char* words;
        const char* symbol;
    };
    // Keys count as neighbours one step round the wheel or at the same number with the other
    // letter. The wheel wraps: 12A to 1A is one step although the numbers differ by 11, while 8A
    // to 10A is two steps and clashes.
    for (const Case& c : {Case{"8A", "8A", "same key", "equal.circle"}, Case{"8A", "9A", "neighbour", "checkmark.circle"},
                          Case{"8A", "8B", "neighbour", "checkmark.circle"},
                          Case{"8A", "10A", "clash", "exclamationmark.triangle"},
                          Case{"12A", "1A", "neighbour", "checkmark.circle"}}) {
        const AutoDJStep step = AutoDJStep::between(track(120, c.from), track(120, c.to));
        EXPECT_EQ(step.keyWords(), c.words) << c.from << c.to;
        EXPECT_STREQ(step.icon(8.0).symbol, c.symbol) << c.from << c.to;
    }
    // A missing tempo or key turns the icon into the question mark, even with matching keys.
    EXPECT_STREQ(AutoDJStep::between(track(std::nullopt, "8A"), track(120, "8A")).icon(8).symbol, "questionmark.circle");
    // An unknown tempo does not hide what is known about the key: both halves are still written,
    // joined by a middle dot.
    EXPECT_EQ(AutoDJStep::between(track(std::nullopt, "8A"), track(120, "8A")).text(), "tempo unknown \u00B7 same key");
    EXPECT_STREQ(AutoDJStep::between(track(120, std::nullopt), track(120, "8A")).icon(8).symbol, "questionmark.circle");
    // Above the limit warns even between neighbours.
    EXPECT_STREQ(AutoDJStep::between(track(112, "8A"), track(100, "9A")).icon(8).symbol, "exclamationmark.triangle");
}

TEST(AutoDJTextTest, rowCellsUseAnEnDashForMissingValues) {
    Track t = track(std::nullopt, std::nullopt);
    EXPECT_EQ(AutoDJText::tempo(t), "\u2013");
    EXPECT_EQ(AutoDJText::key(t), "\u2013");
    // The dash belongs to the visible cell alone; the tooltip stays empty and the accessible value
    // is a word.
    EXPECT_EQ(AutoDJText::keyHelp(t), "");
    EXPECT_EQ(AutoDJText::keyAccessibleValue(t), "unknown");
    // An empty artist counts as missing, just like an absent tempo or key.
    t.artist = "";
    EXPECT_EQ(AutoDJText::artist(t), "\u2013");
    // Tempo is rounded to one decimal, so 127.96 shows as 128.0, but length drops the fraction:
    // 185.9 s is 3:05, where rounding would give 3:06.
    t = track(127.96, "8A");
    t.duration = 185.9;
    EXPECT_EQ(AutoDJText::tempo(t), "128.0");
    EXPECT_EQ(AutoDJText::key(t), "8A");
    EXPECT_EQ(AutoDJText::keyHelp(t), "A minor");
    EXPECT_EQ(AutoDJText::length(t), "3:05");
}

TEST(AutoDJTextTest, summaryAndSourceTitles) {
    Track a = track(120, "8A");
    a.duration = 205.7;
    EXPECT_EQ(AutoDJText::summary({a}), "1 track \u00B7 3:25");
    EXPECT_EQ(AutoDJText::summary({}), "0 tracks \u00B7 0:00");
    // Eleven tracks of 310 s and one of 315 s make 3725 s, which is 62 minutes and 5 seconds.
    // Minutes run past 59 instead of turning into hours.
    std::vector<Track> twelve(12, a);
    for (Track& t : twelve) t.duration = 310;
    twelve.back().duration = 315;  // 3725 s in all
    EXPECT_EQ(AutoDJText::summary(twelve), "12 tracks \u00B7 62:05");

    const std::vector<Playlist> playlists{Playlist{3, "Warm-up", 0, 0}};
    // The name is looked up by id. Playlist 3 is in the list; playlist 4 is not, so the title
    // falls back to the kind of source, as it does for a crate or smart crate that cannot be
    // found.
    EXPECT_EQ(AutoDJText::sourceTitle(AutoDJSource::playlist(3), playlists, {}, {}, 0), "Warm-up");
    EXPECT_EQ(AutoDJText::sourceTitle(AutoDJSource::playlist(4), playlists, {}, {}, 0), "Playlist");
    EXPECT_EQ(AutoDJText::sourceTitle(AutoDJSource::crate(4), {}, {}, {}, 0), "Crate");
    EXPECT_EQ(AutoDJText::sourceTitle(AutoDJSource::smartCrate(4), {}, {}, {}, 0), "Smart Crate");
    EXPECT_EQ(AutoDJText::sourceTitle(AutoDJSource::allTracks(), {}, {}, {}, 0), "All Tracks");
    EXPECT_EQ(AutoDJText::sourceTitle(AutoDJSource::selection(), {}, {}, {}, 3), "Library selection (3)");
}

TEST(AutoDJTextTest, statusTexts) {
    // Duration less position: 200 - 15 = 185 s, shown as 3:05. A position past the end would give
    // -60 s and is held at zero, and a duration that is not a number also reads as zero.
    EXPECT_EQ(AutoDJText::remainingTime(200, 15), "-3:05");
    EXPECT_EQ(AutoDJText::remainingTime(200, 260), "-0:00");
    EXPECT_EQ(AutoDJText::remainingTime(std::nan(""), 0), "-0:00");
    auto titles = [](int n) {
        std::vector<Track> tracks;
        for (int i = 1; i <= n; ++i) tracks.push_back(track(120, "8A", "T" + std::to_string(i)));
        return AutoDJText::queuedTitles(tracks);
    };
    // Up to four titles are written out. From the fifth on a single ellipsis stands for the rest,
    // so five and six tracks read the same.
    EXPECT_EQ(titles(4), "T1 \u2192 T2 \u2192 T3 \u2192 T4");
    EXPECT_EQ(titles(5), "T1 \u2192 T2 \u2192 T3 \u2192 T4 \u2026");
    EXPECT_EQ(titles(6), "T1 \u2192 T2 \u2192 T3 \u2192 T4 \u2026");

    struct Case {
        std::array<bool, 4> playing;
        std::optional<QString> hint;
    };
    const QString a = "Deck A is playing: Auto DJ keeps it and mixes into the first track of the queue on deck B.";
    const QString b = "Deck B is playing: Auto DJ keeps it and mixes into the first track of the queue on deck A.";
    // Deck A wins when A and B both play, and decks C and D playing alone give no hint because
    // Auto DJ mixes between A and B.
    for (const Case& c : {Case{{false, true, false, false}, b}, Case{{true, false, false, false}, a},
                          Case{{true, true, false, false}, a}, Case{{false, false, true, true}, std::nullopt}}) {
        const std::array<DeckStatus, 4> decks{deck(0, c.playing[0]), deck(1, c.playing[1]), deck(2, c.playing[2]),
                                              deck(3, c.playing[3])};
        EXPECT_EQ(AutoDJText::hint(false, decks), c.hint);
        // Once Auto DJ is enabled there is no hint, whichever decks play.
        EXPECT_FALSE(AutoDJText::hint(true, decks));
    }

    // Only a stop on a failure is spelled out below the badge: not the user's stop, not the end
    // of the queue, not a running state.
    struct Stop {
        bool enabled;
        std::string state;
        bool told;
    };
    for (const Stop& c : {Stop{false, "Off", false}, Stop{false, "Queue finished", false}, Stop{true, "Playing", false},
                          Stop{false, "Could not load the first track \"A\": The audio file contains no audio.", true},
                          Stop{false, "Transition script rejected: unknown error", true}}) {
        AutoDJStatus status;
        status.enabled = c.enabled;
        status.state = c.state;
        EXPECT_EQ(AutoDJText::stopReason(status), c.told ? std::optional<QString>(QString::fromStdString(c.state))
                                                         : std::nullopt)
            << c.state;
    }
}

TEST(AutoDJTextTest, deckPairOfTheNextTransition) {
    auto decks = [](bool a, bool b) {
        return std::array<DeckStatus, 4>{deck(0, a), deck(1, b), deck(2, false), deck(3, false)};
    };
    AutoDJStatus off;
    // The pair is (from, to). While Auto DJ is off, the playing decks decide: B playing alone
    // gives (1, 0), anything else starts from A.
    EXPECT_EQ(AutoDJText::deckPair(off, decks(false, false)), std::make_pair(0, 1));
    EXPECT_EQ(AutoDJText::deckPair(off, decks(false, true)), std::make_pair(1, 0));
    EXPECT_EQ(AutoDJText::deckPair(off, decks(true, true)), std::make_pair(0, 1));
    AutoDJStatus on;
    on.enabled = true;
    EXPECT_EQ(AutoDJText::deckPair(on, decks(false, true)), std::make_pair(0, 1));  // no current deck yet: A
    // While Auto DJ is on, its current deck decides and the playing flags do not count: deck B is
    // current here, so the pair is (1, 0) although only A plays.
    on.currentDeck = 1;
    EXPECT_EQ(AutoDJText::deckPair(on, decks(true, false)), std::make_pair(1, 0));
}

TEST(AutoDJTextTest, scriptColouringsSkipSpansPastTheEndOrInsideASurrogatePair) {
    const QString script = QString::fromStdString(AutoDJPlanner::transitionScript("A", "B", AutoDJSettings{}));
    const auto spans = AutoDJScriptText::colourings(script);
    // Stops the test here if there are no spans, since front() on an empty list is undefined.
    ASSERT_FALSE(spans.empty());
    for (const auto& s : spans) EXPECT_LE(s.end, script.size());
    // The generated script's first line is a comment.
    EXPECT_EQ(spans.front().start, 0);
    EXPECT_EQ(spans.front().color.light, KOVA::Palette::textTertiary.light);

    // Spans reaching past the end, or cutting a surrogate pair, are left out; the rest keep
    // their order, so a later one wins where they overlap.
    const QString text = QStringLiteral("ab\U0001F3B5cd");  // a b <high> <low> c d
    // Offsets count UTF-16 units, so the note sign takes 2 and 3 and the text is 6 long. The span
    // 1 to 3 ends inside the pair, 3 to 6 begins inside it and 4 to 7 runs past the end; 0 to 2, 0
    // to 6 and 4 to 6 remain.
    const auto span = [](std::size_t from, std::size_t to, TokenClass k) { return HighlightSpan{{from, to}, k}; };
    const auto kept = AutoDJScriptText::colourings(
        text, {span(0, 2, TokenClass::keyword), span(1, 3, TokenClass::number), span(3, 6, TokenClass::string),
               span(4, 7, TokenClass::comment), span(0, 6, TokenClass::root), span(4, 6, TokenClass::symbol)});
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].start, 0);
    EXPECT_EQ(kept[1].start, 0);
    EXPECT_EQ(kept[1].end, 6);
    EXPECT_EQ(kept[2].start, 4);
    EXPECT_EQ(kept[2].color.dark, KOVA::Palette::textSecondary.dark);
}

}  // namespace
}  // namespace kova
