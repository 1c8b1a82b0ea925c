#include "session/AutomationHost.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "dsp/EffectCatalog.h"
#include "script/values/ScriptLanguage.h"
#include "session/ConsoleText.h"
#include "session/HostTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/TempDir.h"

namespace kova {
namespace {

using test::automation;
using test::HostRig;

using Lines = std::vector<std::pair<ConsoleLineKind, std::string>>;
constexpr ConsoleLineKind input = ConsoleLineKind::input;
constexpr ConsoleLineKind result = ConsoleLineKind::result;
constexpr ConsoleLineKind info = ConsoleLineKind::info;
constexpr ConsoleLineKind error = ConsoleLineKind::error;

// A decimal-comma LC_NUMERIC for the console tests: an installed one, or else a locale of
// nothing but LC_NUMERIC compiled by glibc's localedef into a temporary folder (LOCPATH), which
// needs no locale sources. Without localedef the C locale stays and every line is still checked.
class DecimalCommaLocale {
public:
    static bool select() {
        static DecimalCommaLocale instance;
        return instance.select_();
    }

private:
    DecimalCommaLocale() {
        if (select_()) return;
        {
            std::ofstream source(dir_ / "numeric.src");
            source << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\ngrouping 3;3\n"
                      "END LC_NUMERIC\n";
        }
        // -c: the other categories are missing on purpose; localedef warns and writes anyway.
        const std::string command = "localedef -c -i '" + (dir_ / "numeric.src").string() + "' '" +
                                    (dir_ / "kova_comma").string() + "' > /dev/null 2>&1";
        (void)std::system(command.c_str());
        ::setenv("LOCPATH", dir_.path().c_str(), 1);
    }
    bool select_() const {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "kova_comma"}) {
            if (std::setlocale(LC_NUMERIC, name)) return true;
        }
        return false;
    }
    test::TempDir dir_;
};

// Runs the console under a decimal-comma LC_NUMERIC where one can be had, so that any number
// printed through the C library's locale would show up as a wrong line.
class AutomationHostConsole : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = std::setlocale(LC_NUMERIC, nullptr);
        decimalComma_ = DecimalCommaLocale::select();
    }
    void TearDown() override { std::setlocale(LC_NUMERIC, saved_.c_str()); }

    Lines run(const std::string& line) {
        Lines out;
        for (const ConsoleLine& l : rig.host.executeConsole(line)) {
            EXPECT_GT(l.id, lastID_) << "console ids only grow";
            lastID_ = l.id;
            out.emplace_back(l.kind, l.text);
        }
        return out;
    }
    // The answer without the echo.
    Lines answer(const std::string& line) {
        Lines out = run(line);
        EXPECT_FALSE(out.empty()) << line;
        if (out.empty()) return out;
        EXPECT_EQ(out.front(), (std::pair(input, line)));
        out.erase(out.begin());
        return out;
    }

    HostRig rig;
    bool decimalComma_ = false;
    std::string saved_;
    std::int64_t lastID_ = 0;
};

TEST(ConsoleText, fixedKeepsTrailingZerosAndAPoint) {
    const char* saved = std::setlocale(LC_NUMERIC, nullptr);
    const std::string restore = saved ? saved : "C";
    DecimalCommaLocale::select();
    EXPECT_EQ(ConsoleText::fixed(120, 2), "120.00");
    EXPECT_EQ(ConsoleText::fixed(3.25, 1), "3.2");  // binary 3.25 is exact: ties to even, as printf
    EXPECT_EQ(ConsoleText::fixed(15.96, 0), "16");
    EXPECT_EQ(ConsoleText::fixed(0.005, 2), "0.01");
    EXPECT_EQ(ConsoleText::fixed(-0.0, 1), "-0.0");
    std::setlocale(LC_NUMERIC, restore.c_str());
}

TEST(ConsoleText, columnsCountUserPerceivedCharacters) {
    EXPECT_EQ(ConsoleText::column("ab", 4), "ab  ");
    // "é" as e + combining acute is one character of three bytes.
    EXPECT_EQ(ConsoleText::column("cafe\u0301", 6), "cafe\u0301  ");
    EXPECT_EQ(ConsoleText::column("\u00e9t\u00e9 \u2192 x", 5), "\u00e9t\u00e9 \u2192");
    EXPECT_EQ(ConsoleText::column(std::string(30, 'x'), 26), std::string(26, 'x'));
    EXPECT_EQ(ConsoleText::column("", 3), "   ");
}

TEST_F(AutomationHostConsole, runsUnderADecimalCommaWhereOneIsAvailable) {
    if (!decimalComma_) GTEST_SKIP() << "no decimal-comma locale on this machine";
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.2f", 1.5);
    EXPECT_STREQ(printed, "1,50") << "the C library now prints a comma; the console must not";
    EXPECT_EQ(answer("status").front().second, "Clock: beat 0.00, 120.00 BPM, master free-running");
}

TEST_F(AutomationHostConsole, blankLinesAnswerNothing) {
    EXPECT_TRUE(run("").empty());
    EXPECT_TRUE(run("  \t ").empty());
}

TEST_F(AutomationHostConsole, helpListsEveryCommandInAColumn) {
    const Lines expected = {
        {info, "Type any KOVA Script statement or expression, or a command:"},
        {result,
         "help [topic]              Lists the console commands, or looks a path up in the reference (help "
         "deck.A.volume)."},
        {result, "list                      Lists the saved automations."},
        {result, "run \"Name\"                Starts a saved automation."},
        {result, "stop [\"Name\" | all]       Stops one running automation, or all of them."},
        {result, "pause [\"Name\"]            Freezes running automations."},
        {result, "resume [\"Name\"]           Resumes paused automations."},
        {result, "status                    Shows running automations, pending events and the master clock."},
        {result, "decks                     Shows the state of every deck."},
        {result, "fx                        Shows the effects in every rack."},
        {result, "trigger <n>               Fires automation trigger n."},
        {result,
         "panic                     Emergency stop: stops every automation and bypasses every effect."},
        {result, "clear                     Clears the console."},
        {result, "version                   Shows the KOVA Script version."},
    };
    EXPECT_EQ(answer("help"), expected);

    const Lines volume = answer("help deck.A.volume");
    ASSERT_FALSE(volume.empty());
    for (const auto& [kind, text] : volume) {
        EXPECT_EQ(kind, result);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }
    EXPECT_EQ(
        answer("help deck.A.wobble"),
        (Lines{{error,
                "No reference entry for 'deck.A.wobble'. Try a path such as deck.A.volume or fx.delay."}}));
}

TEST_F(AutomationHostConsole, statementsRunAtOnce) {
    EXPECT_EQ(answer("print(\"hello\")"), (Lines{{result, "hello"}}));
    EXPECT_EQ(answer("deck.A.volume = -6dB"), (Lines{{result, "OK"}}));
    EXPECT_EQ(rig.engine.value(ParamAddress::deckParam(0, "volume")), Value::gain(-6));
    // A command word followed by "." starts a path: a statement, not the "fx" command.
    EXPECT_EQ(answer("fx.delay.mix = 0.3"), (Lines{{result, "OK"}}));
    EXPECT_EQ(rig.engine.rackStatus(std::nullopt).size(), 1u);
    // A console run that fails shows the runtime's error and ends in the history as failed.
    const Lines failed = answer("deck.A.play()");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].first, error);
    EXPECT_NE(failed[0].second.find("Deck A has no track loaded."), std::string::npos) << failed[0].second;

    const auto recent = rig.host.recentRuns();
    ASSERT_EQ(recent.size(), 4u);
    EXPECT_EQ(recent[0].name, "console");
    EXPECT_EQ(recent[0].origin, "console");
    EXPECT_EQ(recent[3].state.kind(), AutomationState::Kind::failed);
    EXPECT_EQ(rig.host.stats().runtimeErrors, 1);
    EXPECT_TRUE(rig.host.activeRuns().empty());

    const Lines invalid = answer("deck.A.volum = 1");
    ASSERT_FALSE(invalid.empty());
    for (const auto& [kind, text] : invalid) {
        EXPECT_EQ(kind, error);
        EXPECT_EQ(text.back(), ']') << text;
    }
    EXPECT_EQ(rig.host.stats().validationErrors, 1);
}

// Mend: a console line longer than a script may be is refused whole, with the compiler's own
// diagnostic, before it is lexed or copied; below the cap, a long expression pays for every
// operator and read out of the step budget instead of running as one operation.
TEST_F(AutomationHostConsole, aLineOverTheScriptCapIsRefusedWholeAndExpressionsPayPerOperation) {
    const std::string line = "print(\"" + std::string(1 << 20, 'x') + "\")";
    std::vector<ConsoleLine> lines;
    std::size_t heapOperations = 0;
    {
        test::AllocationScope scope;
        lines = rig.host.executeConsole(line);
        heapOperations = scope.count();
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].kind, input);
    EXPECT_EQ(lines[1].kind, error);
    EXPECT_EQ(lines[1].text, "Script larger than 256 KB. [E-LIMIT]");
    EXPECT_LT(heapOperations, 64u) << "the line was worked on, not refused";
    EXPECT_EQ(rig.host.stats().validationErrors, 1);
    EXPECT_TRUE(rig.host.recentRuns().empty());
    // The same for a command word followed by a huge argument.
    EXPECT_EQ(answer("help " + std::string(300'000, 'a')), (Lines{{error, "Script larger than 256 KB. [E-LIMIT]"}}));

    std::string sum = "print(deck.A.volume";
    while (sum.size() < 200'000) sum += "+deck.A.volume";
    EXPECT_EQ(answer(sum + ")"),
              (Lines{{error, "More than 20000 operations without a wait. Add a 'wait' inside the loop or reduce its "
                             "work. [E-BUDGET]"}}));
}

TEST_F(AutomationHostConsole, waitingLinesAreScheduledAndCanBeStopped) {
    EXPECT_EQ(answer("wait 4beats; print(1)"), (Lines{{info, "Automation scheduled (run 1)"}}));
    EXPECT_EQ(rig.host.activeRuns().size(), 1u);
    // The wait reaches the console's capture but never the log.
    for (const AutomationLogLine& l : rig.host.logLines()) EXPECT_NE(l.kind, TraceKind::wait);

    EXPECT_EQ(answer("pause"), (Lines{{result, "Paused"}}));
    EXPECT_EQ(rig.host.activeRuns()[0].state, AutomationState::paused());
    EXPECT_EQ(answer("resume \"nobody\""), (Lines{{result, "Resumed"}}));
    EXPECT_EQ(rig.host.activeRuns()[0].state, AutomationState::paused());
    EXPECT_EQ(answer("resume"), (Lines{{result, "Resumed"}}));
    EXPECT_EQ(rig.host.activeRuns()[0].state, AutomationState::running());

    EXPECT_EQ(answer("stop"), (Lines{{result, "Stopped 1 automation"}}));
    EXPECT_EQ(answer("stop all"), (Lines{{result, "Stopped 0 automations"}}));
    answer("wait 4beats");
    answer("wait 4beats");
    EXPECT_EQ(answer("stop \"console\""), (Lines{{result, "Stopped 2 automations"}}));
}

TEST_F(AutomationHostConsole, triggerAcceptsOneToSixteen) {
    const Lines usage = {{error, "Usage: trigger <1\u202616>"}};
    EXPECT_EQ(answer("trigger 17"), usage);
    EXPECT_EQ(answer("trigger x"), usage);
    EXPECT_EQ(answer("trigger"), usage);
    EXPECT_EQ(answer("trigger 0"), usage);
    EXPECT_EQ(answer("trigger 2.0"), usage);
    EXPECT_EQ(answer("trigger 16"), (Lines{{result, "Trigger 16 fired"}}));
}

TEST_F(AutomationHostConsole, runCompilesSavedScriptsAndShowsSixErrors) {
    EXPECT_EQ(answer("run"), (Lines{{error, "Usage: run \"Name\""}}));
    EXPECT_EQ(answer("run \"\""), (Lines{{error, "Usage: run \"Name\""}}));
    EXPECT_EQ(answer("run \"Intro\""),
              (Lines{{error, "No saved automation named \"Intro\". Type 'list' to see them."}}));
    EXPECT_EQ(answer("list"), (Lines{{info, "No saved automation."}}));

    std::string broken;
    for (int i = 0; i < 7; ++i) broken += "deck.A.volum" + std::to_string(i) + " = 1\n";
    const std::map<std::string, std::string> scripts = {
        {"Intro", automation("Other", "wait 1beat") + automation("Intro", "wait 16beats")},
        {"Broken", automation("Broken", broken)},
        {"Empty", "fn f() {\nprint(1)\n}\n"},
    };
    rig.host.scriptSource = [&](const std::string& name) -> std::optional<std::string> {
        auto it = scripts.find(name);
        return it == scripts.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    rig.host.scriptNames = [] { return std::vector<std::string>{"Intro", "Broken"}; };
    EXPECT_EQ(answer("list"), (Lines{{result, "Intro"}, {result, "Broken"}}));

    EXPECT_EQ(answer("run Intro"), (Lines{{result, "Automation scheduled (run 1)"}}));
    ASSERT_EQ(rig.host.activeRuns().size(), 1u);
    EXPECT_EQ(rig.host.activeRuns()[0].name, "Intro");

    const Lines errors = answer("run \"Broken\"");
    ASSERT_EQ(errors.size(), 6u);
    EXPECT_EQ(errors[0].first, error);
    EXPECT_EQ(errors[0].second.rfind("line 2: ", 0), 0u) << errors[0].second;
    EXPECT_EQ(errors[5].second.rfind("line 7: ", 0), 0u) << errors[5].second;
    EXPECT_EQ(rig.host.stats().validationErrors, 1);

    // The compiler refuses a script without automations itself.
    const Lines empty = answer("run Empty");
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].second.rfind("line 1: The script defines no automation.", 0), 0u) << empty[0].second;
}

TEST_F(AutomationHostConsole, statusShowsTheClockAndEveryRun) {
    EXPECT_EQ(answer("status"), (Lines{{result, "Clock: beat 0.00, 120.00 BPM, master free-running"},
                                       {info, "No automation is running."}}));
    rig.host.scriptSource = [](const std::string&) -> std::optional<std::string> {
        return automation("Build", "wait 16beats");
    };
    answer("run Build");
    answer("wait 2beats");
    answer("pause \"console\"");
    EXPECT_EQ(answer("status"),
              (Lines{{result, "Clock: beat 0.00, 120.00 BPM, master free-running"},
                     {result, "#1 \"Build\" running, beat 0.0 of 16, 1 pending, 0 ramps"},
                     {result, "#2 \"console\" paused, beat 0.1 of 2, 1 pending, 0 ramps"}}));
    answer("resume");
    EXPECT_EQ(answer("on trigger(1) { print(1) }"), (Lines{{info, "Automation scheduled (run 3)"}}));

    rig.load(0, 10, BeatGrid{126, 0, 0});
    ASSERT_EQ(rig.engine.play(0), std::nullopt);
    rig.render(0.5);
    const Lines status = answer("status");
    ASSERT_EQ(status.size(), 4u);
    EXPECT_EQ(status[3].second, "#3 \"console\" running, beat 1.1, 0 pending, 0 ramps")
        << "open-ended: no length";
    EXPECT_EQ(status[0].second.substr(status[0].second.find(", ")), ", 126.00 BPM, master deck A");
}

TEST_F(AutomationHostConsole, decksDescribeEachDeck) {
    rig.load(0, 10, BeatGrid{124, 0, 0}, "Night Drive");
    rig.load(2, 5, std::nullopt, "No Grid");
    ASSERT_EQ(rig.engine.play(0), std::nullopt);
    rig.engine.set(ParamAddress::deckParam(2, "sync"), Value::boolean(true));
    rig.render(0.52);
    EXPECT_EQ(answer("decks"),
              (Lines{{result, "Deck A: playing \"Night Drive\" 0.5 s / 10.0 s, 124.00 BPM, master"},
                     {result, "Deck B: empty"},
                     {result, "Deck C: paused \"No Grid\" 0.0 s / 5.0 s, no tempo, sync"},
                     {result, "Deck D: empty"}}));
}

TEST_F(AutomationHostConsole, fxListsTheRacksThatHoldEffects) {
    EXPECT_EQ(answer("fx"), (Lines{{info, "Every rack is empty."}}));
    rig.engine.set(ParamAddress::fx(EffectKind::echo, 1, "enabled"), Value::boolean(true));
    EXPECT_EQ(answer("fx"), (Lines{{result, "Deck B: echo (on)"}}));
    rig.engine.set(ParamAddress::fx(EffectKind::reverb, 1, "mix"), Value::number(0.5));
    rig.engine.set(ParamAddress::fx(EffectKind::gate, std::nullopt, "enabled"), Value::boolean(false));
    EXPECT_EQ(answer("fx"), (Lines{{result, "Deck B: echo (on) \u2192 reverb"}, {result, "Master: gate"}}));
    EXPECT_EQ(answer("panic"), (Lines{{result, "Emergency stop: automations stopped, effects bypassed"}}));
    EXPECT_EQ(answer("fx"), (Lines{{result, "Deck B: echo \u2192 reverb"}, {result, "Master: gate"}}));
}

// Mend: what the engine refuses a console line is that line's answer, as an error with the
// refusal's text, never "OK"; the run goes on, and its own log (not the host's) holds the
// refusal. A line whose every write is taken still answers "OK".
TEST_F(AutomationHostConsole, refusalsAnswerTheLineThatAskedAsErrors) {
    // A full master rack refuses a ninth effect.
    for (std::size_t i = 0; i < 8; ++i)
        ASSERT_EQ(rig.engine.set(ParamAddress::fx(allEffectKinds[i], std::nullopt, "enabled"), Value::boolean(false)),
                  std::nullopt);
    const std::string ninth(toString(allEffectKinds[8]));
    const std::string noTempo = "deck.A.bpm: Deck A has no analysed tempo, so its BPM cannot be set.";
    const struct {
        std::string line;
        Lines answer;
    } cases[] = {
        {"deck.A.bpm = 128", {{error, noTempo}}},
        {"deck.A.volume = -6dB; deck.A.bpm = 128", {{error, noTempo}}},
        {"print(1); deck.A.bpm = 128; print(2)", {{result, "1"}, {error, noTempo}, {result, "2"}}},
        {"fx." + ninth + ".mix = 0.5", {{error, "fx." + ninth + ".mix: The rack is full (8 effects)."}}},
        {"deck.A.setHotcue(3)", {{error, "deck.A.setHotcue: Deck A has no track loaded."}}},
        {"var n = 9; deck.A.clearHotcue(n)", {{error, "deck.A.clearHotcue: No such hot cue."}}},
        {"deck.A.clearHotcue(3)", {{result, "OK"}}},  // an empty deck has no cue 3: as asked
        {"deck.A.volume = -6dB", {{result, "OK"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(c.line), c.answer) << c.line;

    // Each refusal is a warning of the console run that asked, none the host's own.
    std::vector<std::pair<std::int64_t, std::string>> refusals;
    for (const AutomationLogLine& l : rig.host.logLines()) {
        if (l.kind != TraceKind::warning) continue;
        EXPECT_NE(l.runID, 0) << l.text;
        EXPECT_EQ(l.automation, "console") << l.text;
        refusals.emplace_back(l.runID, l.text);
    }
    ASSERT_EQ(refusals.size(), 6u);
    EXPECT_EQ(refusals[0], std::pair(std::int64_t(1), noTempo));
    EXPECT_EQ(refusals[1].first, 2);
    EXPECT_EQ(rig.host.stats().runtimeErrors, 0) << "a refusal does not stop the run";

    // A scheduled run's refusal goes to its own log under its name.
    const auto compiled = ScriptCompiler::compile(automation("Tempo", "deck.B.bpm = 126"), Capabilities::full());
    ASSERT_TRUE(compiled.program);
    const auto run = rig.host.start(compiled.program, std::nullopt, "editor");
    ASSERT_TRUE(run);
    rig.render(0.05);
    std::vector<std::pair<std::string, std::string>> ofRun;
    for (const AutomationLogLine& l : rig.host.logLines())
        if (l.runID == *run && l.kind == TraceKind::warning) ofRun.emplace_back(l.automation, l.text);
    EXPECT_EQ(ofRun, (std::vector<std::pair<std::string, std::string>>{
                         {"Tempo", "deck.B.bpm: Deck B has no analysed tempo, so its BPM cannot be set."}}));
}

// Mend: an action whose outcome is decided on another thread answers its console line when the
// outcome comes: the line shows the pending text, then the same line (same id) takes the
// outcome, never "OK" first; an outcome known before the console answered is the answer itself.
TEST_F(AutomationHostConsole, deferredOutcomesAnswerTheLineThatAskedWhenTheyCome) {
    std::vector<ConsoleLine> updates;
    rig.host.onConsoleUpdate = [&](const ConsoleLine& line) { updates.push_back(line); };
    // A stand-in for the session: each load opens an outcome; "now ..." titles settle at once,
    // on the advancing thread, the others are settled below as another thread would.
    std::vector<std::int64_t> open;
    rig.engine.setLoadHandler([&](int deck, std::optional<std::string> title) -> std::optional<std::string> {
        const std::int64_t id = rig.host.openDeferred("Loading \"" + *title + "\" on deck " +
                                                      std::string(deckLetter(deck)) + "\u2026");
        if (title == "now found") rig.host.settleDeferred(id, false, "Loaded \"Found\" on deck A");
        else if (title == "now missing") rig.host.settleDeferred(id, true, "No library track matches \"now missing\".");
        else open.push_back(id);
        return std::nullopt;
    });

    EXPECT_EQ(answer("deck.A.load(\"now found\")"), (Lines{{result, "Loaded \"Found\" on deck A"}}));
    EXPECT_EQ(answer("deck.A.load(\"now missing\")"),
              (Lines{{error, "No library track matches \"now missing\"."}}));
    EXPECT_TRUE(updates.empty());

    const std::vector<ConsoleLine> asked = rig.host.executeConsole("deck.A.load(\"zzz nothing\"); deck.B.load(\"Wanted\")");
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[1], (ConsoleLine{asked[1].id, info, "Loading \"zzz nothing\" on deck A\u2026"}));
    EXPECT_EQ(asked[2], (ConsoleLine{asked[2].id, info, "Loading \"Wanted\" on deck B\u2026"}));
    ASSERT_EQ(open.size(), 2u);
    rig.host.settleDeferred(open[1], false, "Loaded \"Wanted\" on deck B");
    rig.host.settleDeferred(open[0], true, "No library track matches \"zzz nothing\".");
    rig.host.settleDeferred(open[0], false, "twice");  // settled already: nothing
    rig.host.settleDeferred(987654, false, "unknown");
    EXPECT_EQ(updates, (std::vector<ConsoleLine>{{asked[2].id, result, "Loaded \"Wanted\" on deck B"},
                                                 {asked[1].id, error, "No library track matches \"zzz nothing\"."}}));

    // Refusals are warnings in the log of the run that asked; done outcomes are not.
    const std::vector<AutomationLogLine> log = rig.host.logLines();
    std::vector<std::pair<std::int64_t, std::string>> warnings;
    for (const AutomationLogLine& l : log)
        if (l.kind == TraceKind::warning) warnings.emplace_back(l.runID, l.text);
    EXPECT_EQ(warnings, (std::vector<std::pair<std::int64_t, std::string>>{
                            {2, "No library track matches \"now missing\"."},
                            {3, "No library track matches \"zzz nothing\"."}}));

    // Outside a console line no line waits: the outcome goes to the log alone.
    const auto compiled = ScriptCompiler::compile(automation("Loader", "deck.C.load(\"later\")"), Capabilities::full());
    const auto run = rig.host.start(compiled.program, std::nullopt, "editor");
    rig.render(0.05);
    ASSERT_EQ(open.size(), 3u);
    rig.host.settleDeferred(open[2], true, "The audio file is missing: /gone.wav");
    EXPECT_EQ(updates.size(), 2u);
    EXPECT_EQ(rig.host.logLines().back().runID, *run);
    EXPECT_EQ(rig.host.logLines().back().automation, "Loader");
    EXPECT_EQ(rig.host.logLines().back().text, "The audio file is missing: /gone.wav");
}

TEST_F(AutomationHostConsole, versionAndClear) {
    EXPECT_EQ(answer("version"), (Lines{{result, "KOVA Script 1.0"}}));
    EXPECT_EQ(answer("clear"), Lines{});
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

TEST(ConsoleLineKind, rawValuesAreExactlyTheFourWords) {
    for (ConsoleLineKind kind :
         {ConsoleLineKind::input, ConsoleLineKind::result, ConsoleLineKind::info, ConsoleLineKind::error}) {
        EXPECT_EQ(consoleLineKindFromString(toString(kind)), kind);
    }
    EXPECT_EQ(toString(ConsoleLineKind::result), "result");
    for (const char* text : {"Input", "results", "", " info", "warning"}) {
        EXPECT_EQ(consoleLineKindFromString(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace kova
