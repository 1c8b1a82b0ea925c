/*
 * Checks the exact text that MIDI notes, controls, messages and mapping issues turn into, and how
 * a name that clashes with taken ones gets a number. The naming, note and message tests walk
 * tables that pair an input with its expected text, so a new case is usually one more row. The
 * issue test builds its issues in place and compares the sentence together with the mapping IDs
 * returned beside it. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "features/midi/MIDIText.h"
#include "features/midi/UniqueName.h"

namespace kova {
namespace {

TEST(UniqueNameTest, ignoresCaseAndCountsFromTwo) {
    struct Case {
        const char* base;
        std::vector<std::string> taken;
        // Keeps the base's own spelling: "Deck" against a taken "deck" gives "Deck 2", not "deck
        // 2".
        const char* expected;
    };
    for (const Case& c : {
             Case{"Deck", {}, "Deck"},
             Case{"Deck", {"House"}, "Deck"},
             Case{"Deck", {"deck"}, "Deck 2"},
             Case{"Deck", {"DECK", "deck 2"}, "Deck 3"},
             // A gap is filled: " 2" is free again although " 3" exists.
             Case{"Deck", {"Deck", "Deck 3"}, "Deck 2"},
             Case{"New Profile", {"New Profile", "new profile 2"}, "New Profile 3"},
             // Full case folding, not just ASCII.
             Case{"Straße", {"STRASSE"}, "Straße 2"},
             Case{"Émile", {"émile"}, "Émile 2"},
             // Different accents are different names.
             Case{"Emile", {"Émile"}, "Emile"},
             Case{"", {""}, " 2"},
         }) {
        EXPECT_EQ(uniqueName(c.base, c.taken), c.expected) << c.base;
    }
    EXPECT_TRUE(sameNameIgnoringCase("Deck", "dECK"));
    // Only case is ignored; a trailing space still makes a different name.
    EXPECT_FALSE(sameNameIgnoringCase("Deck", "Deck "));
}

TEST(MIDITextTest, notesAndControls) {
    struct NoteCase {
        std::uint8_t number;
        const char* text;
    };
    // The octave is number / 12 - 2 and the remainder picks the note: 127 = 10 × 12 + 7 gives G in
    // octave 8.
    for (const NoteCase& c : {NoteCase{0, "C-2"}, NoteCase{11, "B-2"}, NoteCase{12, "C-1"}, NoteCase{24, "C0"},
                              NoteCase{60, "C3"}, NoteCase{61, "C\u266F3"}, NoteCase{70, "A\u266F3"},
                              NoteCase{127, "G8"}}) {
        // The cast prints a number on failure; a bare uint8_t would print as a character.
        EXPECT_EQ(MIDIText::note(c.number), c.text) << int(c.number);
    }
    EXPECT_EQ(MIDIText::control(MIDIControlID::note(0, 60)), "Note C3 ch 1");
    // Channels go in counted from 0 and are shown from 1, so 15 reads as "ch 16", while the
    // controller number stays as given.
    EXPECT_EQ(MIDIText::control(MIDIControlID::cc(15, 0)), "CC 0 ch 16");
    EXPECT_EQ(MIDIText::control(MIDIControlID::cc(9, 7)), "CC 7 ch 10");
    EXPECT_EQ(MIDIText::control(MIDIControlID::pitchBend(2)), "Pitch bend ch 3");
}

TEST(MIDITextTest, monitorColumns) {
    struct Case {
        MIDIMessage message;
        const char* type;
        const char* number;
        const char* value;
    };
    // Pitch bend is shown relative to its centre: 0 - 8192 = -8192 and 16383 - 8192 = 8191. A
    // column the message has no use for holds a dash rather than staying empty.
    for (const Case& c : {
             Case{MIDIMessage::noteOn(0, 60, 100), "Note on", "C3 (60)", "100"},
             Case{MIDIMessage::noteOff(3, 61, 0), "Note off", "C\u266F3 (61)", "0"},
             Case{MIDIMessage::controlChange(0, 7, 127), "Control change", "7", "127"},
             Case{MIDIMessage::pitchBend(0, 0), "Pitch bend", "\u2013", "-8192"},
             Case{MIDIMessage::pitchBend(0, 8192), "Pitch bend", "\u2013", "0"},
             Case{MIDIMessage::pitchBend(0, 16383), "Pitch bend", "\u2013", "8191"},
             Case{MIDIMessage::programChange(0, 5), "Program change", "5", "\u2013"},
         }) {
        EXPECT_EQ(MIDIText::type(c.message), c.type);
        EXPECT_EQ(MIDIText::number(c.message), c.number) << c.type;
        EXPECT_EQ(MIDIText::value(c.message), c.value) << c.type;
    }
}

TEST(MIDITextTest, issuesNameTheirMappings) {
    const UUID a = UUID::random();
    const UUID b = UUID::random();
    MIDIMappingProfileIssue duplicate;
    duplicate.kind = MIDIMappingProfileIssue::Kind::duplicateControl;
    duplicate.control = MIDIControlID::cc(0, 7);
    // The device ID does not appear in the expected sentence.
    duplicate.deviceUniqueID = 42;
    duplicate.mappingIDs = {a, b};
    EXPECT_EQ(MIDIText::issue(duplicate),
              (MIDIText::IssueText{{a, b}, "CC 7 ch 1 is used by 2 mappings: all of them fire together."}));

    using Kind = MIDIMappingProfileIssue::Kind;
    const auto one = [&](Kind kind) { return MIDIText::issue(MIDIMappingProfileIssue::forMapping(kind, a)); };
    EXPECT_EQ(one(Kind::emptyTarget), (MIDIText::IssueText{{a}, "No target chosen."}));
    EXPECT_EQ(one(Kind::invalidRange).text, "Minimum and maximum must be between 0 and 100 %.");
    EXPECT_EQ(one(Kind::duplicateMappingID).mapping, std::vector<UUID>{a});

    MIDIMappingProfileIssue version;
    version.kind = Kind::unsupportedFormatVersion;
    version.formatVersion = 3;
    // This issue concerns the whole profile, so its mapping list is empty.
    EXPECT_EQ(MIDIText::issue(version),
              (MIDIText::IssueText{{}, "The profile uses format version 3, which this version does not support."}));
}

}  // namespace
}  // namespace kova
