// Scripts read back into block graphs, or refused naming the first construct and its line.
#include <gtest/gtest.h>

#include "VisualBuilderTestGraphs.h"
#include "features/automation/builder/VBCodegen.h"
#include "features/automation/builder/VBImporter.h"
#include "script/compiler/ScriptCompiler.h"

namespace kova {
namespace {

// Returns the refusal, or nothing when the source imports. The failure is copied out because the
// result lives only inside this call.
std::optional<VBImportFailure> failure(const std::string& source) {
    auto result = VBImporter::graph(source);
    if (auto* f = std::get_if<VBImportFailure>(&result)) return *f;
    return std::nullopt;
}

// For sources that should import. A refusal is recorded with its message and source, and the
// caller goes on with an empty graph; the fatal ASSERT macros cannot be used in a function that
// returns a value.
VBGraph imported(const std::string& source) {
    auto result = VBImporter::graph(source);
    if (auto* f = std::get_if<VBImportFailure>(&result)) {
        ADD_FAILURE() << f->message() << "\n" << source;
        return {};
    }
    return std::get<VBGraph>(result);
}

// One automation around the given body lines (the body starts on line 2).
std::string script(const std::string& body) {
    return "automation \"T\" {\n" + body + "\n}\n";
}
// Gives the kind of the single block in the body. After a failed import there is no block to
// index, so Stop stands in and the test can run on to its own comparison.
VBKind only(const std::string& body) {
    const VBGraph graph = imported(script(body));
    EXPECT_EQ(graph.blocks.size(), 1u) << body;
    return graph.blocks.empty() ? VBKind{VBKind::Stop{}} : graph.blocks[0].kind;
}

TEST(VisualBuilderImporter, FailureMessages) {
    EXPECT_EQ((VBImportFailure{"A 'while' loop", 4}).message(),
              "Line 4: A 'while' loop is not supported by the Visual Builder.");
    EXPECT_EQ((VBImportFailure{"This script", 0}).message(),
              "This script is not supported by the Visual Builder.");
}

TEST(VisualBuilderImporter, ScriptLevelChecksInOrder) {
    struct Case {
        std::string source;
        VBImportFailure expected;
    };
    const Case cases[] = {
        {"", {"A script without an automation", 0}},
        {"// nothing\n", {"A script without an automation", 0}},
        {"let x = 1\n\nautomation \"A\" {\n  wait 1 +\n}\n", {"", 4}},  // the syntax error wins
        {"let x = 1\nautomation \"A\" {\n}\n", {"A top-level constant", 1}},
        {"fn helper() {\n}\nautomation \"A\" {\n}\n", {"A function ('helper')", 1}},
        {"automation \"A\" {\n}\n\n\n\n\n\n\nautomation \"B\" {\n}\n",
         {"A second automation in the same script", 9}},
    };
    for (const Case& c : cases) {
        const auto f = failure(c.source);
        // Stops here when there is no failure, since the lines below dereference it.
        ASSERT_TRUE(f) << c.source;
        EXPECT_EQ(f->line, c.expected.line) << c.source;
        // An empty construct in the table means that only the start of the text is checked; what
        // follows the parenthesis is left open.
        if (c.expected.construct.empty()) {
            EXPECT_EQ(f->construct.rfind("A script with syntax errors (", 0), 0u) << f->construct;
        } else {
            EXPECT_EQ(f->construct, c.expected.construct);
        }
    }
    EXPECT_FALSE(failure("automation \"A\" {\n}\n").has_value());
    // A warning (an unused variable would be one, but declarations are refused) is not an error:
    // an unreachable statement after stop still imports.
    EXPECT_FALSE(failure("automation \"A\" {\n    stop\n    wait 1beat\n}\n").has_value());
}

// A 5 MB line once took 18 s and 800 MB to turn into blocks; the compiler's cap refuses it first.
TEST(VisualBuilderImporter, ASourceOverTheCompilersCapIsRefusedBeforeParsing) {
    // The head ends in an open line comment, so the padding of x's changes the size of the source
    // and not its meaning.
    const std::string head = "automation \"A\" {\n    wait 1beat\n}\n// ";
    // The head counts towards the limit, so the padding fills only the rest and the source is
    // exactly as long as the cap allows. That length must still import.
    const std::string atCap = head + std::string(CompileLimits::maxSourceBytes - head.size(), 'x');
    EXPECT_FALSE(failure(atCap).has_value());
    // One byte over the cap tests the boundary; 5 << 20 is 5,242,880 bytes, the 5 MB case.
    for (const std::size_t size : {CompileLimits::maxSourceBytes + 1, std::size_t{5} << 20}) {
        const auto f = failure(head + std::string(size - head.size(), 'x'));
        ASSERT_TRUE(f);
        // The size is a fault of the whole script, so the message names no line.
        EXPECT_EQ(f->message(), "A script larger than 256 KB is not supported by the Visual Builder.");
    }
}

TEST(VisualBuilderImporter, RefusedStatements) {
    struct Case {
        std::string body;  // the refused statement stands on line 3, after a wait on line 2
        std::string construct;
        int line = 3;
    };
    // A sign in front of a number, as in -6dB, still counts as a literal, but a minus before true
    // or a string makes the value computed. Counts outside 0 to 10000, fractions and sums share
    // one message. Decks beyond D and trigger numbers outside 1 to 16 are refused as unknown calls
    // or events. An on block is accepted only directly in the automation, so one inside a repeat
    // is refused at its own line.
    const Case cases[] = {
        {"let x = 1", "A variable declaration ('let x')"},
        {"var y = 1", "A variable declaration ('var y')"},
        {"deck.A.volumes = 1", "An assignment to 'deck.A.volumes'"},
        {"deck.A.volume = 1 + 1", "A computed value assigned to 'deck.A.volume'"},
        {"deck.A.volume -> 1", "A ramp of 'deck.A.volume' outside an 'over' block"},
        {"print(\"x\")", "A call to 'print'"},
        {"deck.A.spin()", "A call to 'deck.A.spin'"},
        {"deck.B.fx.echo.enable(true)", "A call to 'deck.B.fx.echo.enable'"},
        {"deck.E.play()", "A call to 'deck.E.play'"},
        {"deck.A.seek(deck.A.position)", "A computed argument of 'deck.A.seek'"},
        {"wait 2", "A wait that is not a duration"},
        {"wait -6dB", "A wait that is not a duration"},
        {"wait 1beat * 2", "A computed wait"},
        {"wait until bar 9", "'wait until'"},
        {"at bar 2 {\n}", "An 'at' block"},
        {"every 1beat for 4bars {\n}", "An 'every' loop"},
        {"repeat 10001 {\n}", "A 'repeat' with a computed count"},
        {"repeat 2.5 {\n}", "A 'repeat' with a computed count"},
        {"repeat -1 {\n}", "A 'repeat' with a computed count"},
        {"repeat 2 + 1 {\n}", "A 'repeat' with a computed count"},
        {"for i in 1...3 {\n}", "A 'for' loop"},
        {"while deck.A.playing limit 4 {\n}", "A 'while' loop"},
        {"return", "'return'"},
        {"repeat 2 {\n    break\n}", "'break'", 4},
        {"repeat 2 {\n    continue\n}", "'continue'", 4},
        {"on trigger(17) {\n}", "The event 'trigger'"},
        {"on trigger(0) {\n}", "The event 'trigger'"},
        {"on trigger(2 + 1) {\n}", "The event 'trigger'"},
        {"on deck.A.spin {\n}", "The event 'deck.A.spin'"},
        {"on bar(2) {\n}", "The event 'bar'"},
        {"repeat 2 {\n    on beat {\n    }\n}", "An event handler nested inside another block", 4},
        {"over 4 {\n}", "An 'over' length that is not a duration"},
        {"over 4bars {\n    deck.A.volume = 1\n}", "A statement other than a ramp inside an 'over' block", 4},
        {"over 4bars {\n    deck.A.nothing -> 1\n}", "A ramp of 'deck.A.nothing'", 4},
        {"over 4bars {\n    deck.A.volume -> (\n        1 + 1)\n}",
         "A computed ramp target for 'deck.A.volume'", 5},
        {"if deck.A.playing and deck.B.playing {\n}", "A compound condition ('and')"},
        {"if deck.A.playing or deck.B.playing {\n}", "A compound condition ('or')"},
        {"if deck.A.fx.echo.mix > 0.5 {\n}", "A condition on 'deck.A.fx.echo.mix'"},
        {"if deck.A.nothing {\n}", "A condition on 'deck.A.nothing'"},
        {"if 1 < deck.A.volume {\n}", "A condition other than '<property> <comparison> <value>'"},
        {"if deck.A.volume > deck.B.volume {\n}", "A condition other than '<property> <comparison> <value>'"},
        {"deck.A.play(-true)", "A computed argument of 'deck.A.play'"},
        {"deck.A.volume = -\"x\"", "A computed value assigned to 'deck.A.volume'"},
    };
    for (const Case& c : cases) {
        // The leading wait imports without trouble, so the failure must come from the row and its
        // line shows that earlier statements are counted.
        const auto f = failure(script("wait nextBar\n" + c.body));
        ASSERT_TRUE(f) << c.body;
        EXPECT_EQ(f->construct, c.construct) << c.body;
        EXPECT_EQ(f->line, c.line) << c.body;
    }
}

TEST(VisualBuilderImporter, AcceptedStatements) {
    // Both ends of the count range are allowed: 0 and 10000 import, while -1 and 10001 are in the
    // refused table.
    EXPECT_EQ(only("repeat 0 {\n}"), (VBKind{VBKind::Loop{0, {}}}));
    EXPECT_EQ(only("repeat 10000 {\n}"), (VBKind{VBKind::Loop{10000, {}}}));
    // Trigger 16 is the highest number accepted; 0 and 17 are refused above.
    EXPECT_EQ(only("on trigger(16) {\n}"), (VBKind{VBKind::Event{VBEvent::trigger(16), false, {}}}));
    EXPECT_EQ(only("on deck.A.trackEnd once {\n}"),
              (VBKind{VBKind::Event{VBEvent::deckEvent(0, "trackEnd"), true, {}}}));
    EXPECT_EQ(only("on beat {\n}"), (VBKind{VBKind::Event{VBEvent::beat(), false, {}}}));
    // Without a deck prefix the effect has no rack number. With one, the letter becomes an index
    // from zero, so deck.C gives 2.
    EXPECT_EQ(only("fx.echo.enable()"),
              (VBKind{VBKind::Effect{std::nullopt, EffectKind::echo, VBEffectOp::enable()}}));
    EXPECT_EQ(only("deck.C.fx.gate.toggle()"),
              (VBKind{VBKind::Effect{2, EffectKind::gate, VBEffectOp::toggle()}}));
    // Assigning to an effect parameter becomes an Effect block with a set operation, not a
    // SetParam block. The round trip with roundings below depends on this.
    EXPECT_EQ(only("deck.B.fx.echo.mix = 0.5"),
              (VBKind{VBKind::Effect{1, EffectKind::echo, VBEffectOp::set("mix", VBValue::number(0.5))}}));
    // The mixer channel path is another spelling of the deck property and yields the same address
    // as deck.A.volume.
    EXPECT_EQ(only("mixer.channel.A.volume = 0.5"),
              (VBKind{VBKind::SetParam{ParamAddress::deckParam(0, "volume"), VBValue::number(0.5)}}));
    // Bars are stored as beats, four to the bar, and the sign belongs to the literal: -1bar
    // becomes -4 beats.
    EXPECT_EQ(only("deck.A.seek(-1bar)"), (VBKind{VBKind::DeckAction{0, "seek", {VBValue::beats(-4)}}}));
    // A plus sign is accepted and leaves no trace in the value: +2 is stored as 2.
    EXPECT_EQ(only("deck.D.load(\"Intro\", +2, -6dB)"),
              (VBKind{VBKind::DeckAction{
                  3, "load", {VBValue::string("Intro"), VBValue::number(2), VBValue::gain(-6)}}}));
    EXPECT_EQ(only("deck.A.gain = -6dB"),
              (VBKind{VBKind::SetParam{ParamAddress::deckParam(0, "gain"), VBValue::gain(-6)}}));
    // Milliseconds are stored as seconds, so -250ms becomes -0.25. A negative wait is not refused
    // here.
    EXPECT_EQ(only("wait -250ms"), (VBKind{VBKind::Wait{VBWait::forDuration(VBValue::seconds(-0.25))}}));
    EXPECT_EQ(only("wait nextBeat"), (VBKind{VBKind::Wait{VBWait::nextBeat()}}));
    EXPECT_EQ(only("stop"), (VBKind{VBKind::Stop{}}));

    // A bare boolean property is read as a comparison with true, so the block always has a left
    // side, an operator and a value.
    const VBCondition playing{ParamAddress::deckParam(0, "playing"), "==", VBValue::boolean(true)};
    EXPECT_EQ(only("if deck.A.playing {\n}"), (VBKind{VBKind::Condition{playing, {}, std::nullopt}}));
    // Negation changes the value to false and keeps "==". The empty else gives an engaged but
    // empty list, which differs from no else at all, where the optional is unset.
    EXPECT_EQ(only("if not deck.A.playing {\n} else {\n}"),
              (VBKind{VBKind::Condition{
                  {playing.left, "==", VBValue::boolean(false)}, {}, std::vector<VBBlock>{}}}));
    EXPECT_EQ(only("if !deck.A.playing {\n}"),
              (VBKind{VBKind::Condition{{playing.left, "==", VBValue::boolean(false)}, {}, std::nullopt}}));
    EXPECT_EQ(only("if mixer.crossfader <= -0.5 {\n}"),
              (VBKind{VBKind::Condition{
                  {ParamAddress::mixer("crossfader"), "<=", VBValue::number(-0.5)}, {}, std::nullopt}}));

    // An else-if chain: the else list holds one nested condition.
    const VBKind chain = only("if deck.A.playing {\n    stop\n} else if deck.B.playing {\n    wait 1beat\n}");
    // The reference points into chain, so chain must stay alive while outer is used.
    const auto& outer = *chain.as<VBKind::Condition>();
    // The optional and the size are checked with ASSERT because the lines below index into the
    // list.
    ASSERT_TRUE(outer.otherwise);
    ASSERT_EQ(outer.otherwise->size(), 1u);
    EXPECT_EQ((*outer.otherwise)[0].kind.as<VBKind::Condition>()->condition.left,
              ParamAddress::deckParam(1, "playing"));

    // The over block: duration, curve as written, ramps in order with fresh ids.
    const VBKind over = only("over 2s curve smooth {\n    deck.A.volume -> 0\n    fx.echo.mix -> 1\n}");
    const auto& o = *over.as<VBKind::Over>();
    // Seconds stay seconds and are not turned into beats, because no tempo is known at import.
    EXPECT_EQ(o.duration, VBValue::seconds(2));
    EXPECT_EQ(o.curve, "smooth");
    ASSERT_EQ(o.ramps.size(), 2u);
    // An effect path without a deck keeps its rack unset inside a ramp as well.
    EXPECT_EQ(o.ramps[1].target, ParamAddress::fx(EffectKind::echo, std::nullopt, "mix"));
    EXPECT_NE(o.ramps[0].id, o.ramps[1].id);

    // The name as parsed, untrimmed; the quantize clause.
    const VBGraph graph = imported("automation \"  Spaced \\\"Out\\\" \" quantize beat {\n}\n");
    // Escaped quotes are decoded and the outer spaces stay. Trimming happens on the way out, when
    // VBCodegen writes a name.
    EXPECT_EQ(graph.name, "  Spaced \"Out\" ");
    EXPECT_EQ(graph.quantize, StartQuantize::beat);
}

TEST(VisualBuilderImporter, BlocksGetFreshUniqueIDs) {
    const VBGraph graph = imported(script("on beat {\n    repeat 2 {\n        stop\n        stop\n    }\n}"));
    // The count covers nested blocks: the event, the loop and two stops make 4.
    EXPECT_EQ(VBTree::count(graph.blocks), 4);
    const auto& loop = *graph.blocks[0].kind.as<VBKind::Event>()->body[0].kind.as<VBKind::Loop>();
    // Two identical statements still get different ids, and so do blocks at different depths.
    EXPECT_NE(loop.body[0].id, loop.body[1].id);
    EXPECT_NE(graph.blocks[0].id, loop.body[0].id);
}

TEST(VisualBuilderImporter, GeneratedTextReadsBackAsTheSameGraph) {
    // The importer hands out fresh ids, so both sides are stripped of ids before they are
    // compared.
    EXPECT_EQ(test::withoutIDs(imported(VBCodegen::source(test::exampleGraph()))),
              test::withoutIDs(test::exampleGraph()));
    test::RandomGraphs random(3u, true);
    // The first mismatch ends the test and prints the generated source, which is enough to see
    // what was lost.
    for (int i = 0; i < 400; ++i) {
        const VBGraph graph = random.graph();
        const std::string source = VBCodegen::source(graph);
        const VBGraph back = imported(source);
        ASSERT_EQ(test::withoutIDs(back), test::withoutIDs(graph)) << source;
    }
}

TEST(VisualBuilderImporter, GeneratedTextReadsBackWithTheListedRoundings) {
    VBKind::Loop negative{};
    // The script language has no negative repeat count, so the generator writes -2 as 0 and the
    // import gives 0.
    negative.count = -2;
    // The name holds a line break and outer spaces; the generated text turns the break into a
    // space and trims the ends.
    VBGraph graph{
        " Two\nLines ",
        StartQuantize::none,
        {VBBlock::make(negative),
         VBBlock::make(VBKind::SetParam{ParamAddress::deckParam(0, "volume"), VBValue::number(0.12345)}),
         VBBlock::make(VBKind::SetParam{ParamAddress::deckParam(0, "gain"), VBValue::gain(-3.14159)}),
         VBBlock::make(
             VBKind::SetParam{ParamAddress::fx(EffectKind::echo, 1, "mix"), VBValue::number(0.5)})}};
    const VBGraph back = imported(VBCodegen::source(graph));
    VBKind::Loop zero = negative;
    zero.count = 0;
    // Plain numbers come back with three decimals, 0.12345 as 0.123, and gains with two, -3.14159
    // as -3.14. The SetParam on an effect address returns as an Effect block, because both are
    // written as the same assignment and the importer picks the Effect form.
    const VBGraph expected{
        "Two Lines",
        StartQuantize::none,
        {VBBlock::make(zero),
         VBBlock::make(VBKind::SetParam{ParamAddress::deckParam(0, "volume"), VBValue::number(0.123)}),
         VBBlock::make(VBKind::SetParam{ParamAddress::deckParam(0, "gain"), VBValue::gain(-3.14)}),
         VBBlock::make(VBKind::Effect{1, EffectKind::echo, VBEffectOp::set("mix", VBValue::number(0.5))})}};
    EXPECT_EQ(test::withoutIDs(back), test::withoutIDs(expected));

    // A deck outside A to D is not rounded into one: its text fails at its own line.
    VBKind::DeckAction far{};
    // Deck 6 has no letter, so the generated text cannot name a real deck and the import must fail
    // instead of choosing another one.
    far.deck = 6;
    far.action = "play";
    const auto f = failure(VBCodegen::source(VBGraph{"Far", StartQuantize::none, {VBBlock::make(far)}}));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->line, 3);

    // What the statement rules refuse fails the import instead.
    VBKind::Loop nestedEvent{};
    nestedEvent.count = 1;
    nestedEvent.body = {VBBlock::make(VBKind::Event{VBEvent::beat(), false, {}})};
    VBKind::Condition onEffect{};
    onEffect.condition = {ParamAddress::fx(EffectKind::echo, 0, "mix"), ">", VBValue::number(0)};
    // Each text is the beginning of the expected construct, so the syntax error row can end at the
    // parenthesis. A count above 10000 is written as it is and refused here, unlike a negative
    // one, which becomes 0.
    const std::pair<VBKind, std::string> refused[] = {
        {{nestedEvent}, "An event handler nested inside another block"},
        {{VBKind::Loop{10001, {}}}, "A 'repeat' with a computed count"},
        {{VBKind::Wait{VBWait::forDuration(VBValue::gain(1))}}, "A wait that is not a duration"},
        {{onEffect}, "A condition on 'deck.A.fx.echo.mix'"},
        {{VBKind::SetParam{ParamAddress::deckParam(4, "volume"), VBValue::number(1)}},
         "A script with syntax errors ("},
        {{VBKind::Event{VBEvent::trigger(17), false, {}}}, "The event 'trigger'"},
    };
    for (const auto& [kind, construct] : refused) {
        const auto f = failure(VBCodegen::source(VBGraph{"T", StartQuantize::bar, {VBBlock::make(kind)}}));
        ASSERT_TRUE(f) << construct;
        // Compares only as many characters as the expected text has.
        EXPECT_EQ(f->construct.substr(0, construct.size()), construct);
        // The nested handler stands inside its loop, one line further down.
        EXPECT_EQ(f->line, construct == "An event handler nested inside another block" ? 4 : 3) << construct;
    }
}

}  // namespace
}  // namespace kova
