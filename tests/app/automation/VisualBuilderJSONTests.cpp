// The stored form of a block graph: exact bytes out, strict whole-or-nothing reading in.
#include <gtest/gtest.h>

#include <cmath>

#include "VisualBuilderTestGraphs.h"
#include "features/automation/builder/VBCodegen.h"
#include "features/automation/builder/VBJSON.h"
#include "library/LibraryJSON.h"

namespace kova {
namespace {

// The text must be a valid UUID, since the result is dereferenced without a check. Either letter
// case will do.
UUID id(const char* text) {
    return *UUID::fromString(text);
}

TEST(VisualBuilderJSON, WritesTheDocumentedExamplesByteForByte) {
    // Keys are written in alphabetical order and without spaces, so equal graphs give equal bytes.
    EXPECT_EQ(VBJSON::write(VBGraph{}), R"({"blocks":[],"name":"Untitled","quantize":"bar"})");
    // A case is an object with one key, the name of the case. Its unnamed values are stored under
    // _0, _1 and so on.
    EXPECT_EQ(VBJSON::write(VBKind{VBKind::Wait{VBWait::nextBar()}}), R"({"wait":{"_0":{"nextBar":{}}}})");
    EXPECT_EQ(
        VBJSON::write(VBKind{VBKind::SetParam{ParamAddress::deckParam(0, "volume"), VBValue::number(0.5)}}),
        R"({"setParam":{"_0":{"area":"deck","deck":0,"key":"volume"},"_1":{"number":{"_0":0.5}}}})");
    // A case without values still holds an empty object.
    EXPECT_EQ(VBJSON::write(VBKind{VBKind::Stop{}}), R"({"stop":{}})");

    VBKind::Event event{};
    event.event = VBEvent::deckEvent(0, "play");
    // This id is given in lower case but must be written in upper case, as the expected text
    // shows.
    event.body = {{id("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"),
                   {VBKind::SetParam{ParamAddress::deckParam(0, "volume"), VBValue::gain(-6)}}}};
    VBGraph graph;
    graph.blocks = {{id("5C1D2E3F-6A7B-4C8D-9E0F-1A2B3C4D5E6F"), {event}}};
    EXPECT_EQ(
        VBJSON::write(graph),
        R"({"blocks":[{"id":"5C1D2E3F-6A7B-4C8D-9E0F-1A2B3C4D5E6F","kind":{"event":{"_0":{"deck":{"_0":0,"_1":"play"}},)"
        R"("body":[{"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","kind":{"setParam":{"_0":{"area":"deck","deck":0,"key":"volume"},)"
        R"("_1":{"gain":{"_0":-6}}}}}],"once":false}}}],"name":"Untitled","quantize":"bar"})");
}

TEST(VisualBuilderJSON, OptionalsNumbersAndEscapes) {
    struct Case {
        VBKind kind;
        std::string json;
    };
    VBKind::Effect master{};
    // The rack stays unset here, and an unset optional is left out of the text rather than written
    // as null. The copy below sets rack 2 and so gains the key.
    master.effect = EffectKind::echo;
    master.op = VBEffectOp::set("mix", VBValue::beats(8));
    VBKind::Effect onC = master;
    onC.rack = 2;
    onC.op = VBEffectOp::enable();
    VBKind::Over plain{};
    plain.duration = VBValue::beats(0.5);
    VBKind::Over curved = plain;
    curved.curve = "easeIn";
    VBKind::Condition noElse{};
    // The value 1e21 is written with an exponent and an explicit sign, as 1e+21.
    noElse.condition = {ParamAddress::fx(EffectKind::echo, std::nullopt, "mix"),
                        "<=", VBValue::seconds(1e21)};
    // An empty else must stay distinct from a missing one. It is written as an empty otherwise
    // array, while the unset optional writes no key.
    VBKind::Condition emptyElse = noElse;
    emptyElse.otherwise = std::vector<VBBlock>{};
    VBKind::DeckAction load{};
    load.deck = 3;
    load.action = "load";
    load.args = {VBValue::string("a/b \"q\" \\ \b\f\n\r\t\x01\x1f é"), VBValue::boolean(true),
                 VBValue::frequency(-0.0)};
    VBKind::Loop loop{};
    loop.count = -3;

    const Case cases[] = {
        {{master}, R"({"effect":{"effect":"echo","op":{"set":{"key":"mix","value":{"beats":{"_0":8}}}}}})"},
        {{onC}, R"({"effect":{"effect":"echo","op":{"enable":{}},"rack":2}})"},
        {{plain}, R"({"over":{"duration":{"beats":{"_0":0.5}},"ramps":[]}})"},
        {{curved}, R"({"over":{"curve":"easeIn","duration":{"beats":{"_0":0.5}},"ramps":[]}})"},
        {{noElse},
         R"({"condition":{"_0":{"left":{"area":"fx","effect":"echo","key":"mix"},"op":"<=","right":{"seconds":{"_0":1e+21}}},"then":[]}})"},
        {{emptyElse},
         R"({"condition":{"_0":{"left":{"area":"fx","effect":"echo","key":"mix"},"op":"<=","right":{"seconds":{"_0":1e+21}}},"otherwise":[],"then":[]}})"},
        {{load},
         "{\"deckAction\":{\"action\":\"load\",\"args\":[{\"string\":{\"_0\":\"a\\/b \\\"q\\\" \\\\ "
         "\\b\\f\\n\\r\\t\\u0001\\u001f é\"}},"
         "{\"bool\":{\"_0\":true}},{\"frequency\":{\"_0\":-0}}],\"deck\":3}}"},
        {{loop}, R"({"loop":{"body":[],"count":-3}})"},
    };
    for (const Case& c : cases) {
        const auto text = VBJSON::write(c.kind);
        EXPECT_EQ(text, c.json);
        // Reading the text back must give the same kind, so each row tests both directions.
        EXPECT_EQ(VBJSON::readKind(*text), c.kind) << c.json;
    }
}

// JSON has no form for NaN or infinity. The writer then returns no text at all, and one such
// number deep inside a block is enough to stop the whole graph from being written.
TEST(VisualBuilderJSON, NonFiniteNumbersHaveNoText) {
    for (double x : {NAN, INFINITY, -INFINITY}) {
        VBGraph graph;
        graph.blocks = {VBBlock::make(VBKind::Wait{VBWait::forDuration(VBValue::beats(x))})};
        EXPECT_FALSE(VBJSON::write(graph));
        EXPECT_FALSE(VBJSON::write(VBValue::gain(x)));
    }
}

TEST(VisualBuilderJSON, ANameWithASolidusRoundTrips) {
    VBGraph graph;
    // The name also carries outer spaces, a line separator and a check mark. The stored form keeps
    // them as they are, unlike the generated script, which trims a name.
    graph.name = "  Echo/Out \u2028 ✓ ";
    const auto text = VBJSON::write(graph);
    EXPECT_NE(text->find(R"(Echo\/Out)"), std::string::npos);
    EXPECT_EQ(VBJSON::readGraph(*text), graph);
}

TEST(VisualBuilderJSON, ReadsAnyKeyOrderSpacingAndUnknownKeys) {
    // Built in a lambda that runs at once, so the expected graph can be filled step by step and
    // still be const.
    const VBGraph expected = [] {
        VBGraph g;
        g.name = "Set";
        g.quantize = StartQuantize::none;
        VBKind::Over over{};
        over.duration = VBValue::beats(4);
        g.blocks = {{id("5C1D2E3F-6A7B-4C8D-9E0F-1A2B3C4D5E6F"), {VBKind::Stop{}}},
                    {id("5C1D2E3F-6A7B-4C8D-9E0F-1A2B3C4D5E60"), {over}}};
        return g;
    }();
    // Unknown keys are skipped at each level, also beside the case key, so notACase does not break
    // the rule of one case per object. A null curve reads as no curve, 4.0 equals 4, and the
    // lower-case id equals the upper-case one.
    const std::string text = R"(
      { "quantize" : "none", "extra": [1, {"x": null}],
        "blocks": [
          {"kind": {"stop": {"ignored": 1}, "notACase": true}, "id": "5c1d2e3f-6a7b-4c8d-9e0f-1a2b3c4d5e6f"},
          {"id": "5C1D2E3F-6A7B-4C8D-9E0F-1A2B3C4D5E60",
           "kind": {"over": {"ramps": [], "curve": null, "duration": {"beats": {"_0": 4.0}, "other": 2}}}}
        ],
        "name": "Set" }
    )";
    EXPECT_EQ(VBJSON::readGraph(text), expected);
}

// The reader checks types and not ranges, so deck 7, trigger 40 and count -5 come back unchanged.
// Code that uses a graph read from JSON must expect such values.
TEST(VisualBuilderJSON, ReadsOutOfRangeDecksTriggersAndCountsAsStored) {
    const std::string text =
        R"({"blocks":[{"id":"5C1D2E3F-6A7B-4C8D-9E0F-1A2B3C4D5E6F","kind":{"event":{"_0":{"trigger":{"_0":40}},"body":[)"
        R"({"id":"5C1D2E3F-6A7B-4C8D-9E0F-1A2B3C4D5E60","kind":{"deckAction":{"action":"play","args":[],"deck":7}}},)"
        R"({"id":"5C1D2E3F-6A7B-4C8D-9E0F-1A2B3C4D5E61","kind":{"setParam":{"_0":{"area":"deck","deck":7,"key":"volume"},"_1":{"number":{"_0":1}}}}},)"
        R"({"id":"5C1D2E3F-6A7B-4C8D-9E0F-1A2B3C4D5E62","kind":{"loop":{"body":[],"count":-5}}}],"once":true}}}],"name":"x","quantize":"beat"})";
    const VBGraph graph = VBJSON::readGraph(text);
    const auto& event = *graph.blocks[0].kind.as<VBKind::Event>();
    EXPECT_EQ(event.event, VBEvent::trigger(40));
    EXPECT_EQ(event.body[0].kind.as<VBKind::DeckAction>()->deck, 7);
    EXPECT_EQ(event.body[1].kind.as<VBKind::SetParam>()->address.deck, 7);
    EXPECT_EQ(event.body[2].kind.as<VBKind::Loop>()->count, -5);
    // Generated safely: no index used, an out-of-range deck written "?" for the compiler to refuse.
    const std::string source = VBCodegen::source(graph);
    // The generator deals with each value in its own way: trigger 40 is written as it stands, deck
    // 7 becomes "?", and count -5 becomes 0.
    EXPECT_NE(source.find("    on trigger(40) once {\n        deck.?.play()\n        deck.?.volume = 1\n     "
                          "   repeat 0 {\n"),
              std::string::npos)
        << source;
}

TEST(VisualBuilderJSON, RefusesMalformedDocumentsWhole) {
    // KIND is a placeholder that withKind replaces, so a row states only the part that is wrong.
    const std::string good =
        R"({"blocks":[{"id":"5C1D2E3F-6A7B-4C8D-9E0F-1A2B3C4D5E6F","kind":KIND}],"name":"n","quantize":"bar"})";
    const auto withKind = [&](const std::string& kind) {
        // Works on a copy, which leaves the template unchanged for the next row.
        std::string text = good;
        return text.replace(text.find("KIND"), 4, kind);
    };
    const std::string action = R"({"deckAction":{"action":"play","args":[],"deck":DECK}})";
    // Fills DECK inside the action and then puts that action into the document, giving otherwise
    // valid text with one odd deck value.
    const auto withDeck = [&](const std::string& deck) {
        std::string kind = action;
        return withKind(kind.replace(kind.find("DECK"), 4, deck));
    };
    // The same id in two spellings: duplicates are found by the value of the UUID, not by its
    // letters.
    const std::string twoIDs =
        R"({"blocks":[{"id":"5C1D2E3F-6A7B-4C8D-9E0F-1A2B3C4D5E6F","kind":{"stop":{}}},)"
        R"({"id":"5c1d2e3f-6a7b-4c8d-9e0f-1a2b3c4d5e6f","kind":{"stop":{}}}],"name":"n","quantize":"bar"})";
    // A valid ramp on its own. The duplicate row inserts it twice, so only the repeated id is
    // wrong.
    const std::string ramp =
        R"({"id":"5C1D2E3F-6A7B-4C8D-9E0F-1A2B3C4D5E60","target":{"area":"mixer","key":"crossfader"},"value":{"number":{"_0":1}}})";
    struct Case {
        const char* what;
        std::string text;
        // An empty message accepts any VBJSONError, because searching for an empty string succeeds
        // at once.
        std::string message;  // part of the error's text, when it matters
    };
    // Some rows sit next to a form that is valid elsewhere. Null is refused for a deck, which is
    // required, but accepted for a curve, which is optional. The number 4294967296 is 2 to the
    // power 32 and would become 0 if it were cut to 32 bits, so it must be refused rather than
    // wrapped. The truncated row ends after 40 characters, inside the first id.
    const Case cases[] = {
        {"two case keys", withKind(R"({"stop":{},"loop":{"count":1,"body":[]}})"),
         "Invalid number of keys found, expected one."},
        {"no case key", withKind(R"({"jump":{}})"), "Invalid number of keys found, expected one."},
        {"empty value object", withKind(R"({"setParam":{"_0":{"area":"mixer","key":"crossfader"},"_1":{}}})"),
         "Invalid number of keys found, expected one."},
        {"two value cases",
         withKind(
             R"({"setParam":{"_0":{"area":"mixer","key":"crossfader"},"_1":{"number":{"_0":1},"gain":{"_0":1}}}})"),
         "Invalid number of keys found, expected one."},
        {"case payload not an object", withKind(R"({"stop":[]})"), ""},
        {"bad UUID",
         R"({"blocks":[{"id":"5C1D2E3F-6A7B-4C8D-9E0F-1A2B3C4D5EZZ","kind":{"stop":{}}}],"name":"n","quantize":"bar"})",
         "UUID"},
        {"short UUID", R"({"blocks":[{"id":"5C1D2E3F","kind":{"stop":{}}}],"name":"n","quantize":"bar"})",
         "UUID"},
        {"deck 2.5", withDeck("2.5"), ""},
        {"deck \"0\"", withDeck("\"0\""), ""},
        {"deck past int", withDeck("4294967296"), ""},
        {"deck null", withDeck("null"), ""},
        {"missing args", withKind(R"({"deckAction":{"action":"play","deck":0}})"), "args"},
        {"unknown quantize", R"({"blocks":[],"name":"n","quantize":"Bar"})", ""},
        {"unknown area",
         withKind(R"({"setParam":{"_0":{"area":"desk","key":"x"},"_1":{"number":{"_0":1}}}})"), ""},
        {"unknown effect", withKind(R"({"effect":{"effect":"Echo","op":{"toggle":{}}}})"), ""},
        {"name not a string", R"({"blocks":[],"name":5,"quantize":"bar"})", ""},
        {"number as string",
         withKind(R"({"setParam":{"_0":{"area":"mixer","key":"x"},"_1":{"number":{"_0":"1"}}}})"), ""},
        {"number too large",
         withKind(R"({"setParam":{"_0":{"area":"mixer","key":"x"},"_1":{"number":{"_0":1e400}}}})"), ""},
        {"bool as number", withKind(R"({"event":{"_0":{"beat":{}},"body":[],"once":1}})"), ""},
        {"duplicate block ids", twoIDs, "twice"},
        {"duplicate ramp ids",
         withKind(R"({"over":{"duration":{"beats":{"_0":4}},"ramps":[)" + ramp + "," + ramp + "]}}"),
         "twice"},
        {"truncated", good.substr(0, 40), ""},
        {"not an object", "[]", ""},
        {"empty", "", ""},
        {"100,000 nested arrays", std::string(100000, '[') + std::string(100000, ']'), "deep"},
        {"over the size cap",
         R"({"blocks":[],"quantize":"bar","name":")" + std::string(libraryjson::maxTextBytes, 'x') + "\"}",
         "large"},
    };
    for (const Case& c : cases) {
        try {
            // The call must throw, so reaching the next line is the failure. An exception of
            // another type is not caught here and fails the test as well.
            VBJSON::readGraph(c.text);
            ADD_FAILURE() << c.what << " was read";
        } catch (const VBJSONError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

TEST(VisualBuilderJSON, WriteThenReadGivesAnEqualGraph) {
    // The generator runs with its flag on and off, while the importer test uses it only switched
    // on. The stored form has to hold graphs exactly, including those that script text would
    // round.
    for (bool tame : {true, false}) {
        test::RandomGraphs random(tame ? 7u : 11u, tame);
        for (int i = 0; i < 300; ++i) {
            const VBGraph graph = random.graph();
            const auto text = VBJSON::write(graph);
            ASSERT_TRUE(text) << i;
            const VBGraph read = VBJSON::readGraph(*text);
            // Ids are part of this comparison, since the stored form keeps them; the importer
            // tests have to strip them first.
            ASSERT_EQ(read, graph) << *text;
            // Writing the graph again must give the same bytes, so loading and saving does not
            // alter a stored document.
            ASSERT_EQ(VBJSON::write(read), text);
        }
    }
}

TEST(VisualBuilderJSON, TheLibraryCapDecidesWhatFits) {
    // Each block level costs four levels of nesting; the library stops at 64.
    const auto nested = [](int levels) {
        // The innermost stop counts as the first level, which is why the loop starts at 1:
        // nested(14) is 13 loops around a stop.
        VBBlock inner = VBBlock::make(VBKind::Stop{});
        for (int i = 1; i < levels; ++i) {
            VBKind::Loop loop{};
            loop.count = 1;
            // The loop takes a copy of the block built so far, and the next line wraps that loop
            // into the new outermost block.
            loop.body = {inner};
            inner = VBBlock::make(loop);
        }
        VBGraph g;
        g.blocks = {inner};
        return g;
    };
    // A block in a loop body adds four levels: the block, its kind, the loop object and the body
    // array. With two levels for the graph and three for the stop, 14 block levels reach depth 57
    // and 20 reach 81, on either side of 64.
    EXPECT_TRUE(VBJSON::fitsLibrary(*VBJSON::write(nested(14))));
    EXPECT_FALSE(VBJSON::fitsLibrary(*VBJSON::write(nested(20))));
    // Tries each depth across the limit. Reader and fitsLibrary must agree at each one, or text
    // that passes the check before storing could not be read back.
    for (int levels = 1; levels <= 20; ++levels) {
        const std::string text = *VBJSON::write(nested(levels));
        bool reads = true;
        try {
            VBJSON::readGraph(text);
        } catch (const VBJSONError&) {
            reads = false;
        }
        EXPECT_EQ(reads, VBJSON::fitsLibrary(text)) << levels;
    }
}

}  // namespace
}  // namespace kova
