/*
 * Pins the exact wording that ScriptCheck and the ClaudeStudioText functions produce, so a changed
 * space, comma or number format fails a test. Inputs are mostly built by hand: small helpers make
 * trace events, proposals and deck states, and the tests compare the returned strings with
 * literals. The larger tests run a table of labelled cases, and the label is printed on failure to
 * show which row broke. The tests share no state and can run in any order.
 */
#include "features/claude/ClaudeStudioText.h"
#include "features/claude/ScriptCheck.h"

#include <gtest/gtest.h>

#include "script/compiler/ScriptCompiler.h"

namespace kova {
namespace {

using namespace ClaudeStudioText;

TraceEvent event(double beat, TraceKind kind, std::string text) { return TraceEvent(beat, kind, std::move(text), 0); }

TEST(ScriptCheckSummary, linesInOrderWithAtMostFiveWarnings) {
    struct Case {
        const char* label;
        SimulationResult result;
        std::string expected;
    };
    SimulationResult finished;
    finished.state = AutomationState::finished();
    finished.beats = 16;
    finished.trace = {event(0, TraceKind::start, "s"), event(1, TraceKind::action, "play"),
                      event(8, TraceKind::warning, "at eight"), event(8.5, TraceKind::warning, "half")};
    SimulationResult running;
    running.state = AutomationState::running();
    // The expected text for this case says "still running" and does not mention the timeout.
    running.timedOut = true;
    running.beats = 64.25;
    // Warnings w0 to w9 sit at beats 0 to 9, and the expected text ends at w4: the first five are
    // kept, not the latest five.
    for (int i = 0; i < 10; ++i) running.trace.push_back(event(i, TraceKind::warning, "w" + std::to_string(i)));
    SimulationResult failed;
    failed.state = AutomationState::failed(ScriptRuntimeError("E-DIV", "division by zero", std::nullopt));
    failed.beats = 2;
    const std::vector<Case> cases{
        {"finished", finished,
         "State after 16 beats: finished, 1 actions\nWarning at beat 8: at eight\nWarning at beat 8.50: half"},
        {"still running, ten warnings", running,
         "State after 64.25 beats: still running, 0 actions\nWarning at beat 0: w0\nWarning at beat 1: w1\n"
         "Warning at beat 2: w2\nWarning at beat 3: w3\nWarning at beat 4: w4"},
        {"failed", failed, "State after 2 beats: failed, 0 actions\nError: division by zero [E-DIV]"},
    };
    for (const Case& c : cases) EXPECT_EQ(ScriptCheck::summaryText(c.result), c.expected) << c.label;
}

TEST(ScriptCheckRun, blankTextHasMessagesAndNoSummary) {
    // The source must come back unchanged, whitespace included, even though there is nothing to
    // simulate.
    const ScriptCheck blank = ScriptCheck::run(" \n");
    EXPECT_EQ(blank.source, " \n");
    EXPECT_FALSE(blank.summary);
    const ScriptCheck good = ScriptCheck::run("automation \"a\" {\n    deck.A.volume = -3dB\n}\n");
    // ASSERT stops the test here, because the next line dereferences the optional summary.
    ASSERT_TRUE(good.summary);
    EXPECT_TRUE(good.summary->starts_with("State after ")) << *good.summary;
    const ScriptCheck broken = ScriptCheck::run("automation \"a\" {\n    deck.Q.x(\n}\n");
    EXPECT_FALSE(broken.diagnostics.empty());
    EXPECT_FALSE(broken.summary);
}

// The script is really compiled, so the name shown in a warning comes from the compile result.
// Decks and risks are set by hand and need not match the script: a case can claim decks A and B
// although its source addresses only deck A.
AssistantProposal proposal(const std::string& source, std::set<int> decks, std::vector<std::string> risks) {
    AssistantProposal p;
    p.script = source;
    p.compile = ScriptCompiler::compile(source, Capabilities::full());
    AutomationRequirements requirements;
    requirements.decks = std::move(decks);
    p.requirements = requirements;
    p.risks = std::move(risks);
    return p;
}

// Indices must be 0 to 3, since they go straight into the array; 0 stands for deck A and 1 for
// deck B.
std::array<DeckStatus, 4> decksPlaying(std::set<int> playing) {
    std::array<DeckStatus, 4> decks{DeckStatus(0), DeckStatus(1), DeckStatus(2), DeckStatus(3)};
    for (const int d : playing) decks[std::size_t(d)].playing = true;
    return decks;
}

TEST(ClaudeStudioText, runWarningParagraphs) {
    const std::string buildUp = "automation \"Build Up\" {\n    deck.A.volume = -3dB\n}\n";
    struct Case {
        const char* label;
        AssistantProposal proposal;
        std::set<int> playing;
        std::string expected;
    };
    AssistantProposal none = proposal(buildUp, {}, {});
    // Absent requirements differ from an empty deck set, but both must give the "does not address
    // a deck by name" sentence; the last case covers the empty set.
    none.requirements.reset();
    // The playing sentence depends on overlap: with decks 0 and 1 required and 1 playing, deck B
    // is named, while deck 0 required and 2 playing gives only the general sentence. Of two risks,
    // just the first is shown.
    const std::vector<Case> cases{
        {"decks, one playing, risks", proposal(buildUp, {1, 0}, {"It stops deck A.", "Second risk."}), {1},
         "\"Build Up\" will take control of deck A, B on the live mixer.\n\n"
         "Deck B is playing right now: the audience will hear the change.\n\nIt stops deck A.\n\n"
         "Emergency Stop in the status bar cancels it at any time."},
        {"another deck playing", proposal(buildUp, {0}, {}), {2},
         "\"Build Up\" will take control of deck A on the live mixer.\n\nA deck is playing right now.\n\n"
         "Emergency Stop in the status bar cancels it at any time."},
        {"no requirements, nothing playing", none, {},
         "\"Build Up\" will run on the live mixer. It does not address a deck by name.\n\n"
         "Emergency Stop in the status bar cancels it at any time."},
        {"no decks, no program name", proposal("nonsense (", {}, {}), {},
         "\"Claude proposal\" will run on the live mixer. It does not address a deck by name.\n\n"
         "Emergency Stop in the status bar cancels it at any time."},
    };
    for (const Case& c : cases) EXPECT_EQ(runWarning(c.proposal, decksPlaying(c.playing)), c.expected) << c.label;
}

TEST(ClaudeStudioText, cardTexts) {
    // A bar counts as four beats: 6 / 4 gives "1.50" and 32 / 4 gives "8", without decimals.
    EXPECT_EQ(lengthText(6), "1.50 bars (6 beats)");
    EXPECT_EQ(lengthText(32), "8 bars (32 beats)");
    EXPECT_EQ(changesTitle(std::nullopt), "Changes against \"\"");
    EXPECT_EQ(changesTitle(std::string("Intro")), "Changes against \"Intro\"");
    // A default proposal has no program name, so it gets the same fallback that runWarning shows
    // for a script that does not compile.
    EXPECT_EQ(automationName(AssistantProposal{}), "Claude proposal");
    EXPECT_EQ(compileErrorsText(3), "3 compile errors");
    EXPECT_EQ(traceButton(false, 12), "Show Trace (12 lines)");
    EXPECT_EQ(traceButton(true, 12), "Hide Trace");
    EXPECT_EQ(diffSummary(0, 0), "No line changed.");
    EXPECT_EQ(diffSummary(1, 1), "1 lines added, 1 lines removed");
}

TEST(ClaudeStudioText, usageLineAndItsAccessibleForm) {
    AnthropicResult r;
    r.model = "claude-x";
    r.inputTokens = 1200;
    r.outputTokens = 350;
    r.cacheReadTokens = 1000;
    EXPECT_EQ(usageLine(r), "claude-x  \u00b7  in 1200  \u00b7  out 350  \u00b7  cache read 1000");
    EXPECT_EQ(usageAccessibleLabel(r),
              "Last request: model claude-x, 1200 input tokens, 350 output tokens, 1000 tokens read from cache");
}

TEST(ClaudeStudioText, hintAndStatus) {
    const std::optional<std::string> blocked = std::string("Describe what you want first.");
    // The blocking reason is returned only while the second argument is false. Once that is true,
    // the third argument decides between the preview sentence and no hint at all.
    EXPECT_EQ(hint(blocked, false, true), blocked);
    EXPECT_EQ(hint(blocked, true, true), "You will see the exact text before it is sent.");
    EXPECT_EQ(hint(blocked, true, false), std::nullopt);
    EXPECT_EQ(hint(std::nullopt, false, false), std::nullopt);
    EXPECT_EQ(status(false, true), "Waiting for the first words\u2026");
    EXPECT_EQ(status(false, false), "Claude is answering\u2026");
    EXPECT_EQ(status(true, false), "Compiling and simulating the proposal\u2026");
}

TEST(ClaudeStudioText, controlLabels) {
    using Kind = MIDIControlID::Kind;
    // Channels are stored from zero and shown from one, so 0 reads "ch 1" and 15 reads "ch 16".
    // Pitch bend leaves out the number.
    EXPECT_EQ(controlLabel(MIDIControlID(Kind::controlChange, 0, 7)), "CC 7 \u00b7 ch 1");
    EXPECT_EQ(controlLabel(MIDIControlID(Kind::note, 9, 36)), "Note 36 \u00b7 ch 10");
    EXPECT_EQ(controlLabel(MIDIControlID(Kind::pitchBend, 15, 0)), "Pitch bend \u00b7 ch 16");
}

TEST(ClaudeStudioText, mappingMessage) {
    AssistantProposal p;
    // Without a MIDI profile the message is empty, whatever name is passed.
    EXPECT_EQ(mappingMessage(p, "Club"), "");
    MIDIMappingProfile profile;
    profile.name = "Club";
    // Default mappings are enough, as the message uses only their count.
    profile.mappings.resize(12);
    p.midiProfile = profile;
    EXPECT_EQ(mappingMessage(p, "Club"),
              "\"Club\" with 12 mappings will be saved to the library. Activating it replaces the mapping in use.");
    p.midiIssues = {"First issue.", "Second issue."};
    // The name comes from the argument, not from the profile, which is still called "Club" here.
    EXPECT_EQ(mappingMessage(p, "Club 2"),
              "\"Club 2\" with 12 mappings will be saved to the library. Activating it replaces the mapping in use."
              "\n\nDropped or invalid entries:\nFirst issue.\nSecond issue.");
    EXPECT_EQ(mappingSavedNotice("Club", true), "MIDI mapping \"Club\" saved and activated");
}

TEST(ClaudeStudioText, diffTrimsLineBreaksAndDegradesPastTheLimit) {
    // Line breaks at both ends are trimmed before comparing, so both texts reduce to the lines a
    // and b.
    const std::vector<DiffLine> same = diff("\na\nb\n\n", "a\nb");
    ASSERT_EQ(same.size(), 2u);
    EXPECT_TRUE(std::all_of(same.begin(), same.end(), [](const DiffLine& l) { return l.kind == DiffLine::Kind::same; }));
    const std::vector<DiffLine> changed = diff("a\nb\nc", "a\nB\nc");
    // The lines are a, b removed, B added, c. The removal comes before its replacement, and the
    // size must hold before indexing.
    ASSERT_EQ(changed.size(), 4u);
    EXPECT_EQ(changed[1].kind, DiffLine::Kind::removed);
    EXPECT_EQ(changed[2].kind, DiffLine::Kind::added);
    std::string oldText, newText;
    for (int i = 0; i < 2000; ++i) oldText += "line " + std::to_string(i) + "\n";
    newText = oldText + "one more";
    const std::vector<DiffLine> big = diff(oldText, newText);  // 2,000 × 2,001 pairs: no table
    // Past the limit the result holds just the new text, all marked added, even though 2,000 of
    // its lines also occur in the old one.
    ASSERT_EQ(big.size(), 2001u);
    EXPECT_TRUE(std::all_of(big.begin(), big.end(), [](const DiffLine& l) { return l.kind == DiffLine::Kind::added; }));
}

TEST(ClaudeStudioText, markdownLinesAndHost) {
    // CRLF must count as one break, or an empty line would appear between a and b. The extra
    // parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(markdownLines("a\r\nb\rc\n\td"), (std::vector<std::string>{"a", "b", "c", "    d"}));
    EXPECT_EQ(hostOf("https://api.anthropic.com"), "api.anthropic.com");
    // Scheme, port and path are all dropped.
    EXPECT_EQ(hostOf("http://127.0.0.1:8080/v1"), "127.0.0.1");
    EXPECT_EQ(referenceLine(42), "Also sent: the fixed KOVA Script language reference (42 characters). It contains nothing "
                                 "about you or your music.");
    EXPECT_EQ(historyLine(4), "Also sent: the 4 earlier messages of this conversation, unchanged.");
}

}  // namespace
}  // namespace kova
