/*
 * Checks the path a script's text takes to the screen: it is coloured into runs, completed into a
 * whole automation when it is only a snippet, evaluated into errors or a simulation, kept in a
 * cache by its text, and shown in summary and diagnostics widgets. Most cases call plain functions
 * and compare exact strings. The cache case also needs a model to lend its background pool and an
 * event loop to bring the result back. The current appearance is state shared by the process: the
 * colouring case reads it through the palette, and the view case switches it and leaves it dark.
 */
#include "design/DesignTokens.h"
#include "design/ScriptHighlighter.h"
#include "design/ScriptOutcome.h"
#include "design/ScriptOutcomeViews.h"
#include "design/ScriptRunCache.h"

#include "AppModelTestSupport.h"
#include "support/GrabPng.h"
#include "support/HangLimit.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace kova {
namespace {

// Puts the runs together in order, so comparing the result with the input shows any text lost,
// repeated or moved.
QString joined(const std::vector<HighlightedRun>& runs) {
    QString all;
    for (const auto& run : runs) all += run.text;
    return all;
}

TEST(ScriptHighlighter, everyUnitOnceWithTheClassColours) {
    EXPECT_TRUE(ScriptHighlighter::attributed("", 12).empty());
    // The emoji takes two UTF-16 units in a QString and the accented letter takes one, but two
    // bytes in UTF-8; spans counted in bytes or code points would cut the runs after them in the
    // wrong place.
    const QString text = QStringLiteral("deck.A.volume -> -3dB // \u00e9\U0001F3B5 fade\n");
    const auto runs = ScriptHighlighter::attributed(text, 12);
    EXPECT_EQ(joined(runs), text);
    // Without this flag the loop would also pass when no run starts with the comment marks.
    bool sawComment = false;
    for (const auto& run : runs) {
        EXPECT_EQ(run.format.font().family(), QStringLiteral("DejaVu Sans Mono"));
        if (run.text.startsWith("//")) {
            sawComment = true;
            EXPECT_TRUE(run.format.font().italic());
            EXPECT_EQ(run.format.foreground().color(), KOVA::Palette::textTertiary.current());
        }
    }
    EXPECT_TRUE(sawComment);
    // Text the lexer gives no spans for comes back whole in the main colour.
    const auto blank = ScriptHighlighter::attributed("   \n  ", 11);
    ASSERT_EQ(blank.size(), 1u);
    EXPECT_EQ(blank[0].format.foreground().color(), KOVA::Palette::textPrimary.current());
}

TEST(ScriptFormatting, beatsAndTraceLines) {
    // Whole numbers print without decimals, others with exactly two, so 2.5 gains a zero and a
    // third is rounded to 0.33.
    EXPECT_EQ(formatBeats(0), "0");
    EXPECT_EQ(formatBeats(16), "16");
    EXPECT_EQ(formatBeats(2.5), "2.50");
    EXPECT_EQ(formatBeats(1.0 / 3.0), "0.33");
    // The beat is right-aligned in seven columns and two spaces follow; the kind then fills
    // exactly eight, padded or cut, before one more space. So "write" gets three spaces of padding
    // and "breakpoint" loses its last two letters.
    EXPECT_EQ(traceLine(TraceEvent(4, TraceKind::write, "deck.A.volume = 0.5", 2)),
              "   4.00  write    deck.A.volume = 0.5");
    EXPECT_EQ(traceLine(TraceEvent(128.25, TraceKind::breakpoint, "x", 2)), " 128.25  breakpoi x");
    EXPECT_EQ(traceLine(TraceEvent(0, TraceKind::start, "go", 1)), "   0.00  start    go");
}

TEST(ScriptOutcome, completionWrapsSnippetsOnly) {
    EXPECT_EQ(ScriptOutcome::complete("  automation \"A\" {\n}"), "  automation \"A\" {\n}\n");
    EXPECT_EQ(ScriptOutcome::complete("automation \"A\" {\n}\n"), "automation \"A\" {\n}\n");
    // The word inside a comment does not make the text a whole script, nor does a longer name that
    // begins with it, as in the next case.
    EXPECT_EQ(ScriptOutcome::complete("// automation here\nwait 1 beat"),
              "automation \"Example\" {\n    // automation here\n    wait 1 beat\n}\n");
    EXPECT_EQ(ScriptOutcome::complete("automations = 1"), "automation \"Example\" {\n    automations = 1\n}\n");
    // Blank lines at either end are dropped, while the one between the calls stays and gets no
    // indentation.
    EXPECT_EQ(ScriptOutcome::complete("\n\na()\n\nb()\n\n"), "automation \"Example\" {\n    a()\n\n    b()\n}\n");
    EXPECT_EQ(ScriptOutcome::complete("\n\n"), "automation \"Example\" {\n\n}\n");
}

TEST(ScriptOutcome, diagnosticsAreMovedBackOntoTheSnippet) {
    const ScriptOutcome bad = ScriptOutcome::evaluate("\n\nwait 1beat\ndeck.Q.volume = -3dB\n", true);
    EXPECT_TRUE(bad.wrapped);
    ASSERT_FALSE(bad.errors.empty());
    EXPECT_EQ(bad.errors.front().location.line, 2);  // counted from the first non-blank line
    EXPECT_GE(bad.errors.front().location.column, 1);
    EXPECT_FALSE(bad.simulation.has_value());  // no simulation of a script with errors

    const ScriptOutcome good = ScriptOutcome::evaluate("automation \"A\" {\n  deck.A.volume = -3dB\n}\n", true);
    EXPECT_FALSE(good.wrapped);
    EXPECT_TRUE(good.errors.empty());
    ASSERT_TRUE(good.simulation.has_value());
    EXPECT_FALSE(ScriptOutcome::evaluate("automation \"A\" {\n  deck.A.volume = -3dB\n}\n", false).simulation);
}

TEST(ScriptRunCache, twoRunsOfOneTextEvaluateOnce) {
    test::TempDir dir;
    AppModel model(test::testOptions(dir / "data"), test::testServices());
    // Declared after the model because its pool function holds a reference to it: the cache is
    // destroyed first, even with the last evaluation perhaps still under way.
    ScriptRunCache cache;
    cache.usePool(&model, [&model](QObject* guard, auto work, auto apply) {
        return model.runInBackground(guard, std::move(work), std::move(apply));
    });
    QSignalSpy spy(&cache, &ScriptRunCache::changed);
    const std::string text = "deck.A.volume = -6dB";
    EXPECT_EQ(cache.outcome(text), nullptr);
    cache.run(text, true);
    // Joins the evaluation already under way for the same text, so the count stays at one and this
    // call's false is ignored.
    cache.run(text, false);
    EXPECT_EQ(cache.evaluationsStarted(), 1);
    EXPECT_TRUE(cache.isRunning(text));
    // The wait keeps processing events, which lets a result delivered through the event loop
    // arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache.outcome(text) != nullptr; }, test::hangLimitMs()));
    EXPECT_FALSE(cache.isRunning(text));
    EXPECT_TRUE(cache.outcome(text)->simulation.has_value());  // the first caller's flag counts
    EXPECT_EQ(spy.count(), 2);                                  // entered running, then stored
    cache.run(text, true);  // a re-run evaluates again while the old outcome stays visible
    EXPECT_NE(cache.outcome(text), nullptr);
    EXPECT_EQ(cache.evaluationsStarted(), 2);
}

TEST(ScriptOutcomeViews, summaryAndDiagnosticsShowTheirFigures) {
    const ScriptOutcome longRun =
        ScriptOutcome::evaluate("every 1beat for 400beats {\n  deck.A.volume = -3dB\n  print(1)\n}", true);
    // The message is built only when the assertion fails, so front() is not called on an empty
    // list.
    ASSERT_TRUE(longRun.errors.empty()) << longRun.errors.front().description();
    ASSERT_TRUE(longRun.simulation.has_value());
    const SimulationResult& sim = *longRun.simulation;
    EXPECT_TRUE(sim.timedOut);
    EXPECT_EQ(SimulationSummaryView::statusTitle(sim), QStringLiteral("Still running"));
    EXPECT_STREQ(SimulationSummaryView::statusSymbol(sim), "clock.badge.exclamationmark");
    // More than twelve lines are needed for the "more" label to appear, and the unsigned
    // subtraction below relies on it too.
    ASSERT_GT(sim.trace.size(), 12u);
    // With a limit of 12 the rows are numbered 0 to 11, so row 12 must be missing.
    SimulationSummaryView summary(sim, 12, 1.0);
    EXPECT_NE(summary.findChild<QLabel*>("trace-line-11"), nullptr);
    EXPECT_EQ(summary.findChild<QLabel*>("trace-line-12"), nullptr);
    ASSERT_NE(summary.findChild<QLabel*>("trace-more"), nullptr);
    EXPECT_EQ(summary.findChild<QLabel*>("trace-more")->text(),
              QStringLiteral("\u2026 %1 more trace lines").arg(sim.trace.size() - 12));
    EXPECT_NE(summary.findChild<QLabel*>("simulation-note"), nullptr);
    SimulationSummaryView hidden(sim, 0, 1.0);
    EXPECT_EQ(hidden.findChild<QLabel*>("trace-line-0"), nullptr);

    Diagnostic note(DiagnosticSeverity::note, "", "Consider a ramp.", {3, 1});
    DiagnosticsListView list({Diagnostic(DiagnosticSeverity::error, "E-SYNTAX", "Expected '}'.", {2, 5}), note}, 1.0);
    EXPECT_EQ(list.findChild<QLabel*>("diagnostic-message-1")->text(), QStringLiteral("Consider a ramp. []"));
    EXPECT_EQ(list.findChild<QLabel*>("diagnostic-symbol-0")->accessibleName(), QStringLiteral("Error"));
    EXPECT_EQ(list.findChild<QLabel*>("diagnostic-symbol-1")->accessibleName(), QStringLiteral("Warning"));

    // Built in one appearance, shown in the other: the texts take the new colours.
    KOVA::setCurrentAppearance(Appearance::light);
    DiagnosticsListView switched({note}, 1.0);
    auto* message = switched.findChild<QLabel*>("diagnostic-message-0");
    const QColor lightText = message->palette().color(QPalette::WindowText);
    KOVA::setCurrentAppearance(Appearance::dark);
    // No events are processed since the switch, so the label must have its new colour by the time
    // setCurrentAppearance returns.
    EXPECT_NE(message->palette().color(QPalette::WindowText), lightText);

    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        KOVA::setCurrentAppearance(appearance);
        QWidget board;
        board.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&board);
        // Adding a view to the layout makes the board its parent, which deletes it at the end of
        // each pass.
        column->addWidget(new SimulationSummaryView(sim, 6, 1.0));
        column->addWidget(new DiagnosticsListView(ScriptOutcome::evaluate("wait 1beat\ndeck.Q.volume = -3dB\nfoo(", false).errors, 1.0));
        board.resize(560, board.sizeHint().height());
        EXPECT_FALSE(test::grabPng(board, appearance == Appearance::light ? "outcome-light" : "outcome-dark").empty());
    }
    KOVA::setCurrentAppearance(Appearance::dark);
}

}  // namespace
}  // namespace kova
