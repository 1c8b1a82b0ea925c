/*
 * Checks the path from an assistant's reply to a proposal. codeBlock finds the fenced block,
 * evaluate takes a script or a MIDI mapping out of it and compiles and simulates the script, and
 * risks turns requirements, trace and warnings into notes for the user. One script,
 * stopsBothDecks, serves the generate, plan and MIDI cases. The diff tests stand apart: they
 * compare two texts line by line, first on hand-written cases, then against a plain reference walk
 * on random texts.
 */
#include "assistant/ScriptAssistant.h"

#include <gtest/gtest.h>

#include <random>

namespace kova {
namespace {

using ScriptAssistant::codeBlock;
using ScriptAssistant::evaluate;
using ScriptAssistant::risks;

// Tags that mark a block as a script. Letter case does not matter: the capitalTag case below
// passes KOVADJ.
const std::vector<std::string> scriptTags = {"kovadj", "kova", "kovascript"};

TEST(ScriptAssistantCodeBlock, findsTheFirstAcceptedBlock) {
    // inner is the text expected between the fences; nullopt means that no block may be found.
    struct Case {
        const char* name;
        std::string text;
        bool allowUntagged;
        std::optional<std::string> inner;
    };
    // capitalTag also fixes the trimming: blanks after the tag and empty lines around the text go,
    // but one line feed stays at the end. tagLineWithMore shows that further words on the fence
    // line spoil the tag, and that such a block does not pass as untagged either.
    const std::vector<Case> cases = {
        {"none", "just words", true, std::nullopt},
        {"jsonThenScript", "a\n```json\n{}\n```\nb\n```kovadj\nautomation\n```\n", true, "automation\n"},
        {"capitalTag", "```KOVADJ \t\n\n\nx\n\n```", false, "x\n"},
        {"tagLineWithMore", "```kovadj please\nx\n```", true, std::nullopt},
        {"untaggedAllowed", "```\nplain\n```", true, "plain\n"},
        {"untaggedRefused", "```\nplain\n```", false, std::nullopt},
        {"unclosed", "```kovadj\nautomation \"x\" {\n", true, std::nullopt},
        {"noLineFeedAfterFence", "text ```kovadj", true, std::nullopt},
        // The closing fence of a refused block never opens the next one.
        {"closingFenceNotReused", "```json\n{}\n```kovadj\nx\n```", true, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto block = codeBlock(c.text, scriptTags, c.allowUntagged);
        // Presence is compared first and ends the test on a mismatch, so c.inner is known to hold
        // a value when it is read below.
        ASSERT_EQ(block.has_value(), c.inner.has_value()) << c.name;
        if (block) {
            EXPECT_EQ(block->text, *c.inner) << c.name;
        }
    }
    const std::string text = "before\n```kova\nx\n```after";
    const auto block = codeBlock(text, scriptTags, false);
    ASSERT_TRUE(block);
    // begin and end take in both fences but neither the line feed before the block nor the text
    // after it, so cutting that range out leaves just the prose.
    EXPECT_EQ(text.substr(block->begin, block->end - block->begin), "```kova\nx\n```");
}

// Deck B is paused before deck A is stopped, so the order of decks in the note can be told from
// the order of the actions. The deck's echo stays on while the reverb is switched off again, which
// must keep the reverb out of the notes.
const char* stopsBothDecks =
    "automation \"Out\" {\n"
    "    deck.B.pause()\n"
    "    wait 1beat\n"
    "    deck.A.stop()\n"
    "    deck.B.fx.echo.enable()\n"
    "    fx.reverb.enable()\n"
    "    fx.reverb.disable()\n"
    "    mixer.master.volume = -3dB\n"
    "}\n";

TEST(ScriptAssistantEvaluate, answersWithoutAScriptStayExplanations) {
    const auto plain = evaluate("No script here.", AssistantTask::generate, {});
    EXPECT_EQ(plain.explanation, "No script here.");
    EXPECT_EQ(plain.answer, "No script here.");
    EXPECT_FALSE(plain.script);
    EXPECT_FALSE(plain.isValid());

    // The tag is right, but the block holds no automation. It is then no script, and the
    // explanation keeps the whole reply, fences included.
    const std::string noWord = "Look:\n```kovadj\ndeck.A.play()\n```\nDone.";
    const auto p = evaluate(noWord, AssistantTask::generate, {});
    EXPECT_FALSE(p.script);
    EXPECT_EQ(p.explanation, noWord);

    // A script that does not compile is still handed out with its errors, so they can be shown.
    // Simulation and notes are skipped, as there is no program to run.
    const auto broken = evaluate("```kovadj\nautomation \"x\" {\n    deck.Q.nothing(\n}\n```", AssistantTask::fix, {});
    ASSERT_TRUE(broken.script);
    ASSERT_TRUE(broken.compile);
    EXPECT_FALSE(broken.compile->errors().empty());
    EXPECT_FALSE(broken.simulation);
    EXPECT_TRUE(broken.risks.empty());
    EXPECT_FALSE(broken.isValid());
}

TEST(ScriptAssistantEvaluate, compilesSimulatesAndNotesRisks) {
    const std::string answer = std::string("Here it is.\n\n```kovadj\n") + stopsBothDecks + "```\n\nIt fades out.\n";
    const auto p = evaluate(answer, AssistantTask::generate, {});
    ASSERT_TRUE(p.script);
    EXPECT_EQ(*p.script, stopsBothDecks);
    // The explanation is the reply with the block cut out and the ends trimmed. The two line feeds
    // before the block and the two after it meet, which makes four.
    EXPECT_EQ(p.explanation, "Here it is.\n\n\n\nIt fades out.");
    ASSERT_TRUE(p.compile);
    ASSERT_TRUE(p.compile->program) << (p.compile->diagnostics.empty() ? "" : p.compile->diagnostics[0].description());
    ASSERT_TRUE(p.simulation);
    ASSERT_TRUE(p.requirements);
    EXPECT_TRUE(p.isValid());
    // A pause counts as a stop, and the decks are listed by letter although B was paused first.
    EXPECT_EQ(p.risks, (std::vector<std::string>{"It stops deck A, B.", "It leaves deck.B.fx.echo switched on when it ends.",
                                                 "It changes the master volume."}));

    // An untagged block is a script for every task but midi.
    const auto untagged = evaluate(std::string("```\n") + stopsBothDecks + "```", AssistantTask::plan, {});
    EXPECT_TRUE(untagged.script);
}

// The rules of the notes, on a constructed automation and simulation.
TEST(ScriptAssistantRisks, notesFollowTheirRulesAndCaps) {
    // Four beats make a bar. 256 beats are 64 bars and draw no note; 260 beats are 65 bars and do.
    CompiledAutomation automation;
    automation.requirements.lengthBeats = 256;
    EXPECT_TRUE(risks("", automation, std::nullopt, {}).empty());
    automation.requirements.lengthBeats = 260;
    automation.requirements.usesEvents = true;
    automation.requirements.usesAbsoluteTime = true;
    EXPECT_EQ(risks("", automation, std::nullopt, {}),
              (std::vector<std::string>{"It waits for events, so it keeps running until it stops itself or you stop it.",
                                        "It runs for 65 bars.",
                                        "It uses durations in seconds, which are converted with the tempo at the moment they run."}));

    CompiledAutomation plain;
    SimulationResult sim;
    // Adds an action to the trace at beat 0; the notes below are drawn from the texts of these
    // actions.
    auto action = [&](std::string text) { sim.trace.emplace_back(0.0, TraceKind::action, std::move(text), 1); };
    action("deck.C.brake(2)");
    action("deck.A.loadNext()");
    // Switched on twice and never off, the echo must be named once. The gate is switched on and
    // off again and must not be named.
    action("fx.echo.enable()");
    action("fx.echo.enable()");
    action("deck.B.fx.gate.enable()");
    action("deck.B.fx.gate.disable()");
    // Five warnings in the trace and, further down, five from the compiler: three of each kind may
    // reach the notes.
    for (int i = 1; i <= 5; ++i) {
        sim.trace.emplace_back(0.0, TraceKind::warning, "warning " + std::to_string(i), 1);
    }
    sim.stats.clampedValues = 2;
    sim.beats = 12.75;
    std::vector<Diagnostic> warnings;
    for (int i = 1; i <= 5; ++i) {
        warnings.emplace_back(DiagnosticSeverity::warning, "W-UNUSED", "w" + std::to_string(i), SourceLocation{i, 1});
    }
    // No action in the trace touches the master volume, so that note comes from the script text
    // given as the first argument.
    EXPECT_EQ(risks("mixer.master.volume = 0dB", plain, sim, warnings),
              (std::vector<std::string>{"It stops deck C.", "It loads or ejects tracks.",
                                        "It leaves fx.echo switched on when it ends.",
                                        "2 value(s) were outside their range in the simulation and were clamped.",
                                        "warning 1", "warning 2", "warning 3", "It changes the master volume.",
                                        "Line 1: w1", "Line 2: w2", "Line 3: w3"}));

    sim.timedOut = true;
    sim.stats.clampedValues = 0;
    // Keeps the six actions and drops the five warnings that follow them.
    sim.trace.resize(6);
    sim.state = AutomationState::failed(ScriptRuntimeError("E-RUN", "division by zero", std::nullopt));
    // The echo is still on in the trace, but this run timed out and failed, so nothing is said
    // about what it leaves on at its end. The 12.75 beats are cut to 12, not rounded to 13.
    EXPECT_EQ(risks("", plain, sim, {}),
              (std::vector<std::string>{"It stops deck C.", "It loads or ejects tracks.",
                                        "The simulation was still running after 12 beats.",
                                        "The simulated run failed: division by zero"}));
}

TEST(ScriptAssistantEvaluate, midiAnswersBecomeCleanedProfiles) {
    const std::string answer =
        "Here is a layout.\n```json\n"
        R"({"name": "DDJ", "controllerNameHint": "DDJ-400", "mappings": [)"
        R"({"control": {"kind": "cc", "channel": 0, "number": 19}, "target": "deck.A.volume", "mode": "absolute"},)"
        R"({"control": {"kind": "note", "channel": 0, "number": 11}, "target": "deck.Z.launch", "mode": "trigger"},)"
        R"({"control": {"kind": "cc", "channel": 0, "number": 19}, "target": "deck.B.volume", "mode": "absolute"}]})"
        "\n```\nCorrect it with MIDI learn.";
    const auto p = evaluate(answer, AssistantTask::midi, {});
    EXPECT_EQ(p.explanation, "Here is a layout.\n\nCorrect it with MIDI learn.");
    ASSERT_TRUE(p.midiProfile);
    // The unknown target is removed. The two mappings that share controller 19 both stay, and the
    // clash is reported as an issue.
    ASSERT_EQ(p.midiProfile->mappings.size(), 2u);
    EXPECT_EQ(p.midiProfile->mappings[0].target, "deck.A.volume");
    EXPECT_EQ(p.midiProfile->mappings[1].target, "deck.B.volume");
    ASSERT_EQ(p.midiIssues.size(), 2u);
    EXPECT_EQ(p.midiIssues[0], "Unknown target 'deck.Z.launch' was removed.");
    // rfind with position 0 can match at the start alone, so this tests a prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(p.midiIssues[1].rfind("duplicateControl: cc channel 0 number 19 is used by 'deck.A.volume', 'deck.B.volume'", 0), 0u)
        << p.midiIssues[1];
    EXPECT_FALSE(p.script);

    // An untagged block is read as a mapping; one that does not decode is a single issue.
    const auto bad = evaluate("```\n{\"mappings\": 3}\n```", AssistantTask::midi, {});
    ASSERT_EQ(bad.midiIssues.size(), 1u);
    EXPECT_EQ(bad.midiIssues[0].rfind("The mapping could not be read: ", 0), 0u);
    EXPECT_FALSE(bad.midiProfile);

    // Without a json block, a script block is still recognised.
    const auto script = evaluate(std::string("```kovadj\n") + stopsBothDecks + "```", AssistantTask::midi, {});
    EXPECT_TRUE(script.script);
    EXPECT_FALSE(script.midiProfile);
}

TEST(ScriptAssistantDiff, linesAreSameRemovedThenAdded) {
    using K = DiffLine::Kind;
    auto same = ScriptAssistant::diff("a\nb\n", "a\nb\n");
    // The line feed at the end opens a third, empty line.
    ASSERT_EQ(same.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(same[static_cast<std::size_t>(i)].kind, K::same);
        EXPECT_EQ(same[static_cast<std::size_t>(i)].id, i);
    }
    EXPECT_EQ(ScriptAssistant::diff("old", "new"),
              (std::vector<DiffLine>{{0, K::removed, "old"}, {1, K::added, "new"}}));
    EXPECT_EQ(ScriptAssistant::diff("a\nb\nc", "a\nx\nc"),
              (std::vector<DiffLine>{{0, K::same, "a"}, {1, K::removed, "b"}, {2, K::added, "x"}, {3, K::same, "c"}}));
    // An empty text counts as one empty line, which is why a removed line appears here.
    EXPECT_EQ(ScriptAssistant::diff("", "a"), (std::vector<DiffLine>{{0, K::removed, ""}, {1, K::added, "a"}}));

    std::string oldText;
    std::string newText;
    for (int i = 0; i < 2000; ++i) {
        oldText += (i ? "\n" : "") + std::string("line ") + std::to_string(i);
        newText += (i ? "\n" : "") + std::string("line ") + std::to_string(i);
    }
    const auto refused = ScriptAssistant::diff(oldText, newText);  // exactly 4,000,000 pairs
    // At 4,000,000 pairs of lines the comparison is refused and the new text comes back as added
    // lines. The texts are equal, so a real comparison would have marked the lines as same.
    ASSERT_EQ(refused.size(), 2000u);
    EXPECT_EQ(refused.back(), (DiffLine{1999, K::added, "line 1999"}));

    // Cutting at the last line feed drops one line. 1,999 times 2,000 is 3,998,000 pairs, below
    // the limit, so the lines are compared: 1,999 are the same and one is added.
    const auto full = ScriptAssistant::diff(oldText.substr(0, oldText.rfind('\n')), newText);  // 1,999 × 2,000
    ASSERT_EQ(full.size(), 2000u);
    EXPECT_EQ(full[1998].kind, K::same);
    EXPECT_EQ(full[1999], (DiffLine{1999, K::added, "line 1999"}));
}

// The longest-common-subsequence walk written out directly on the lines as text.
std::vector<DiffLine> referenceDiff(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::size_t n = a.size(), m = b.size();
    // L[i][j] is the length of the longest common subsequence of a from i on and b from j on. The
    // extra row and column of zeros stand for an exhausted side and keep i + 1 and j + 1 in range.
    std::vector<std::vector<int>> L(n + 1, std::vector<int>(m + 1, 0));
    // Filled from the end, because a cell needs its neighbours at i + 1 and j + 1. Testing before
    // the decrement lets the unsigned index stop at 0 without wrapping.
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;) L[i][j] = a[i] == b[j] ? L[i + 1][j + 1] + 1 : std::max(L[i + 1][j], L[i][j + 1]);
    std::vector<DiffLine> out;
    const auto emit = [&out](DiffLine::Kind kind, const std::string& text) {
        // The size before the push is the id, so ids count up from 0 in output order.
        out.push_back({static_cast<int>(out.size()), kind, text});
    };
    std::size_t i = 0, j = 0;
    // When one side runs out, the rest of the other follows as removed or added; at most one of
    // the two closing loops has work.
    while (i < n && j < m) {
        if (a[i] == b[j]) {
            emit(DiffLine::Kind::same, a[i++]);
            // A common line uses up one line on both sides.
            ++j;
        } else if (L[i + 1][j] >= L[i][j + 1]) {
            // A tie goes to removing. For "old" against "new" both neighbours are 0, so "old" is
            // removed before "new" is added.
            emit(DiffLine::Kind::removed, a[i++]);
        } else {
            emit(DiffLine::Kind::added, b[j++]);
        }
    }
    while (i < n) emit(DiffLine::Kind::removed, a[i++]);
    while (j < m) emit(DiffLine::Kind::added, b[j++]);
    return out;
}

TEST(ScriptAssistantDiff, equalsTheDirectWalkOnRandomTextsWithRepeatedLines) {
    // Few distinct lines, so ties between removing and adding come up often.
    std::mt19937 random(7);
    // The generator has a fixed seed, so a failing round comes back on the next run.
    for (int round = 0; round < 300; ++round) {
        // Lengths run from 0 to 39, which includes empty texts. At most 39 times 39 pairs arise,
        // far below the size at which diff refuses to compare.
        std::vector<std::string> a(random() % 40), b(random() % 40);
        for (auto& line : a) line = std::string(1, static_cast<char>('a' + random() % 4));
        for (auto& line : b) line = std::string(1, static_cast<char>('a' + random() % 4));
        std::string oldText, newText;
        // Line feeds go between the lines and not after the last, so splitting the text gives the
        // same lines back.
        for (std::size_t i = 0; i < a.size(); ++i) oldText += (i ? "\n" : "") + a[i];
        for (std::size_t j = 0; j < b.size(); ++j) newText += (j ? "\n" : "") + b[j];
        // An empty text is one empty line.
        if (a.empty()) a = {""};
        if (b.empty()) b = {""};
        ASSERT_EQ(ScriptAssistant::diff(oldText, newText), referenceDiff(a, b)) << oldText << " | " << newText;
    }
}

}  // namespace
}  // namespace kova
