/*
 * Checks editor help for scripts: completions for a partly typed word, and documentation for a
 * whole one. Completions are computed from the typed text, a list of variable names and a limit,
 * and the tests pin their order as well as their content. A word without a dot is matched against
 * keywords, variables and builtins; a dotted one is completed one path segment at a time. The
 * insert text repeats the whole path, while the label shows just the new segment.
 */
#include "script/tools/Autocomplete.h"

#include "dsp/EffectCatalog.h"
#include "script/values/ScriptSchema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kova {
namespace {

// Reduces completions to their insert text in the order given, so one comparison pins both what is
// offered and where it stands.
std::vector<std::string> inserts(const std::vector<Completion>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.insert);
    return out;
}

TEST(Autocomplete, emptyTextOffersKeywordsThenVariablesThenBuiltinsUpToTheLimit) {
    const auto& keywords = ScriptSchema::keywords();
    const auto& builtins = ScriptSchema::builtins();
    // The limit has to exceed the number of candidates, or the size check below would see a
    // shortened list.
    const auto all = Autocomplete::completions("", {"gainA", "step"}, 1000);
    ASSERT_EQ(all.size(), keywords.size() + 2 + builtins.size());
    EXPECT_EQ(all.front(), (Completion{"automation", "automation", "keyword", ""}));
    EXPECT_EQ(all[keywords.size()], (Completion{"gainA", "gainA", "variable", ""}));
    // Adding 2 skips the two variables, so this is the first builtin.
    EXPECT_EQ(all[keywords.size() + 2].insert, "min(");
    EXPECT_EQ(all.back().label, "print(values\u2026)");

    const auto five = Autocomplete::completions("", {}, 5);
    ASSERT_EQ(five.size(), 5u);
    EXPECT_EQ(five[4].insert, keywords[4]);
    // A limit of zero gives an empty list for plain words and paths alike, and a negative one
    // counts as zero instead of wrapping to a huge size.
    EXPECT_TRUE(Autocomplete::completions("", {}, 0).empty());
    EXPECT_TRUE(Autocomplete::completions("deck.", {}, 0).empty());
    EXPECT_TRUE(Autocomplete::completions("", {}, -3).empty());
}

TEST(Autocomplete, plainWordsMatchByLowerCasedPrefix) {
    const auto beat = Autocomplete::completions("beat", {}, 50);
    // One name can be offered twice, as a keyword and as a builtin. The builtin's insert text ends
    // with the opening parenthesis.
    EXPECT_EQ(inserts(beat), (std::vector<std::string>{"beats", "beats("}));
    EXPECT_EQ(beat[0].detail, "keyword");
    EXPECT_EQ(beat[1], (Completion{"beats(", "beats(x: number) -> duration", "builtin",
                                   "Makes a musical duration from a number of beats."}));

    const auto cl = Autocomplete::completions("cl", {}, 50);
    ASSERT_EQ(cl.size(), 1u);
    EXPECT_EQ(cl[0].insert, "clamp(");
    EXPECT_EQ(cl[0].detail, "builtin");

    const auto withVariable = Autocomplete::completions("cl", {"clip"}, 50);
    ASSERT_EQ(withVariable.size(), 2u);
    // The groups keep their order even against the alphabet: the variable clip comes before the
    // builtin clamp.
    EXPECT_EQ(withVariable[0], (Completion{"clip", "clip", "variable", ""}));
    EXPECT_EQ(withVariable[1].insert, "clamp(");

    // Case does not matter for matching, but the exact word typed is not offered again;
    // a builtin is offered even when its name is typed in full.
    EXPECT_EQ(inserts(Autocomplete::completions("NEXTB", {}, 50)), (std::vector<std::string>{"nextBeat", "nextBar"}));
    EXPECT_EQ(inserts(Autocomplete::completions("min", {}, 50)), (std::vector<std::string>{"min("}));
    // A variable named like a keyword is shown as a variable.
    EXPECT_EQ(Autocomplete::completions("lim", {"limit"}, 50).front().detail, "variable");
}

TEST(Autocomplete, deckPrefixOffersTheFourDecks) {
    const auto decks = Autocomplete::completions("deck.", {}, 50);
    ASSERT_EQ(decks.size(), 4u);
    const char* letters[] = {"A", "B", "C", "D"};
    for (int i = 0; i < 4; ++i) {
        const std::string l = letters[i];
        EXPECT_EQ(decks[static_cast<std::size_t>(i)], (Completion{"deck." + l, l, "deck", "Deck " + l}));
    }
    // An unfinished deck letter matches in either case, and the insert text carries it in upper
    // case.
    EXPECT_EQ(inserts(Autocomplete::completions("deck.b", {}, 50)), (std::vector<std::string>{"deck.B"}));
    // The letter must be upper case for the path scan.
    EXPECT_TRUE(Autocomplete::completions("deck.b.vol", {}, 50).empty());
}

TEST(Autocomplete, pathsOfferTheNextSegment) {
    const auto vol = Autocomplete::completions("deck.A.vol", {}, 50);
    ASSERT_EQ(vol.size(), 1u);
    EXPECT_EQ(vol[0].insert, "deck.A.volume");
    EXPECT_EQ(vol[0].detail, "gain");
    EXPECT_EQ(vol[0].doc, ScriptSchema::deckParam("volume")->doc);

    // A segment that continues is a group; actions show their signature.
    const auto eq = Autocomplete::completions("deck.C.e", {}, 50);
    // The prefix e matches the eq group and the eject action. The three bands below eq collapse
    // into a single entry, so the list has two items.
    ASSERT_EQ(eq.size(), 2u);
    EXPECT_EQ(eq[0], (Completion{"deck.C.eq", "eq", "\u2026", ""}));
    EXPECT_EQ(eq[1].label, "eject()");
    EXPECT_EQ(eq[1].detail, "action");
    // After a trailing dot the segment prefix is empty, so everything in the group is offered. The
    // bands come as low, mid, high, not sorted by name.
    EXPECT_EQ(inserts(Autocomplete::completions("deck.C.eq.", {}, 50)),
              (std::vector<std::string>{"deck.C.eq.low", "deck.C.eq.mid", "deck.C.eq.high"}));
    EXPECT_EQ(Autocomplete::completions("deck.A.trackE", {}, 50).front().detail, "event");

    const auto fx = Autocomplete::completions("deck.A.fx.", {}, 50);
    // Each effect appears once, in the order of allEffectKinds, and is marked as a group because
    // its parameters and actions lie one segment deeper.
    ASSERT_EQ(fx.size(), allEffectKinds.size());
    for (std::size_t i = 0; i < fx.size(); ++i) {
        EXPECT_EQ(fx[i].label, toString(allEffectKinds[i]));
        EXPECT_EQ(fx[i].detail, "\u2026");
    }
    const auto echo = Autocomplete::completions("deck.B.fx.echo.", {}, 50);
    // Inside an effect the parameters come first and the actions last.
    EXPECT_EQ(echo.front().insert, "deck.B.fx.echo.time");
    EXPECT_EQ(echo.back().label, "toggle()");
    EXPECT_EQ(echo.back().detail, "action");
    // An effect path may also start at fx without a deck, and the insert text then keeps that
    // short root.
    EXPECT_EQ(inserts(Autocomplete::completions("fx.echo.f", {}, 50)), (std::vector<std::string>{"fx.echo.feedback"}));
}

TEST(Autocomplete, mixerChannelsThenTheScannedGroup) {
    // The four channel letters, then the alias group the path scan finds under the schema's
    // letter A: the letters are kept out of the scan's bookkeeping, so A comes again as a group.
    const auto channels = Autocomplete::completions("mixer.channel.", {}, 50);
    EXPECT_EQ(channels, (std::vector<Completion>{{"mixer.channel.A", "A", "channel", "Channel A"},
                                                 {"mixer.channel.B", "B", "channel", "Channel B"},
                                                 {"mixer.channel.C", "C", "channel", "Channel C"},
                                                 {"mixer.channel.D", "D", "channel", "Channel D"},
                                                 {"mixer.channel.A", "A", "\u2026", ""}}));
    // The limit cuts from the end, so a limit of 4 drops the repeated A group and leaves the four
    // letters.
    EXPECT_EQ(Autocomplete::completions("mixer.channel.", {}, 4).size(), 4u);
    const auto a = Autocomplete::completions("mixer.channel.a", {}, 50);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].detail, "channel");
    EXPECT_EQ(a[1].detail, "\u2026");
    // Lower-case a gives two entries above, the letter and the group. The scan finds no group for
    // C, so c gives the letter alone.
    EXPECT_EQ(inserts(Autocomplete::completions("mixer.channel.c", {}, 50)),
              (std::vector<std::string>{"mixer.channel.C"}));

    // The three EQ aliases share one group.
    const auto aliases = Autocomplete::completions("mixer.channel.C.", {}, 50);
    EXPECT_EQ(inserts(aliases), (std::vector<std::string>{"mixer.channel.C.cue", "mixer.channel.C.eq",
                                                          "mixer.channel.C.filter", "mixer.channel.C.gain",
                                                          "mixer.channel.C.level", "mixer.channel.C.volume"}));
    // The letter typed by the user is carried into the documentation, so channel C refers to deck
    // C.
    EXPECT_EQ(aliases[0], (Completion{"mixer.channel.C.cue", "cue", "alias", "Same as deck.C.cue."}));
    EXPECT_EQ(aliases[1].detail, "\u2026");
    const auto mixer = Autocomplete::completions("mixer.", {}, 50);
    // The mixer's own parameters come before the channel group, and they are not sorted by name.
    EXPECT_EQ(inserts(mixer), (std::vector<std::string>{"mixer.crossfader", "mixer.curve", "mixer.master", "mixer.cue",
                                                        "mixer.channel"}));
    EXPECT_TRUE(Autocomplete::completions("nothing.here", {}, 50).empty());
}

// One documentation lookup. An expected value of nullopt means the word has no documentation at
// all, which differs from an empty text.
struct DocCase {
    const char* word;
    std::optional<std::string> expected;
};

TEST(Autocomplete, documentationExplainsBuiltinsPathsAndEvents) {
    // A builtin is found by the part before the first dot, so "min.whatever" gives the text for
    // min. Trailing parentheses on an action are accepted. Read-only parameters show a range but
    // no default, and a mixer alias adds a line naming the deck parameter it stands for.
    // Incomplete paths such as "deck.A", unknown names and lower-case deck letters give nothing.
    const DocCase cases[] = {
        {"min", "min(a, b) -> same type\nSmaller of two values of the same type."},
        {"min.whatever", "min(a, b) -> same type\nSmaller of two values of the same type."},
        {"deck.A.trackEnd", "on deck.A.trackEnd { \u2026 }\nThe playhead reached the end of the track."},
        {"deck.A.trackBpm",
         "deck.A.trackBpm: number (read-only)\nAnalysed tempo of the loaded track at original speed (0 when "
         "unknown).\nRange: 0 \u2026 0 BPM"},
        {"deck.B.volume",
         "deck.B.volume: gain\nChannel fader. -60 dB is silence. A plain number or percentage is taken as a linear fader "
         "position.\nRange: -60 \u2026 0 dB\nDefault: 0 dB"},
        {"deck.A.seek()",
         "deck.A.seek(position: duration)\nMoves the playhead.\n  position: Beats count from the first beat of the "
         "grid, seconds from the start of the file."},
        {"deck.A.fx.echo.enable()", "deck.A.fx.echo.enable()\nAdds the effect to the rack when needed and switches it on."},
        {"fx.echo.tone",
         "fx.echo.tone: frequency\nLow-pass applied to every repeat.\nRange: 200 \u2026 12000 Hz\nDefault: 4 kHz"},
        {"mixer.channel.B.eq.low",
         "mixer.channel.B.eq.low: gain\nLow band of the channel EQ (-26 dB is a full kill).\nRange: -26 \u2026 6 "
         "dB\nDefault: 0 dB\nSame parameter as deck.B.eq.low."},
        {"master.bar", "master.bar: number (read-only)\nBar counter of the master clock (4 beats per bar).\nRange: 0 \u2026 0"},
        {"nothing.here", std::nullopt},
        {"", std::nullopt},
        {"...", std::nullopt},
        {"deck.a.volume", std::nullopt},
        {"deck.A", std::nullopt},
        {"deck.A.fx.nosuch", std::nullopt},
        {"fx", std::nullopt},
        {"fx.nosuch.mix", std::nullopt},
        {"mixer.channel.A.nosuch", std::nullopt},
        {"master.nosuch", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Autocomplete::documentation(c.word), c.expected) << c.word;

    const auto reverb = Autocomplete::documentation("fx.reverb");
    ASSERT_TRUE(reverb.has_value());
    const EffectDescriptor& d = EffectCatalog::descriptor(EffectKind::reverb);
    // The 2 counts the ": " between name and summary, so exactly the opening of the text is
    // compared and the lists after it are left to the next checks.
    EXPECT_EQ(reverb->substr(0, d.displayName.size() + 2 + d.summary.size()), d.displayName + ": " + d.summary);
    EXPECT_NE(reverb->find("\nParameters: size, damping, predelay, width, mix, enabled"), std::string::npos);
    EXPECT_TRUE(reverb->ends_with("\nActions: enable(), disable(), toggle()"));
}

}  // namespace
}  // namespace kova
