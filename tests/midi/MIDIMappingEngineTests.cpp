/*
 * Feeds hand-built MIDI messages to the mapping engine and compares the target events that come
 * back with values worked out by hand. Engines are built from in-memory mappings through engineOf,
 * and messages go in one at a time, so what the engine remembers about a control carries over from
 * one call to the next. The order of calls within a test therefore matters, and a case that must
 * start clean gets a new engine. The target's present value reaches the engine through a callback,
 * which may be empty or may answer that nothing is readable.
 */
#include "midi/MIDIMappingEngine.h"
#include "MIDITestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kova;
using kova::test::mapping;
using M = MIDIMessage;
using E = MIDITargetEvent;

namespace {

// The profile is local and gone when this returns, so the engine handed back must not depend on it
// staying alive.
MIDIMappingEngine engineOf(std::vector<MIDIMapping> mappings) {
    MIDIMappingProfile p;
    p.name = "test";
    p.mappings = std::move(mappings);
    return MIDIMappingEngine(p);
}

// Gives the same answer for whatever target is asked about and however often. The target therefore
// seems to stand still during a sequence, even after the engine has emitted new values for it. An
// empty optional plays a target whose value cannot be read.
MIDIMappingEngine::CurrentValue fixed(std::optional<double> v) {
    return [v](const std::string&) { return v; };
}

// One value event, or NaN when the message produced nothing.
double valueOf(MIDIMappingEngine& engine, const M& message, const MIDIMappingEngine::CurrentValue& current = {}) {
    // No source device is passed, so a mapping limited to one device would stay silent here.
    const auto events = engine.process(message, std::nullopt, current);
    if (events.empty()) return std::numeric_limits<double>::quiet_NaN();
    // These are EXPECT checks because the ASSERT forms need a function returning void. A message
    // with several events is reported as a failure, but the first value is still returned.
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, E::Kind::value);
    return events[0].normalized;
}

}  // namespace

// The lower half has 64 steps of 1/128 and the upper half 63 steps of 1/126, so 0, the centre 64
// and the top 127 land exactly on 0, 0.5 and 1. The 14-bit form does the same around 8192, with
// steps of 1/16384 below and 1/16382 above. One step size for the whole range would miss either
// the centre or the top.
TEST(MIDIMappingEngine, normalizeHasTwoStepSizes) {
    EXPECT_EQ(MIDIMappingEngine::normalize7(0), 0.0);
    EXPECT_EQ(MIDIMappingEngine::normalize7(64), 0.5);
    EXPECT_EQ(MIDIMappingEngine::normalize7(65), 0.5 + 1.0 / 126);
    EXPECT_EQ(MIDIMappingEngine::normalize7(127), 1.0);
    // Only the low seven bits count: 0xC0 loses its top bit and is again 64.
    EXPECT_EQ(MIDIMappingEngine::normalize7(0x80 | 64), 0.5);
    EXPECT_EQ(MIDIMappingEngine::normalize14(0), 0.0);
    EXPECT_EQ(MIDIMappingEngine::normalize14(8192), 0.5);
    EXPECT_EQ(MIDIMappingEngine::normalize14(8193), 0.5 + 1.0 / 16382);
    EXPECT_EQ(MIDIMappingEngine::normalize14(16383), 1.0);
}

TEST(MIDIMappingEngine, absoluteRangesInversionAndNotes) {
    struct Row {
        double lo, hi;
        bool invert;
        M message;
        double expected;
    };
    // The expected values follow lo + n * (hi - lo), with n replaced by 1 - n when inverted.
    // Controller 0 inverted over 0.2-0.8 gives 0.2 + 1 * 0.6 = 0.8, and the reversed range 1-0 at
    // 127 gives 1 + 1 * -1 = 0. A note off counts as n = 0 whatever its release velocity, so
    // velocity 100 still yields 0.1.
    const Row rows[] = {
        {0, 1, false, M::controlChange(0, 7, 0), 0.0},
        {0, 1, false, M::controlChange(0, 7, 65), 0.5 + 1.0 / 126},
        {0, 1, false, M::controlChange(0, 7, 127), 1.0},
        {0.2, 0.8, false, M::controlChange(0, 7, 64), 0.5},
        {0.2, 0.8, true, M::controlChange(0, 7, 0), 0.8},
        {1, 0, false, M::controlChange(0, 7, 127), 0.0},
        {0, 1, false, M::pitchBend(0, 8193), 0.5 + 1.0 / 16382},
        {0.1, 0.9, false, M::noteOn(0, 7, 127), 0.9},
        {0.1, 0.9, false, M::noteOff(0, 7, 100), 0.1},
        {0.1, 0.9, true, M::noteOff(0, 7, 0), 0.9},
    };
    for (const auto& r : rows) {
        // Dereferencing is valid because the rows hold only controller, note and pitch bend
        // messages. A program change has no control and would give an empty optional.
        MIDIControlID control = *MIDIControlID::fromMessage(r.message);
        auto m = mapping(control, "t");
        m.minValue = r.lo;
        m.maxValue = r.hi;
        m.invert = r.invert;
        auto engine = engineOf({m});
        EXPECT_DOUBLE_EQ(valueOf(engine, r.message), r.expected) << r.lo << "-" << r.hi << " inv " << r.invert;
    }
    auto broken = mapping(MIDIControlID::cc(0, 7), "t");
    // An infinite bound makes the mapping silent. The message is not remembered either:
    // lastHardware keeps its NaN, so a refused message leaves no trace in the state.
    broken.maxValue = std::numeric_limits<double>::infinity();
    auto engine = engineOf({broken});
    EXPECT_TRUE(engine.process(M::controlChange(0, 7, 64), std::nullopt, {}).empty());
    EXPECT_TRUE(std::isnan(engine.states()[0].lastHardware));
}

TEST(MIDIMappingEngine, softTakeoverSequences) {
    struct Step {
        std::uint8_t cc;
        double expected;  // NaN = nothing
    };
    const double none = std::numeric_limits<double>::quiet_NaN();
    struct Sequence {
        const char* name;
        std::optional<double> current;
        std::vector<Step> steps;
    };
    // Soft takeover holds a control back until it reaches the target's value. With the target at
    // 0.5, controllers 30 and 40 (0.234 and 0.3125) stay below it and are swallowed, 64 meets it,
    // and from then on even the distant 10 passes. Going from 0 to 127 in one move also picks up,
    // because the two positions lie on opposite sides. 62 is 2/128 away, near enough for the very
    // first message.
    const Sequence sequences[] = {
        {"same side, then meets", 0.5, {{30, none}, {40, none}, {64, 0.5}, {10, 10 / 128.0}, {127, 1.0}}},
        {"jumps across", 0.5, {{0, none}, {127, 1.0}}},
        {"within two steps picks up", 0.5, {{62, 62 / 128.0}}},
        {"no readable value", std::nullopt, {{3, 3 / 128.0}}},
        {"non-finite value", std::numeric_limits<double>::quiet_NaN(), {{3, 3 / 128.0}}},
    };
    for (const auto& s : sequences) {
        auto m = mapping(MIDIControlID::cc(0, 7), "deck.A.volume");
        m.softTakeover = true;
        auto engine = engineOf({m});
        for (const auto& step : s.steps) {
            const double got = valueOf(engine, M::controlChange(0, 7, step.cc), fixed(s.current));
            // NaN is unequal to itself, so silence has to be tested with isnan and cannot go
            // through the comparison below.
            if (std::isnan(step.expected)) EXPECT_TRUE(std::isnan(got)) << s.name << " cc " << int(step.cc);
            else EXPECT_DOUBLE_EQ(got, step.expected) << s.name << " cc " << int(step.cc);
        }
    }
    // Without any current-value function it picks up at once; notes never use soft takeover.
    auto m = mapping(MIDIControlID::cc(0, 7), "v");
    m.softTakeover = true;
    auto engine = engineOf({m});
    EXPECT_DOUBLE_EQ(valueOf(engine, M::controlChange(0, 7, 0)), 0.0);
    auto n = mapping(MIDIControlID::note(0, 1), "n");
    n.softTakeover = true;
    auto noteEngine = engineOf({n});
    // 1.0 is far from the readable 0.5, yet the note gets through.
    EXPECT_DOUBLE_EQ(valueOf(noteEngine, M::noteOn(0, 1, 127), fixed(0.5)), 1.0);
}

// One target name is a prefix of the other, so a reset that matched by prefix would wrongly
// release both mappings.
TEST(MIDIMappingEngine, resetSoftTakeoverCoversOnlyTheExactTarget) {
    auto a = mapping(MIDIControlID::cc(0, 1), "deck.A.volume");
    auto b = mapping(MIDIControlID::cc(0, 2), "deck.A.volume2");
    a.softTakeover = b.softTakeover = true;
    auto engine = engineOf({a, b});
    const auto far = fixed(0.9);
    // Both pick up without a readable value, then the target moves away.
    EXPECT_FALSE(std::isnan(valueOf(engine, M::controlChange(0, 1, 0))));
    EXPECT_FALSE(std::isnan(valueOf(engine, M::controlChange(0, 2, 0))));
    // After this, controller 1 must pick up again: 1/128 is far below 0.9 and is held back. The
    // mapping for volume2 is still picked up and passes at the same distance.
    engine.resetSoftTakeover(std::string("deck.A.volume"));
    EXPECT_TRUE(std::isnan(valueOf(engine, M::controlChange(0, 1, 1), far)));
    EXPECT_FALSE(std::isnan(valueOf(engine, M::controlChange(0, 2, 1), far)));
    // An empty optional releases every mapping, so volume2 is now held back as well.
    engine.resetSoftTakeover(std::nullopt);
    EXPECT_TRUE(std::isnan(valueOf(engine, M::controlChange(0, 2, 2), far)));
}

TEST(MIDIMappingEngine, relativeStepsAndClamps) {
    auto m = mapping(MIDIControlID::cc(0, 16), "deck.A.jog", MIDIMappingMode::relative);
    // Without a readable target the engine starts from minValue and adds up its own result, in
    // steps of 1/127. In the default two's complement encoding 127 means -1, and 100 means 100 -
    // 128 = -28, which would take 1/127 below zero. A step of 0 produces no event at all.
    auto engine = engineOf({m});
    EXPECT_DOUBLE_EQ(valueOf(engine, M::controlChange(0, 16, 1)), 1 / 127.0);
    EXPECT_DOUBLE_EQ(valueOf(engine, M::controlChange(0, 16, 1)), 2 / 127.0);
    EXPECT_DOUBLE_EQ(valueOf(engine, M::controlChange(0, 16, 127)), 1 / 127.0);
    EXPECT_TRUE(std::isnan(valueOf(engine, M::controlChange(0, 16, 0))));
    EXPECT_DOUBLE_EQ(valueOf(engine, M::controlChange(0, 16, 100)), 0.0) << "clamped at the low end";

    m.sensitivity = 2;
    auto fromTarget = engineOf({m});
    // Here the base is the value read from the target: 3 steps times sensitivity 2 is 6/127 on top
    // of 0.5.
    EXPECT_DOUBLE_EQ(valueOf(fromTarget, M::controlChange(0, 16, 3), fixed(0.5)), 0.5 + 6 / 127.0);
    EXPECT_EQ(valueOf(fromTarget, M::controlChange(0, 16, 63), fixed(0.9)), 1.0);

    // Inversion turns the step +1 into -1/127. The bounds are stored high to low, but that does
    // not flip the direction a second time, and the result must still lie between 0.2 and 0.8.
    auto inverted = m;
    inverted.invert = true;
    inverted.sensitivity = 1;
    inverted.minValue = 0.8;
    inverted.maxValue = 0.2;
    auto down = engineOf({inverted});
    EXPECT_DOUBLE_EQ(valueOf(down, M::controlChange(0, 16, 1)), 0.8 - 1 / 127.0) << "base is minValue as stored";

    auto badSensitivity = m;
    badSensitivity.sensitivity = std::numeric_limits<double>::quiet_NaN();
    auto bad = engineOf({badSensitivity});
    EXPECT_TRUE(std::isnan(valueOf(bad, M::controlChange(0, 16, 1))));

    // Relative mode acts only on controllers. A note or a pitch bend mapped this way gives
    // nothing, even though its control matches.
    auto onNote = engineOf({mapping(MIDIControlID::note(0, 16), "x", MIDIMappingMode::relative),
                            mapping(MIDIControlID::pitchBend(0), "y", MIDIMappingMode::relative)});
    EXPECT_TRUE(onNote.process(M::noteOn(0, 16, 1), std::nullopt, {}).empty());
    EXPECT_TRUE(onNote.process(M::pitchBend(0, 9000), std::nullopt, {}).empty());
}

TEST(MIDIMappingEngine, buttonModes) {
    struct Case {
        const char* name;
        MIDIMapping mapping;
        std::vector<M> messages;
        std::vector<E> expected;
    };
    auto toggleCC = mapping(MIDIControlID::cc(0, 1), "deck.A.sync", MIDIMappingMode::toggle);
    auto toggleNote = mapping(MIDIControlID::note(0, 1), "deck.A.sync", MIDIMappingMode::toggle);
    auto triggerInv = mapping(MIDIControlID::note(0, 2), "deck.A.cue", MIDIMappingMode::trigger);
    // Inversion swaps press and release, so the note on is silent and the note off fires.
    triggerInv.invert = true;
    auto momentary = mapping(MIDIControlID::note(0, 3), "deck.A.hold", MIDIMappingMode::momentary);
    auto bendButton = mapping(MIDIControlID::pitchBend(0), "b", MIDIMappingMode::trigger);
    // On a controller, only the change from released to pressed toggles: of 127, 127, 0, 127 the
    // first and the last count, while the repeated 127 is a button still held. A note on is a
    // press each time, so two in a row toggle twice without a release between them.
    const std::vector<Case> cases = {
        {"toggle on cc counts changes", toggleCC,
         {M::controlChange(0, 1, 127), M::controlChange(0, 1, 127), M::controlChange(0, 1, 0), M::controlChange(0, 1, 127)},
         {E::makeToggle("deck.A.sync"), E::makeToggle("deck.A.sync")}},
        {"toggle on notes fires every press", toggleNote,
         {M::noteOn(0, 1, 100), M::noteOn(0, 1, 100), M::noteOff(0, 1, 0)},
         {E::makeToggle("deck.A.sync"), E::makeToggle("deck.A.sync")}},
        {"inverted trigger fires on release", triggerInv, {M::noteOn(0, 2, 100), M::noteOff(0, 2, 0)},
         {E::makeTrigger("deck.A.cue")}},
        {"momentary both ways", momentary, {M::noteOn(0, 3, 1), M::noteOff(0, 3, 0)},
         {E::makeMomentary("deck.A.hold", true), E::makeMomentary("deck.A.hold", false)}},
        {"pitch bend never presses", bendButton, {M::pitchBend(0, 16383)}, {}},
    };
    for (const auto& c : cases) {
        // One engine serves all messages of a case, since telling a press from a held button needs
        // the earlier messages.
        auto engine = engineOf({c.mapping});
        std::vector<E> got;
        for (const auto& m : c.messages)
            for (auto& e : engine.process(m, std::nullopt, {})) got.push_back(e);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(MIDIMappingEngine, sharedControlsActInOrderAndSourcesFilter) {
    auto a = mapping(MIDIControlID::cc(0, 7), "first");
    auto b = mapping(MIDIControlID::cc(0, 7), "second");
    auto limited = mapping(MIDIControlID::cc(0, 8), "limited");
    limited.deviceUniqueID = 7;
    auto any = mapping(MIDIControlID::cc(0, 8), "any");
    // The two mappings of each controller are interleaved on purpose: events must come out in the
    // order of the profile's list.
    auto engine = engineOf({a, limited, b, any});
    EXPECT_EQ(engine.process(M::controlChange(0, 7, 127), 3, {}),
              (std::vector<E>{E::makeValue("first", 1.0), E::makeValue("second", 1.0)}));
    EXPECT_EQ(engine.process(M::controlChange(0, 8, 0), 7, {}),
              (std::vector<E>{E::makeValue("limited", 0.0), E::makeValue("any", 0.0)}));
    // A mapping with a device answers only to that device. Source 8 and an unknown source both
    // skip "limited", while a mapping without a device accepts either.
    EXPECT_EQ(engine.process(M::controlChange(0, 8, 0), 8, {}), (std::vector<E>{E::makeValue("any", 0.0)}));
    EXPECT_EQ(engine.process(M::controlChange(0, 8, 0), std::nullopt, {}), (std::vector<E>{E::makeValue("any", 0.0)}));
    // The channel is part of the control, so controller 7 on channel 1 matches nothing here.
    EXPECT_TRUE(engine.process(M::controlChange(1, 7, 0), std::nullopt, {}).empty());
    EXPECT_TRUE(engine.process(M::programChange(0, 7), std::nullopt, {}).empty());
    MIDIMappingEngine empty;
    EXPECT_TRUE(empty.process(M::controlChange(0, 7, 0), std::nullopt, {}).empty());
}

TEST(MIDIMappingEngine, processWithEmitAllocatesNothing) {
    // The target names are too long for the usual small-string buffer, so copying one while
    // processing would show up as an allocation.
    auto soft = mapping(MIDIControlID::cc(0, 7), "deck.A.a.rather.long.target.name");
    soft.softTakeover = true;
    auto rel = mapping(MIDIControlID::cc(0, 8), "deck.B.another.long.target.name", MIDIMappingMode::relative);
    auto mom = mapping(MIDIControlID::note(0, 1), "deck.A.momentary.long.target", MIDIMappingMode::momentary);
    auto engine = engineOf({soft, rel, mom});
    // Built before the scope opens, so that wrapping the lambda is not counted.
    const MIDIMappingEngine::CurrentValue current = [](const std::string&) -> std::optional<double> { return 0.5; };
    int events = 0;
    double sum = 0;
    {
        kova::test::AllocationScope scope;
        for (int i = 0; i < 128; ++i) {
            auto emit = [&](const MIDITargetEvent& e) {
                ++events;
                sum += e.normalized;
            };
            engine.process(M::controlChange(0, 7, static_cast<std::uint8_t>(i)), std::nullopt, current, emit);
            engine.process(M::controlChange(0, 8, 1), 4, current, emit);
            engine.process(M::noteOn(0, 1, 9), std::nullopt, current, emit);
        }
        EXPECT_EQ(scope.count(), 0u);
    }
    // The encoder and the note can give at most 128 events each, 256 together. Going above that
    // proves that the fader also passed its soft takeover, so the allocation-free run covers that
    // path too.
    EXPECT_GT(events, 256);
    EXPECT_GT(sum, 0);
}
