/*
 * Checks the conversion of MIDI messages from and to raw bytes, 32-bit packet words and JSON. The
 * byte parser has memory: running status and a half-read message last from one byte, and one call,
 * to the next, so its results depend on what came before. The word and JSON conversions look at
 * one message at a time. Values outside the MIDI range are masked on output, whereas the JSON
 * reader refuses only what does not fit the field's type.
 */
#include "midi/MIDIDecodingError.h"
#include "midi/MIDIMessage.h"
#include "midi/MIDIParser.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

using namespace kova;
using M = MIDIMessage;

namespace {

struct ParseCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<MIDIMessage> expected;
};

}  // namespace

TEST(MIDIParser, byteSequencesGiveTheExpectedMessages) {
    // Real-time bytes such as F8 and FE may come anywhere and leave a message in progress intact.
    // The other system bytes end running status: F2 takes 10 and 20 as its data, after which 30
    // and 40 belong to nothing. Dropped kinds still use up their data, or the bytes after A0 would
    // be taken for something else. Pitch bend sends its low seven bits first, so 00 40 is 0x40 *
    // 128 = 8192.
    const std::vector<ParseCase> cases = {
        {"running status turns velocity 0 into note off", {0x90, 0x3C, 0x40, 0x3C, 0x00},
         {M::noteOn(0, 60, 64), M::noteOff(0, 60, 0)}},
        {"real-time byte between messages changes nothing", {0xB0, 0x07, 0x64, 0xF8, 0x07, 0x00},
         {M::controlChange(0, 7, 100), M::controlChange(0, 7, 0)}},
        {"real-time byte between data bytes", {0x90, 0x3C, 0xF8, 0x40}, {M::noteOn(0, 60, 64)}},
        {"system exclusive is skipped", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x90, 0x40, 0x7F}, {M::noteOn(0, 64, 127)}},
        {"a status byte ends system exclusive", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0x90, 0x40, 0x7F}, {M::noteOn(0, 64, 127)}},
        {"real-time byte inside system exclusive", {0xF0, 0x7E, 0xFE, 0x01, 0xF7, 0xB1, 0x01, 0x02},
         {M::controlChange(1, 1, 2)}},
        {"program change runs with one data byte", {0xC5, 0x10, 0x11},
         {M::programChange(5, 16), M::programChange(5, 17)}},
        {"song position ends running status", {0xF2, 0x10, 0x20, 0x30, 0x40}, {}},
        {"song select and quarter frame consume one byte", {0x90, 0xF3, 0x01, 0x3C, 0x40, 0xF1, 0x05}, {}},
        {"poly pressure dropped also under running status", {0xA0, 0x40, 0x7F, 0x41, 0x7F}, {}},
        {"channel pressure dropped", {0xD0, 0x40}, {}},
        {"data before the first status", {0x3C, 0x40, 0x7F}, {}},
        {"tune request ends running status", {0x90, 0x3C, 0x40, 0xF6, 0x3C, 0x40}, {M::noteOn(0, 60, 64)}},
        {"pitch bend centre", {0xE0, 0x00, 0x40}, {M::pitchBend(0, 8192)}},
        {"pitch bend top", {0xE0, 0x7F, 0x7F}, {M::pitchBend(0, 16383)}},
        {"a new status drops a half message", {0xB3, 0x07, 0x90, 0x3C, 0x40}, {M::noteOn(0, 60, 64)}},
    };
    for (const auto& c : cases) EXPECT_EQ(MIDIMessage::parse(c.bytes), c.expected) << c.name;
}

TEST(MIDIParser, aMessageMayStraddleTwoCalls) {
    MIDIParser parser;
    std::vector<MIDIMessage> got;
    // The first call ends after the controller number. 20 completes that message, and 11 21 forms
    // another under the running status B2 kept from the first call.
    const std::vector<std::uint8_t> a = {0xB2, 0x10};
    const std::vector<std::uint8_t> b = {0x20, 0x11, 0x21};
    parser.parse(a, [&](const MIDIMessage& m) { got.push_back(m); });
    EXPECT_TRUE(got.empty());
    parser.parse(b, [&](const MIDIMessage& m) { got.push_back(m); });
    EXPECT_EQ(got, (std::vector<MIDIMessage>{M::controlChange(2, 0x10, 0x20), M::controlChange(2, 0x11, 0x21)}));
    parser.reset();
    EXPECT_FALSE(parser.feed(0x12).has_value());
}

TEST(MIDIMessage, umpWordsOfOtherTypesAndGroups) {
    // The first digit of the word is the packet type, and only 2 is accepted. The second is the
    // group, which is ignored, so group 15 reads like group 0. Status and data bytes follow: 90 3C
    // 40 is note 60 with velocity 64.
    EXPECT_EQ(M::fromUMPWord(0x20903C40), M::noteOn(0, 60, 64));
    EXPECT_EQ(M::fromUMPWord(0x2F903C40), M::noteOn(0, 60, 64));
    EXPECT_EQ(M::fromUMPWord(0x10903C40), std::nullopt);
    EXPECT_EQ(M::fromUMPWord(0x40903C40), std::nullopt);
    // Poly pressure is dropped here just as in the byte parser.
    EXPECT_EQ(M::fromUMPWord(0x20A03C40), std::nullopt);
    EXPECT_EQ(M::fromUMPWord(0x20903C00), M::noteOff(0, 60, 0));
    EXPECT_EQ(M::fromUMPWord(0x20E17F7F), M::pitchBend(1, 16383));
}

TEST(MIDIMessage, outputMasksOutOfRangeValues) {
    // The channel keeps four bits and data bytes keep seven: 19 becomes 3, 200 becomes 72 (0x48)
    // and 255 becomes 127. Without the mask, a note of 200 would go out as a status byte.
    const auto wild = M::noteOn(19, 200, 255);
    EXPECT_EQ(wild.channel(), 3);
    EXPECT_EQ(wild.bytes(), (std::vector<std::uint8_t>{0x93, 0x48, 0x7F}));
    EXPECT_EQ(wild.umpWord(), 0x2093487Fu);
    EXPECT_EQ(M::pitchBend(2, 8192).bytes(), (std::vector<std::uint8_t>{0xE2, 0x00, 0x40}));
    // Only 14 bits are kept: 0xFFFF becomes 0x3FFF, split into 7F and 7F.
    EXPECT_EQ(M::pitchBend(2, 0xFFFF).umpWord(), 0x20E27F7Fu);
    EXPECT_EQ(M::programChange(9, 5).bytes(), (std::vector<std::uint8_t>{0xC9, 0x05}));
    // A program change has one data byte, and the unused last byte of the word is zero.
    EXPECT_EQ(M::programChange(9, 5).umpWord(), 0x20C90500u);
    // Round trip through the word for every kind.
    for (auto m : {M::noteOn(15, 127, 1), M::noteOff(0, 0, 0), M::controlChange(7, 64, 127), M::pitchBend(3, 1),
                   M::programChange(1, 2)})
        EXPECT_EQ(M::fromUMPWord(m.umpWord()), m);
}

TEST(MIDIMessage, jsonFormAndKeyCountErrors) {
    const auto noteOn = nlohmann::json::parse(R"({"noteOn": {"channel": 0, "note": 60, "velocity": 100}})");
    EXPECT_EQ(nlohmann::json(M::noteOn(0, 60, 100)), noteOn);
    EXPECT_EQ(noteOn.get<MIDIMessage>(), M::noteOn(0, 60, 100));
    EXPECT_EQ(nlohmann::json::parse(R"({"programChange": {"channel": 3, "program": 12}})").get<MIDIMessage>(),
              M::programChange(3, 12));
    // Keys that name no message kind do not count, so "extra" does no harm. Unlike the byte
    // parser, JSON keeps a note on with velocity 0 as a note on.
    EXPECT_EQ(nlohmann::json::parse(R"({"noteOn": {"channel": 0, "note": 60, "velocity": 0}, "extra": 1})")
                  .get<MIDIMessage>(),
              M::noteOn(0, 60, 0));
    // Taken as they are, without a range test.
    EXPECT_EQ(nlohmann::json::parse(R"({"pitchBend": {"channel": 200, "value": 65535}})").get<MIDIMessage>(),
              M::pitchBend(200, 65535));

    // No known kind, two kinds and an unknown kind all end in the same error with the same text.
    for (const char* text : {R"({})", R"({"noteOn": {"channel": 0, "note": 1, "velocity": 2},
                                         "noteOff": {"channel": 0, "note": 1, "velocity": 2}})",
                             R"({"aftertouch": {"channel": 0}})"}) {
        try {
            (void)nlohmann::json::parse(text).get<MIDIMessage>();
            ADD_FAILURE() << text;
        } catch (const MIDIDecodingError& e) {
            EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
        }
    }
    // In turn: a missing field, a fraction, a note above 255, a negative channel, a value above
    // 65535 and a number given as text.
    for (const char* text : {R"({"noteOn": {"channel": 0, "note": 60}})",
                             R"({"noteOn": {"channel": 0, "note": 60, "velocity": 2.5}})",
                             R"({"noteOn": {"channel": 0, "note": 300, "velocity": 1}})",
                             R"({"noteOn": {"channel": -1, "note": 3, "velocity": 1}})",
                             R"({"pitchBend": {"channel": 0, "value": 70000}})",
                             R"({"controlChange": {"channel": "0", "controller": 1, "value": 1}})"})
        EXPECT_THROW((void)nlohmann::json::parse(text).get<MIDIMessage>(), MIDIDecodingError) << text;
}

TEST(MIDIMessage, parserAndWordConversionsAllocateNothing) {
    // One pass covers skipped system exclusive, a real-time byte, running status with velocity 0,
    // pitch bend and the shorter program change.
    const std::uint8_t stream[] = {0xF0, 0x01, 0xF7, 0x90, 0x3C, 0x40, 0xF8, 0x3C, 0x00, 0xE0, 0x7F, 0x7F, 0xC1, 0x05};
    MIDIParser parser;
    std::uint32_t sum = 0;
    // Opened after the parser is built, so only feeding and converting are measured.
    kova::test::AllocationScope scope;
    for (auto b : stream)
        if (auto m = parser.feed(b)) {
            // Adding up the results gives the final check proof that messages did come out; a
            // parser that returned nothing would also allocate nothing.
            sum += m->umpWord();
            if (auto back = M::fromUMPWord(m->umpWord())) sum += back->statusAndData().status;
        }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_NE(sum, 0u);
}
