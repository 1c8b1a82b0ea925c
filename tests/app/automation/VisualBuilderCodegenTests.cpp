// Script text written from a block graph, and the guarantee that no stored text becomes code.
#include <gtest/gtest.h>

#include "VisualBuilderTestGraphs.h"
#include "features/automation/builder/VBCodegen.h"
#include "features/automation/builder/VBImporter.h"
#include "script/compiler/ScriptCompiler.h"

namespace kova {
namespace {

std::string generated(std::vector<VBBlock> blocks, std::string name = "Untitled",
                      StartQuantize quantize = StartQuantize::bar) {
    return VBCodegen::source(VBGraph{std::move(name), quantize, std::move(blocks)});
}
// Puts one block into a graph with a fixed name and no quantize, checks the fixed head and the
// closing "}\n", and returns only what stands between them. The block's own indent of four spaces
// stays in the result. The checks are EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value.
std::string body(VBKind kind) {
    const std::string text = generated({VBBlock::make(std::move(kind))}, "T", StartQuantize::none);
    const std::string head = "// Built with the KOVA DJ Visual Builder.\nautomation \"T\" {\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(text.size() - 2), "}\n");
    return text.substr(head.size(), text.size() - head.size() - 2);
}

TEST(VisualBuilderCodegen, TheWorkedExample) {
    const std::string expected =
        "// Built with the KOVA DJ Visual Builder.\n"
        "automation \"Untitled\" quantize bar {\n"
        "    on deck.A.trackEnd once {\n"
        "        deck.B.play()\n"
        "        over 4bars curve linear {\n"
        "            mixer.crossfader -> 1\n"
        "        }\n"
        "    }\n"
        "    wait nextBar\n"
        "    repeat 2 {\n"
        "        deck.B.fx.echo.toggle()\n"
        "        wait 1beat\n"
        "    }\n"
        "    if deck.A.playing == true {\n"
        "        stop\n"
        "    } else {\n"
        "        fx.reverb.mix = 0.25\n"
        "    }\n"
        "}\n";
    // The generated text must match byte for byte, and the same text must also compile, so the
    // expectation itself cannot drift away from the script language.
    EXPECT_EQ(VBCodegen::source(test::exampleGraph()), expected);
    EXPECT_TRUE(ScriptCompiler::compile(expected, Capabilities::full()).succeeded());
}

TEST(VisualBuilderCodegen, NamesAndQuantize) {
    EXPECT_EQ(generated({}),
              "// Built with the KOVA DJ Visual Builder.\nautomation \"Untitled\" quantize bar {\n}\n");
    struct Case {
        std::string name;
        StartQuantize quantize;
        std::string line;
    };
    // A name is trimmed, no-break spaces included, and an empty rest becomes "Untitled". Each line
    // break turns into one space, with "\r\n" counting as one break, so "CR\rand\r\nCRLF\n" gives
    // "CR and CRLF" once the last space is trimmed. Quotes and backslashes are escaped, and
    // StartQuantize::none leaves the clause out.
    const Case cases[] = {
        {"", StartQuantize::bar, "automation \"Untitled\" quantize bar {"},
        {"   ", StartQuantize::bar, "automation \"Untitled\" quantize bar {"},
        {" \t Echo Out\u00A0 ", StartQuantize::beat, "automation \"Echo Out\" quantize beat {"},
        {"Two\nLines", StartQuantize::none, "automation \"Two Lines\" {"},
        {"CR\rand\r\nCRLF\n", StartQuantize::none, "automation \"CR and CRLF\" {"},
        {"Say \"hi\" \\o/", StartQuantize::none, "automation \"Say \\\"hi\\\" \\\\o/\" {"},
    };
    for (const Case& c : cases) {
        const std::string text = generated({}, c.name, c.quantize);
        // Skips the fixed comment on the first line, so the comparison sees only the automation
        // line, without its feed.
        const std::size_t start = text.find('\n') + 1;
        EXPECT_EQ(text.substr(start, text.find('\n', start) - start), c.line) << c.name;
    }
}

TEST(VisualBuilderCodegen, EdgeCases) {
    // A negative count is written as 0, since -3 repeats have no meaning, but there is no upper
    // clamp: 10001 is written as it stands.
    VBKind::Loop negative{};
    negative.count = -3;
    VBKind::Loop large{};
    large.count = 10001;
    VBKind::DeckAction farDeck{};
    farDeck.deck = 7;
    farDeck.action = "play";
    VBKind::DeckAction lowDeck{};
    lowDeck.deck = -1;
    lowDeck.action = "seek";
    // Four beats make a bar, so -4 beats come out as -1bar with the sign kept. The gain is cut to
    // two decimals, -3.14dB.
    lowDeck.args = {VBValue::beats(-4), VBValue::gain(-3.14159)};
    VBKind::Effect rackD{};
    rackD.rack = 9;
    rackD.effect = EffectKind::gate;
    rackD.op = VBEffectOp::disable();
    VBKind::Event nested{};
    nested.event = VBEvent::deckEvent(9, "loaded");
    VBKind::Loop holder{};
    holder.count = 1;
    holder.body = {VBBlock::make(nested)};
    VBKind::Over empty{};
    // Half a second is written in milliseconds, as 500ms, and the over block keeps its braces even
    // without a ramp inside.
    empty.duration = VBValue::seconds(0.5);
    VBKind::Condition odd{};
    odd.condition = {ParamAddress::deckParam(5, "volume"), ">=", VBValue::frequency(12500)};
    // An else branch that is present but empty is still written; a condition without one gets no
    // else at all.
    odd.otherwise = std::vector<VBBlock>{};

    struct Case {
        VBKind kind;
        std::string text;
    };
    // Decks 0 to 3 are A to D, and any other index here becomes "?", which keeps the fault visible
    // instead of naming a wrong deck. Plain numbers get at most three decimals, so 0.12345 becomes
    // 0.123.
    const Case cases[] = {
        {{negative}, "    repeat 0 {\n    }\n"},
        {{large}, "    repeat 10001 {\n    }\n"},
        {{farDeck}, "    deck.?.play()\n"},
        {{lowDeck}, "    deck.?.seek(-1bar, -3.14dB)\n"},
        {{rackD}, "    deck.?.fx.gate.disable()\n"},
        {{holder}, "    repeat 1 {\n        on deck.?.loaded {\n        }\n    }\n"},
        {{empty}, "    over 500ms {\n    }\n"},
        {{odd}, "    if deck.?.volume >= 12.5kHz {\n    } else {\n    }\n"},
        {{VBKind::Wait{VBWait::forDuration(VBValue::number(2))}}, "    wait 2\n"},
        {{VBKind::Wait{VBWait::nextBeat()}}, "    wait nextBeat\n"},
        {{VBKind::SetParam{ParamAddress::fx(EffectKind::echo, 1, "mix"), VBValue::number(0.12345)}},
         "    deck.B.fx.echo.mix = 0.123\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(body(c.kind), c.text);
}

// Hostile texts: each would end the line, open or close a block, start a comment or a second
// automation if it were written raw.
const std::vector<std::string> hostile = {
    "a\nb",
    "a\rb",
    "a\r\nb",
    "}",
    "{",
    "//",
    "/*",
    "\"",
    "\\",
    "x;y",
    "play()\ndeck.B.stop",
    "x\n}\nautomation \"Second\" {\n    deck.B.stop()",
};

TEST(VisualBuilderCodegen, HostileStringValuesStayOneString) {
    for (const std::string& text : hostile) {
        SCOPED_TRACE(text);
        VBKind::DeckAction load{};
        load.deck = 0;
        load.action = "load";
        load.args = {VBValue::string(text)};
        const VBGraph graph{"T", StartQuantize::none, {VBBlock::make(load)}};
        const std::string source = VBCodegen::source(graph);
        // Four feeds: the comment, the automation line, the load call and the closing brace. One
        // more would mean that the text had broken out of its string.
        EXPECT_EQ(std::count(source.begin(), source.end(), '\n'), 4) << source;
        EXPECT_TRUE(ScriptCompiler::compile(source, Capabilities::full()).succeeded()) << source;
        const auto imported = VBImporter::graph(source);
        // The importer returns a variant, and std::get below would throw if it held something
        // other than a graph.
        ASSERT_TRUE(std::holds_alternative<VBGraph>(imported)) << source;
        std::string expected = text;
        // String values keep their line breaks, unlike names, but each comes back as "\n". The
        // pairs must be replaced before the single "\r", or "\r\n" would turn into two feeds.
        for (std::size_t at; (at = expected.find("\r\n")) != std::string::npos;)
            expected.replace(at, 2, "\n");
        std::replace(expected.begin(), expected.end(), '\r', '\n');
        EXPECT_EQ(std::get<VBGraph>(imported).blocks[0].kind.as<VBKind::DeckAction>()->args[0],
                  VBValue::string(expected));
    }
}

TEST(VisualBuilderCodegen, HostileNamesLoseTheirLineBreaks) {
    for (const std::string& text : hostile) {
        SCOPED_TRACE(text);
        const VBGraph graph{text, StartQuantize::none, {}};
        const std::string source = VBCodegen::source(graph);
        // An empty graph has three lines: the comment, the automation line and the closing brace.
        // Quotes, braces and comment marks in a name must therefore stay inside its string, and
        // the import must give back the same name that scriptName produces.
        EXPECT_EQ(std::count(source.begin(), source.end(), '\n'), 3) << source;
        const auto imported = VBImporter::graph(source);
        ASSERT_TRUE(std::holds_alternative<VBGraph>(imported)) << source;
        EXPECT_EQ(std::get<VBGraph>(imported).name, VBCodegen::scriptName(text));
        EXPECT_EQ(std::get<VBGraph>(imported).name.find_first_of("\r\n"), std::string::npos);
    }
}

TEST(VisualBuilderCodegen, HostileNamesInOtherFieldsNeverCompile) {
    // Each field's block on line 4, after a first block on line 3.
    const auto fields = [](const std::string& t) {
        // Each entry puts the hostile text into a single field and gives the fields around it
        // valid values, so a compile error can be traced to that field. The label is used in
        // failure messages and also decides the expected line numbers below, so the two must be
        // changed together.
        std::vector<std::pair<std::string, VBKind>> kinds;
        VBKind::DeckAction action{};
        action.deck = 0;
        action.action = t;
        kinds.push_back({"action", {action}});
        VBKind::Event event{};
        event.event = VBEvent::deckEvent(0, t);
        kinds.push_back({"event", {event}});
        kinds.push_back(
            {"address key", {VBKind::SetParam{ParamAddress::deckParam(0, t), VBValue::number(1)}}});
        kinds.push_back({"mixer key", {VBKind::SetParam{ParamAddress::mixer(t), VBValue::number(1)}}});
        VBKind::Effect effect{};
        effect.effect = EffectKind::echo;
        effect.op = VBEffectOp::set(t, VBValue::number(1));
        kinds.push_back({"effect key", {effect}});
        VBKind::Over over{};
        over.duration = VBValue::beats(4);
        over.curve = t;
        kinds.push_back({"curve", {over}});
        VBKind::Over ramp{};
        ramp.duration = VBValue::beats(4);
        ramp.ramps = {{UUID::random(), ParamAddress::deckParam(1, t), VBValue::number(1)}};
        kinds.push_back({"ramp key", {ramp}});
        VBKind::Condition condition{};
        condition.condition = {ParamAddress::deckParam(0, "volume"), t, VBValue::number(1)};
        kinds.push_back({"operator", {condition}});
        VBKind::Condition left{};
        left.condition = {ParamAddress::deckParam(0, t), "==", VBValue::number(1)};
        kinds.push_back({"condition key", {left}});
        return kinds;
    };
    for (const std::string& text : hostile) {
        for (auto& [field, kind] : fields(text)) {
            const VBGraph graph{"T",
                                StartQuantize::none,
                                {VBBlock::make(VBKind::Wait{VBWait::nextBar()}), VBBlock::make(kind)}};
            const std::string source = VBCodegen::source(graph);
            const auto result = ScriptCompiler::compile(source, Capabilities::full());
            // Has to be an ASSERT, because front() on an empty error list is undefined.
            ASSERT_FALSE(result.succeeded()) << field << ":\n" << source;
            // The ramp line stands inside its over block, one line further down.
            EXPECT_EQ(result.errors().front().location.line, field == "ramp key" ? 5 : 4) << field << ":\n"
                                                                                          << source;
            // As many lines as the block has with a harmless text: nothing became a statement.
            const auto lines = std::count(source.begin(), source.end(), '\n');
            // These kinds write a closing brace of their own. A plain statement gives five lines:
            // comment, automation, wait, statement and closing brace. A block adds its brace for
            // six, and the ramp inside an over block makes seven.
            const bool block = field == "event" || field == "curve" || field == "ramp key" ||
                               field == "operator" || field == "condition key";
            EXPECT_EQ(lines, (block ? 6 : 5) + (field == "ramp key" ? 1 : 0)) << field << ":\n" << source;
        }
    }
}

// A deck outside A to D in any block is an error on that block's line, never another deck.
TEST(VisualBuilderCodegen, DecksOutsideAToDAreErrorsOnTheirLine) {
    // Covers both edges of the valid range 0 to 3, with -1 just below and 4 just above, and a
    // value far outside.
    for (const int deck : {999, -1, 4}) {
        VBKind::DeckAction action{};
        action.deck = deck;
        action.action = "play";
        VBKind::Event event{};
        event.event = VBEvent::deckEvent(deck, "loaded");
        VBKind::Effect effect{};
        effect.rack = deck;
        effect.effect = EffectKind::echo;
        effect.op = VBEffectOp::toggle();
        for (const VBKind& kind : {VBKind{action}, VBKind{event}, VBKind{effect}}) {
            const VBGraph graph{"T", StartQuantize::none,
                                {VBBlock::make(VBKind::Wait{VBWait::nextBar()}), VBBlock::make(kind)}};
            const std::string source = VBCodegen::source(graph);
            const auto result = ScriptCompiler::compile(source, Capabilities::full());
            ASSERT_FALSE(result.succeeded()) << source;
            EXPECT_EQ(result.errors().front().location.line, 4) << source;
        }
    }
}

TEST(VisualBuilderCodegen, TokensOfTheirKindAreWrittenAsTheyStand) {
    EXPECT_TRUE(VBCodegen::isIdentifier("play"));
    EXPECT_TRUE(VBCodegen::isIdentifier("_x9"));
    EXPECT_TRUE(VBCodegen::isIdentifier("größe"));
    EXPECT_FALSE(VBCodegen::isIdentifier(""));
    EXPECT_FALSE(VBCodegen::isIdentifier("9x"));
    EXPECT_FALSE(VBCodegen::isIdentifier("a b"));
    EXPECT_FALSE(VBCodegen::isIdentifier("a\u00A0b"));
    EXPECT_FALSE(VBCodegen::isIdentifier("eq.low"));
    // Each part between dots must be an identifier by itself, so a doubled or trailing dot fails
    // on its empty part.
    EXPECT_TRUE(VBCodegen::isDottedIdentifier("eq.low"));
    EXPECT_FALSE(VBCodegen::isDottedIdentifier("eq..low"));
    EXPECT_FALSE(VBCodegen::isDottedIdentifier("eq."));
    EXPECT_EQ(body({VBKind::SetParam{ParamAddress::mixer("master.volume"), VBValue::number(1)}}),
              "    mixer.master.volume = 1\n");
    // A key that is not a dotted identifier is written as a quoted string. The text stays in one
    // token, and since the grammar wants a name after the dot, the script fails to compile instead
    // of running something else.
    EXPECT_EQ(body({VBKind::SetParam{ParamAddress::mixer("a b"), VBValue::number(1)}}),
              "    mixer.\"a b\" = 1\n");
}

}  // namespace
}  // namespace kova
