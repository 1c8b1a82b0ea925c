/*
 * Checks what is sent to the assistant, from its parts up to the whole request. An
 * AssistantContext is filled by hand or captured from an engine, and rendered() turns it into text
 * according to its include switches. ScriptAssistant::request then puts the history first and adds
 * one user message made of the task's instruction, the prompt and that text, with the list of
 * mappable targets for MIDI. Texts are compared in full where they are short; long fixed ones are
 * pinned by their length and a few passages.
 */
#include "assistant/AssistantContext.h"
#include "assistant/ScriptAssistant.h"
#include "engine/DJEngine.h"
#include "engine/TrackBuffer.h"
#include "script/tools/ReferenceGenerator.h"
#include "session/ControlTargets.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <clocale>

namespace kova {
namespace {

// Counts Unicode code points, not bytes, by stepping through the text with utf8proc. Text that is
// not valid UTF-8 gives 0, so it cannot pass for a text of the expected length.
std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        // k is the number of bytes the code point takes, or a negative error code; it moves p on
        // and shrinks what is left.
        const auto k = utf8proc_iterate(p, left, &cp);
        if (k <= 0) {
            return 0;
        }
        p += k;
        left -= k;
        ++n;
    }
    return n;
}

// Builds a deck in field order; key and title stay empty unless given, which stands for unknown.
AssistantContext::Deck deck(std::string letter, bool loaded, bool playing, double bpm, std::string key = {},
                            std::string title = {}) {
    return {std::move(letter), loaded, playing, bpm, std::move(key), std::move(title)};
}

TEST(AssistantTask, rawValuesTitlesAndOrder) {
    ASSERT_EQ(allAssistantTasks.size(), 7u);
    EXPECT_EQ(toString(allAssistantTasks[5]), "midi");
    EXPECT_EQ(title(AssistantTask::midi), "Create a MIDI mapping");
    EXPECT_EQ(assistantTaskFromString("plan"), AssistantTask::plan);
    // Raw values are matched with their letter case.
    EXPECT_FALSE(assistantTaskFromString("Plan").has_value());
    // Pins the length alone: a change to the instruction that adds or drops a character must be
    // followed here.
    EXPECT_EQ(characters(instruction(AssistantTask::midi)), 605u);
    EXPECT_EQ(instruction(AssistantTask::generate), "Write a KOVA Script automation for this request.");
}

TEST(AssistantContext, rendersExactlyTheSharedParts) {
    Diagnostic warning(DiagnosticSeverity::warning, "W-UNUSED", "unused variable", {3, 5});
    struct Case {
        const char* name;
        AssistantContext context;
        std::string expected;
    };
    std::vector<Case> cases;
    cases.push_back({"new", AssistantContext(),
                     "KOVA Script version: 1.0\nDecks available: A, B, C, D\nMaster clock: unknown\nEffects switched on: none"});
    {
        AssistantContext c;
        c.masterBPM = 123.456;
        // One deck for each form of the line. A is loaded, but its tempo of 0 reads as unknown. B
        // is not loaded, so it is empty whatever else is set. C has everything. D has no key and
        // no title, and its 123.456 BPM is rounded to 123.5.
        c.decks = {deck("A", true, false, 0), deck("B", false, true, 128, "8A", "Hidden"), deck("C", true, true, 124, "8A", "Song"),
                   deck("D", true, true, 123.456, "", "")};
        c.activeEffects = {"deck.B.fx.echo", "fx.echo"};
        cases.push_back({"decks", c,
                         "KOVA Script version: 1.0\nDecks available: A, B, C, D\nMaster clock: 123.5 BPM\n"
                         "Deck A: loaded, paused, tempo unknown\nDeck B: empty\nDeck C: playing, 124.0 BPM, key 8A\n"
                         "Deck D: playing, 123.5 BPM\nEffects switched on: deck.B.fx.echo, fx.echo"});
        // The case above holds its own copy of c, so switching titles on here changes the next
        // case alone. Deck D's empty title still adds nothing.
        c.includeTitles = true;
        cases.push_back({"titles", c,
                         "KOVA Script version: 1.0\nDecks available: A, B, C, D\nMaster clock: 123.5 BPM\n"
                         "Deck A: loaded, paused, tempo unknown\nDeck B: empty\nDeck C: playing, 124.0 BPM, key 8A, \"Song\"\n"
                         "Deck D: playing, 123.5 BPM\nEffects switched on: deck.B.fx.echo, fx.echo"});
    }
    {
        AssistantContext c;
        c.includeDecks = false;
        c.includeEffects = false;
        c.includeScript = false;
        c.includeDiagnostics = false;
        // Filled in although the switches are off, so the expected text proves that they hide it.
        // The controller has no such switch and shows whenever it is described.
        c.script = "automation \"x\" {}";
        c.diagnostics = {warning};
        c.simulationSummary = "ran 4 beats";
        c.controllerDescription = "Pioneer DDJ-400";
        cases.push_back({"switchesOffButController", c,
                         "KOVA Script version: 1.0\nDecks available: A, B, C, D\nMIDI controller: Pioneer DDJ-400"});
        c.includeScript = true;
        c.includeDiagnostics = true;
        cases.push_back({"scriptAndDiagnostics", c,
                         "KOVA Script version: 1.0\nDecks available: A, B, C, D\nMIDI controller: Pioneer DDJ-400\n"
                         "Current script:\n```kovadj\nautomation \"x\" {}\n```\nCompiler messages:\n"
                         "line 3, column 5: unused variable [W-UNUSED]\nSimulator output:\nran 4 beats"});
        // Without messages their heading goes too, while the simulator output stays. An empty
        // controller description drops its line.
        c.diagnostics.clear();
        c.controllerDescription = "";
        cases.push_back({"noDiagnostics", c,
                         "KOVA Script version: 1.0\nDecks available: A, B, C, D\n"
                         "Current script:\n```kovadj\nautomation \"x\" {}\n```\nSimulator output:\nran 4 beats"});
    }
    // A decimal-comma locale must not change a single character.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string that old points to.
    const std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    for (const auto& c : cases) {
        // EXPECT rather than ASSERT: a failed case must not leave the test before the locale is
        // put back.
        EXPECT_EQ(c.context.rendered(), c.expected) << c.name;
    }
    // The locale belongs to the whole process, so later tests would otherwise inherit the decimal
    // comma.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(AssistantContext, captureReadsDecksTempoAndSwitchedOnEffects) {
    DJEngine engine(EngineConfiguration{48000, 256, std::nullopt});
    // One second of silence: 48,000 samples at 48,000 Hz, which matches the duration of 1.0 set
    // below.
    std::vector<float> samples(48000, 0.0f);
    auto buffer = std::make_shared<TrackBuffer>(samples, samples, 48000.0, 2);
    LoadedTrack track;
    track.title = "Night Drive";
    track.duration = 1.0;
    track.sampleRate = 48000;
    // Pitch class 9 counted up from C is A, and A minor is written 8A on the Camelot wheel, as
    // expected below.
    track.key = KeyEstimate(9, KeyMode::minor, 0.9);
    // Decks are counted from 0, so 1 is deck B.
    ASSERT_TRUE(engine.load(1, buffer, track));

    // insertEffect returns the id that setEffectEnabled needs, together with the same deck.
    // nullopt stands for the master, whose effects are named without a deck prefix.
    const int echoB = engine.insertEffect(EffectKind::echo, 1);
    engine.setEffectEnabled(1, echoB, true);
    const int reverbA = engine.insertEffect(EffectKind::reverb, 0);
    // Inserted but switched off, so this reverb must not show up among the active effects.
    engine.setEffectEnabled(0, reverbA, false);
    const int echoMaster = engine.insertEffect(EffectKind::echo, std::nullopt);
    engine.setEffectEnabled(std::nullopt, echoMaster, true);

    const auto c = AssistantContext::capture(engine);
    ASSERT_EQ(c.decks.size(), 4u);
    EXPECT_EQ(c.decks[0], deck("A", false, false, 0));
    EXPECT_EQ(c.decks[1].letter, "B");
    EXPECT_TRUE(c.decks[1].loaded);
    EXPECT_EQ(c.decks[1].key, "8A");
    // The title is captured even though includeTitles is off; the switch acts when the context is
    // rendered.
    EXPECT_EQ(c.decks[1].title, "Night Drive");
    EXPECT_EQ(c.activeEffects, (std::vector<std::string>{"deck.B.fx.echo", "fx.echo"}));
    EXPECT_EQ(c.masterBPM, engine.clock().bpm);
    EXPECT_FALSE(c.includeTitles);
    EXPECT_FALSE(c.script.has_value());
}

TEST(ScriptAssistant, systemPromptIsIntroductionBriefAndExample) {
    const std::string& prompt = ScriptAssistant::systemPrompt();
    const std::string brief = ReferenceGenerator::languageBrief();
    const std::size_t briefAt = prompt.find(brief);
    // Must hold before the prompt is cut at briefAt, which would otherwise be npos.
    ASSERT_NE(briefAt, std::string::npos);
    const std::string intro = prompt.substr(0, briefAt);
    const std::string example = prompt.substr(briefAt + brief.size());
    EXPECT_EQ(characters(intro), 460u);
    EXPECT_EQ(characters(example), 992u);
    EXPECT_EQ(intro.rfind("You help DJs write automations for KOVA DJ, a professional DJ application for Linux.", 0), 0u);
    EXPECT_EQ(intro.substr(intro.size() - 2), "\n\n");
    EXPECT_EQ(example.rfind("\n\nEXAMPLE\n```kovadj\nautomation \"Eight Bar Transition\" quantize bar {\n    deck.B.sync(true)\n", 0), 0u);
    EXPECT_NE(example.find("        deck.B.volume -> 0dB\n    }\n    deck.A.pause()\n"), std::string::npos);
    EXPECT_NE(example.find("}\n```\n\nHOW TO ANSWER\nWhen you write"), std::string::npos);
    EXPECT_NE(example.back(), '\n');
    // The same object comes back on a second call, so the prompt is not built anew and references
    // to it stay usable.
    EXPECT_EQ(&prompt, &ScriptAssistant::systemPrompt());
}

TEST(ScriptAssistant, requestAssemblesInstructionPromptAndContextAfterTheHistory) {
    AssistantContext context;
    const std::string rendered = context.rendered();
    const std::vector<AnthropicMessage> history = {{"user", "first"}, {"assistant", "answer"}};

    auto r = ScriptAssistant::request(AssistantTask::generate, "  fade A into B  ", context, history);
    EXPECT_EQ(r.system, ScriptAssistant::systemPrompt());
    ASSERT_EQ(r.messages.size(), 3u);
    EXPECT_EQ(r.messages[0], history[0]);
    EXPECT_EQ(r.messages[1], history[1]);
    EXPECT_EQ(r.messages[2].role, "user");
    // The blanks around the prompt are sent as typed; the test for an empty prompt does not trim
    // what is sent.
    EXPECT_EQ(r.messages[2].content, "Write a KOVA Script automation for this request.\n\nRequest:   fade A into B  \n\n"
                                     "Context from the application:\n" + rendered);

    // A prompt of nothing but white space drops the whole request section, label included.
    r = ScriptAssistant::request(AssistantTask::explain, " \n\t ", context, {});
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].content.find("Request: "), std::string::npos);
    EXPECT_EQ(r.messages[0].content, std::string(instruction(AssistantTask::explain)) +
                                         "\n\nContext from the application:\n" + rendered);

    r = ScriptAssistant::request(AssistantTask::midi, "DDJ-400", context, {});
    // Refers into r, so r must not be assigned again while text is in use.
    const std::string& text = r.messages[0].content;
    const std::string section = "\n\nContext from the application:\n" + rendered + "\nMappable targets:\n";
    const std::size_t at = text.find(section);
    ASSERT_NE(at, std::string::npos);
    const auto& targets = ControlTargets::all();
    ASSERT_FALSE(targets.empty());
    std::string expected;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        expected += (i ? "\n" : "") + targets[i].id + " (" + std::string(toString(targets[i].kind)) + ")";
    }
    // Compared up to the end of the message: nothing may follow the list of targets.
    EXPECT_EQ(text.substr(at + section.size()), expected);
    // A fixed sample, since the expected list is built from the same table that the request reads.
    EXPECT_NE(expected.find("deck.A.volume (value)"), std::string::npos);
}

}  // namespace
}  // namespace kova
