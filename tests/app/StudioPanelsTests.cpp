/*
 * Checks the simulator, problems and debugger panels, together with the trace list they use,
 * against a real studio and against hand-built states. The panel tests open a document or pass a
 * text, start work through the studio or a button, settle, and then read the widgets by object
 * name. Clicks on rows go one step further: the caret moves only after the test's timers are
 * advanced. The plain tests need no studio and call the panels' static text functions or a table
 * directly.
 */
#include <QAbstractItemModelTester>
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>

#include "AutomationStudioTestSupport.h"
#include "design/EmptyState.h"
#include "features/automation/StudioControls.h"
#include "features/automation/panels/DebuggerPanel.h"
#include "features/automation/panels/PanelParts.h"
#include "features/automation/panels/ProblemsPanel.h"
#include "support/GrabPng.h"
#include "design/DesignTokens.h"
#include "features/automation/panels/SimulationTimeline.h"
#include "features/automation/panels/SimulatorPanel.h"
#include "features/automation/panels/TraceTable.h"
#include "app/support/SettleTasks.h"

namespace kova::test {
namespace {

using namespace std::chrono_literals;

// A studio panel shown in a window of its own over the fixture's real studio.
struct PanelFixture : StudioFixture {
    // Owns the shown panel through Qt's parent and child relation.
    std::unique_ptr<QWidget> window;

    // Builds a new window around a panel made from the fixture's model and studio. The margins are
    // zero so that the panel gets the whole requested size, and events are processed so that it is
    // laid out on return. A second call destroys the earlier window, and with it the panel an
    // earlier call returned.
    template <typename Panel>
    Panel* show(QSize size = {1000, 420}) {
        window = std::make_unique<QWidget>();
        window->resize(size);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* panel = new Panel(*model, *studio, window.get());
        layout->addWidget(panel);
        window->show();
        QApplication::processEvents();
        return panel;
    }
    void TearDown() override {
        // The panel was given references to the model and the studio, so it goes before the base
        // fixture takes those down.
        window.reset();
        StudioFixture::TearDown();
    }
    // Finds a child by both type and object name, so a wrong T is reported as missing too. It uses
    // EXPECT because an ASSERT cannot leave a function that returns a value; the caller then gets
    // null.
    template <typename T = QWidget>
    T* get(const char* name) const {
        T* found = window->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Visibility is judged relative to the window, so a child of a hidden section counts as
    // hidden. A name that no widget carries also counts as not shown.
    bool shown(const char* name) const {
        QWidget* found = window->findChild<QWidget*>(name);
        return found && found->isVisibleTo(window.get());
    }
    // Clicks the middle of a list row.
    static void clickRow(QListView& list, int row) {
        // The rectangle is in viewport coordinates, which is why the click goes to the viewport
        // and not to the list itself.
        const QRect rect = list.visualRect(list.model()->index(row, 0));
        ASSERT_TRUE(rect.isValid());
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rect.center());
    }
    QPlainTextEdit& textOf(const QUuid& id) { return *studio->editor(document(id), *model).textView(); }
};

using SimulatorPanelTests = PanelFixture;

// Goes through neither, message only, run only and both, in that order. Each step builds on the
// one before: the good run has to clear the first message, and the last failure has to leave the
// good run in place.
TEST_F(SimulatorPanelTests, followsTheFourCombinationsOfRunAndMessage) {
    show<SimulatorPanel>();
    EXPECT_TRUE(shown("automation-simulator-empty"));
    EXPECT_FALSE(shown("automation-simulator-message"));
    EXPECT_FALSE(shown("automation-simulator-content"));
    EXPECT_FALSE(shown("automation-simulator-state"));

    studio->simulate("// nothing here\n", "Bad", std::nullopt, std::nullopt);
    // Read before settle(), while the simulation may still be under way.
    EXPECT_TRUE(get<StudioIconButton>("automation-simulator-run")->isEnabled()) << "never disabled while busy";
    settle();
    EXPECT_TRUE(shown("automation-simulator-message"));
    EXPECT_FALSE(shown("automation-simulator-empty")) << "the message row stands alone";
    EXPECT_FALSE(shown("automation-simulator-content"));

    studio->simulate(script("Once", "    wait 1beats"), "Good", std::nullopt, std::nullopt);
    settle();
    EXPECT_FALSE(shown("automation-simulator-message"));
    EXPECT_TRUE(shown("automation-simulator-content"));
    EXPECT_TRUE(shown("automation-simulator-state"));
    EXPECT_EQ(get<StatChip>("automation-simulator-stat-0")->value(), "1 beats") << "always plural";
    EXPECT_EQ(get<StudioLabel>("automation-simulator-state")->text(), "Finished");

    studio->simulate("// broken again\n", "Bad", std::nullopt, std::nullopt);
    settle();
    EXPECT_TRUE(shown("automation-simulator-message"));
    EXPECT_TRUE(shown("automation-simulator-content")) << "the earlier run stays under the message";
}

// The note's text is first checked on runs put together by hand, then in the panel after real runs
// that time out and fail.
TEST_F(SimulatorPanelTests, notesForFailedAndTimedOutRuns) {
    SimulationRun failed;
    failed.result.state = AutomationState::failed(ScriptRuntimeError("E-RANGE", "Not a whole number.", SourceLocation{3, 5}));
    const auto note = SimulatorPanel::note(failed);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text, "Not a whole number. (line 3)");
    EXPECT_EQ(note->toolTip.toStdString(), failed.result.error()->description());
    EXPECT_EQ(note->color.dark, KOVA::Palette::danger.dark);
    // Without a location the note is the bare message, with no line in brackets.
    failed.result.state = AutomationState::failed(ScriptRuntimeError("E-RANGE", "Bad.", std::nullopt));
    EXPECT_EQ(SimulatorPanel::note(failed)->text, "Bad.");

    SimulationRun finished;
    EXPECT_EQ(SimulatorPanel::note(finished), std::nullopt);

    show<SimulatorPanel>();
    // The wait of 1000 beats is longer than the 256 beats the simulation runs for, so the run ends
    // as timed out and not as finished.
    studio->simulate(script("Forever", "    wait 1000beats"), "Long", std::nullopt, std::nullopt);
    settle();
    EXPECT_EQ(get<PanelText>("automation-simulator-note")->text(), "still running after 256 beats");
    EXPECT_EQ(get<StudioLabel>("automation-simulator-state")->text(), "Timed out");

    studio->simulate(script("Broken", "    var n = 2.5\n    repeat n {\n        print(1)\n    }"), "Broken",
                     std::nullopt, std::nullopt);
    settle();
    EXPECT_EQ(get<StudioLabel>("automation-simulator-state")->text(), "Failed");
    PanelText* shownNote = get<PanelText>("automation-simulator-note");
    EXPECT_TRUE(shownNote->text().endsWith("(line 3)")) << shownNote->text().toStdString();
    EXPECT_FALSE(shownNote->toolTip().isEmpty());
}

TEST_F(SimulatorPanelTests, theStaleNoticeFollowsTheDocumentTextAndTraceClicksSelectLines) {
    const std::string source = script("Steps", "    deck.A.volume = -6dB\n    wait 2beats\n    print(\"done\")");
    const QUuid id = open("Steps", source);
    QPlainTextEdit& text = textOf(id);
    show<SimulatorPanel>();
    // Simulating the active document ties the run to that document's text, which is what the stale
    // notice compares with. The loose simulation at the end of the test has no such tie.
    studio->simulateActive(*model);
    settle();
    EXPECT_FALSE(shown("automation-simulator-stale"));

    text.moveCursor(QTextCursor::End);
    text.insertPlainText("// edit\n");
    QApplication::processEvents();
    ASSERT_NE(document(id).source, source);
    EXPECT_TRUE(shown("automation-simulator-stale"));
    // Undo brings the very same text back, so the notice has to follow a comparison of texts; a
    // flag set by the first edit would stay on.
    text.undo();
    QApplication::processEvents();
    ASSERT_EQ(document(id).source, source);
    EXPECT_FALSE(shown("automation-simulator-stale")) << "gone once the text is back";

    TraceTable* table = get<TraceTable>("automation-simulator-trace");
    // In this mode a broken model rule is logged as a warning and the test goes on.
    QAbstractItemModelTester tester(&table->model(), QAbstractItemModelTester::FailureReportingMode::Warning);
    const std::vector<TraceRow>& trace = table->model().trace();
    ASSERT_GE(trace.size(), 3u);
    int withLine = -1, without = -1;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].line >= 1 && withLine < 0 && trace[i].line != 1) withLine = static_cast<int>(i);
        if (trace[i].line < 1 && without < 0) without = static_cast<int>(i);
    }
    ASSERT_GE(withLine, 0);
    const QModelIndex row = table->model().index(withLine);
    EXPECT_EQ(row.data(Qt::AccessibleTextRole).toString(),
              TraceModel::accessibleText(trace[static_cast<std::size_t>(withLine)]));
    // The studio leaves the editor first, so that the click has to bring it back as well as select
    // the line.
    studio->setMode(StudioMode::presets);
    clickRow(table->view(), withLine);
    EXPECT_EQ(studio->mode(), StudioMode::editor);
    // The selection is put off until the timers run, and advancing by zero is enough to let it
    // happen.
    timers->advance(0ms);
    // Qt counts text blocks from 0 and the trace counts lines from 1.
    EXPECT_EQ(text.textCursor().blockNumber() + 1, trace[static_cast<std::size_t>(withLine)].line);
    EXPECT_TRUE(text.textCursor().hasSelection());
    // A row without a line has nowhere to jump to and is disabled. The check depends on the trace
    // having such a row.
    if (without >= 0) {
        EXPECT_FALSE(table->model().flags(table->model().index(without)) & Qt::ItemIsEnabled);
    }

    // A simulation of a loose text never shows the notice.
    studio->simulate(source + "// other\n", "Loose", std::nullopt, std::nullopt);
    settle();
    EXPECT_FALSE(shown("automation-simulator-stale"));
}

TEST(TraceTableModel, cellsAccessibleTextsAndInPlaceUpdates) {
    // Zero and negative lines both mean that there is no line, and show as a dash.
    EXPECT_EQ(TraceModel::lineText(0), "\u2013");
    EXPECT_EQ(TraceModel::lineText(-3), "\u2013");
    EXPECT_EQ(TraceModel::lineText(12), "12");
    EXPECT_EQ(TraceModel::accessibleText(TraceRow(TraceEvent(4, TraceKind::rampEnd, "deck.A.volume", 3))),
              "Beat 4.00, rampEnd: deck.A.volume, line 3");
    EXPECT_EQ(TraceModel::accessibleText(TraceRow(TraceEvent(0.125, TraceKind::start, "start", 0))), "Beat 0.12, start: start");

    TraceModel model;
    // Fatal ends the process at the first broken model rule, so each update below is checked for
    // well-formed signals as well as for its result.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::vector<TraceEvent> trace = {TraceEvent(0, TraceKind::start, "a", 1), TraceEvent(1, TraceKind::print, "b", 2)};
    model.setTrace(trace);
    // The spies are made after the first trace is set, so they count only the updates that follow.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    trace.push_back(TraceEvent(2, TraceKind::finish, "c", 0));
    model.setTrace(trace);
    ASSERT_EQ(inserted.count(), 1);
    // The second argument of rowsInserted is the first new row: two rows were there, so the third
    // has index 2.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 2) << "a growing trace inserts only its new rows";
    EXPECT_EQ(removed.count(), 0);
    // A changed entry in the middle is replaced from its own row on: one removal starting at row
    // 1, then an insertion. Row 0 stays untouched.
    trace[1].text = "changed";
    model.setTrace(trace);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(1).toInt(), 1);
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.index(1).data().toString(), "changed");
    model.setTrace(trace);
    // The total is made of two insertions, one for the growth and one for the change, and one
    // removal. Setting an equal trace must not add to it.
    EXPECT_EQ(inserted.count() + removed.count(), 3) << "the same trace changes nothing";
    // A reset would make an attached view drop its selection and its place, so none of the updates
    // may use one.
    EXPECT_EQ(reset.count(), 0);
}

// A long trace entry is read whole: its event wraps in its column and its row grows, in the
// debugger's own scrolling list and in the simulator's table that is as tall as its rows; a short
// entry keeps a row of one line, and the picture check finds nothing cut.
TEST(TraceTableLayout, aLongEventWrapsInItsRowAndNothingIsShortened) {
    const std::string longText =
        "deck.A.volume ramps from -12 dB to -6 dB over 8 beats while the filter opens and the crossfader "
        "eases towards deck B, with the echo feedback following the same curve until the drop";
    const std::vector<TraceEvent> trace = {TraceEvent(0, TraceKind::start, "start \"drop\" at 128 BPM", 0),
                                           TraceEvent(1, TraceKind::print, longText, 3),
                                           TraceEvent(2, TraceKind::print, "Zo\u00eb & The Night Owls: " + longText, 4),
                                           TraceEvent(3, TraceKind::finish, "finish", 0)};
    // The same trace runs through both kinds of table, since each gets its height in its own way:
    // one fills the window and scrolls, the other grows with its rows.
    for (const bool sized : {false, true}) {
        SCOPED_TRACE(sized ? "sized to its rows" : "scrolling by itself");
        QWidget window;
        window.resize(620, 400);
        auto* column = new QVBoxLayout(&window);
        auto* table = new TraceTable(sized, &window);
        column->addWidget(table);
        // The stretch takes up the height left over, so the layout does not pull the table beyond
        // the height of its rows.
        if (sized) column->addStretch(1);
        table->setTrace(trace);
        window.show();
        QApplication::processEvents();
        QListView& view = table->view();
        const auto rowHeight = [&](int row) { return view.visualRect(table->model().index(row)).height(); };
        EXPECT_EQ(rowHeight(0), table->rowHeight());
        // The bound is two single rows less 4 pixels, so with rows of 24 pixels a wrapped one
        // needs at least 44.
        EXPECT_GE(rowHeight(1), 2 * table->rowHeight() - 4) << "the long event takes more than one line";
        EXPECT_GE(rowHeight(2), 2 * table->rowHeight() - 4);
        EXPECT_EQ(rowHeight(3), table->rowHeight());
        if (sized) {
            int rows = 0;
            for (int row = 0; row < 4; ++row) rows += rowHeight(row);
            // The fixed height has to be exactly the header, the four measured rows and 4 more
            // pixels; with less, the last row would be cut or the table would have to scroll.
            EXPECT_EQ(table->height(), TraceTable::headerHeight + rows + 4);
            const int wide = table->height();
            window.resize(480, 400);
            QApplication::processEvents();
            EXPECT_GT(table->height(), wide) << "a narrower table is taller";
        }
        for (const std::string& fault : elisionFaults(window)) ADD_FAILURE() << fault;
        grabPng(window, sized ? "trace-sized" : "trace-scrolling");
        // Wider, the long event wraps anew into fewer lines.
        const int narrow = rowHeight(1);
        window.resize(1400, 400);
        QApplication::processEvents();
        EXPECT_LT(rowHeight(1), narrow);
    }
}

using ProblemsPanelTests = PanelFixture;

// Follows the panel from no document through validating to a list and back to no problems, with a
// click on a row in between.
TEST_F(ProblemsPanelTests, validatingNoProblemsAndAListWhoseRowsJump) {
    ProblemsPanel* panel = show<ProblemsPanel>();
    EXPECT_EQ(panel->shown(), ProblemsPanel::Shown::noProblems) << "no document";

    const std::string source = script("Warn", "    deck.A.volume = -6dB\n    max(1, 2)");
    const QUuid id = open("Warn", source);
    QApplication::processEvents();
    // Opening a document is not enough for a verdict: until a result for its text is in, the panel
    // says validating and not that there are no problems.
    EXPECT_EQ(panel->shown(), ProblemsPanel::Shown::validating);
    // The callback writes to this local, so the validation has to finish in settle() before the
    // test returns.
    bool validated = false;
    studio->validate(id, source, [&](const CompileResult&) { validated = true; });
    settle();
    ASSERT_TRUE(validated);
    ASSERT_EQ(panel->shown(), ProblemsPanel::Shown::list);
    QAbstractItemModelTester tester(&panel->problems(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_GE(panel->problems().rowCount(), 1);
    // This refers to an entry inside the model, so it may be used only until the next validation
    // replaces the diagnostics.
    const Diagnostic& first = panel->problems().diagnostics().front();
    EXPECT_EQ(first.severity, DiagnosticSeverity::warning);
    EXPECT_EQ(ProblemsModel::locationText(first.location),
              QString::number(first.location.line) + ":" + QString::number(first.location.column));
    EXPECT_EQ(ProblemsModel::locationText(SourceLocation{3, 7}), "3:7");
    EXPECT_EQ(panel->problems().index(0).data(Qt::AccessibleTextRole).toString().toStdString(),
              "Warning, line " + std::to_string(first.location.line) + ", column " +
                  std::to_string(first.location.column) + ": " + first.message);

    QPlainTextEdit& text = textOf(id);
    studio->setMode(StudioMode::presets);
    clickRow(panel->list(), 0);
    EXPECT_EQ(studio->mode(), StudioMode::editor);
    timers->advance(0ms);
    EXPECT_EQ(text.textCursor().blockNumber() + 1, first.location.line);
    // Both the block and the position within it count from 0, while a diagnostic's line and column
    // count from 1.
    EXPECT_EQ(text.textCursor().positionInBlock() + 1, first.location.column);

    // While a newer text is checked the finished diagnostics stay; a clean text empties the list.
    const std::string clean = script("Warn", "    deck.A.volume = -6dB");
    // The text to check is passed in by itself, so the document can get a clean result without its
    // editor being touched.
    studio->validate(id, clean, [](const CompileResult&) {});
    settle();
    EXPECT_EQ(panel->shown(), ProblemsPanel::Shown::noProblems);
}

// In a narrow panel a long message wraps onto more lines of its row rather than being cut short.
TEST_F(ProblemsPanelTests, aLongMessageWrapsInANarrowPanel) {
    const std::string source = "automation \"E\" {\n    deck.A.volume = -6dB\n    deck.A.nothing = 1\n}\n";
    const QUuid id = open("E", source);
    ProblemsPanel* panel = show<ProblemsPanel>(QSize(420, 300));
    studio->validate(id, source, [](const CompileResult&) {});
    settle();
    ASSERT_EQ(panel->shown(), ProblemsPanel::Shown::list);
    // Wrapping changes a row's height after its width is known, so the layouts have to come to
    // rest before anything is measured.
    ASSERT_TRUE(test::settleLayouts(*panel->window()));
    // The faults are gathered into one string, so that a failure prints all of them at once.
    std::string shortened;
    for (const std::string& fault : test::elisionFaults(*panel)) shortened += fault + "\n";
    EXPECT_EQ(shortened, "");
    // The row must be higher than two lines of the 12-point font, which a message on a single line
    // would not reach.
    EXPECT_GT(panel->list().visualRect(panel->problems().index(0)).height(),
              2 * QFontMetrics(KOVA::systemFont(12)).height())
        << panel->problems().diagnostics().front().message;
}

TEST_F(ProblemsPanelTests, aDiagnosticAtLineThreeColumnSevenMovesTheCaretThere) {
    const std::string source = "automation \"E\" {\n    deck.A.volume = -6dB\n    deck.A.nothing = 1\n}\n";
    const QUuid id = open("E", source);
    ProblemsPanel* panel = show<ProblemsPanel>();
    studio->validate(id, source, [](const CompileResult&) {});
    settle();
    ASSERT_EQ(panel->shown(), ProblemsPanel::Shown::list);
    const auto& diagnostics = panel->problems().diagnostics();
    const auto at = std::find_if(diagnostics.begin(), diagnostics.end(),
                                 [](const Diagnostic& d) { return d.location == SourceLocation{3, 12}; });
    const int row = at == diagnostics.end() ? 0 : static_cast<int>(at - diagnostics.begin());
    // Copied, so the expected location stays valid whatever the click does to the model's list.
    const Diagnostic shownDiagnostic = diagnostics[static_cast<std::size_t>(row)];
    EXPECT_EQ(ProblemsModel::look(shownDiagnostic.severity).word, "Error");
    QPlainTextEdit& text = textOf(id);
    clickRow(panel->list(), row);
    timers->advance(0ms);
    EXPECT_EQ(text.textCursor().blockNumber() + 1, shownDiagnostic.location.line);
    EXPECT_EQ(text.textCursor().positionInBlock() + 1, shownDiagnostic.location.column);
}

using DebuggerPanelTests = PanelFixture;

// Runs the panel's decision about its buttons and status through a table of cases, without a panel
// or a real session.
TEST(DebuggerSituation, buttonsTitlesAndStatusFollowTheSession) {
    // The first five members after the name are the input, and the last four are the expected
    // title of the first button, whether advancing and stopping are possible, and the status text.
    struct Case {
        const char* name;
        bool session;
        std::optional<int> paused;
        AutomationState state;
        bool timedOut;
        bool busy;
        const char* first;
        bool advance;
        bool stop;
        const char* status;
    };
    const ScriptRuntimeError error("E-RANGE", "Bad.", SourceLocation{2, 1});
    const Case cases[] = {
        {"none", false, std::nullopt, AutomationState::running(), false, false, "Start Debugging", false, false, ""},
        {"paused", true, 4, AutomationState::paused(), false, false, "Restart", true, true, "Paused at line 4"},
        {"busy", true, 4, AutomationState::paused(), false, true, "Restart", false, true, "Paused at line 4"},
        {"finished", true, std::nullopt, AutomationState::finished(), false, false, "Restart", false, true, "Finished"},
        {"stopped", true, std::nullopt, AutomationState::stopped(), false, false, "Restart", false, true, "Stopped"},
        {"failed", true, std::nullopt, AutomationState::failed(error), false, false, "Restart", false, true, "Failed"},
        {"timed out", true, std::nullopt, AutomationState::running(), true, false, "Restart", false, true, "Timed out"},
    };
    for (const Case& c : cases) {
        std::optional<DebugState> debug;
        if (c.session) {
            debug.emplace();
            debug->snapshot.pausedLine = c.paused;
            debug->snapshot.state = c.state;
            debug->snapshot.timedOut = c.timedOut;
            // A session that timed out is over although its state still says running, so both
            // facts go into isOver. That is why the last case cannot advance.
            debug->snapshot.isOver = !c.state.isAlive() || c.timedOut;
        }
        const DebuggerPanel::Situation s = DebuggerPanel::situation(debug, c.busy);
        EXPECT_EQ(s.firstTitle, c.first) << c.name;
        EXPECT_EQ(s.firstSymbol, c.session ? "arrow.counterclockwise" : "ant") << c.name;
        EXPECT_EQ(s.canAdvance, c.advance) << c.name;
        EXPECT_EQ(s.canStop, c.stop) << c.name;
        // A missing status is compared as an empty text, which only the case without a session
        // expects.
        EXPECT_EQ(s.status ? s.status->text : "", c.status) << c.name;
    }
}

TEST(DebuggerSituation, beatTextTaskAndRampRows) {
    DebugSnapshot snapshot;
    snapshot.startBeat = 2;
    snapshot.beat = 7.5;
    // Beats are counted from the start: 7.5 less 2 is 5.5. With four beats to a bar that is one
    // full bar and 1.5 beats, and since bars and beats count from 1 it reads bar 2, beat 2.5.
    EXPECT_EQ(DebuggerPanel::beatText(snapshot).toStdString(), "beat 5.5 \u00B7 bar 2 \u00B7 beat 2.5");
    // A position before the start, 1 less 2, is held at 0 and not shown as a negative beat.
    snapshot.beat = 1;
    EXPECT_EQ(DebuggerPanel::beatText(snapshot).toStdString(), "beat 0 \u00B7 bar 1 \u00B7 beat 1");

    // Wake-up beats are relative to the start beat 2 as well: 10 gives 8, 6.5 gives 4.5, and 1
    // would give -1 but is held at 0. A line of 0 is left out of the name.
    const struct {
        TaskSnapshot task;
        const char* name;
        const char* value;
    } tasks[] = {
        {{3, 10, 0, false}, "#3", "wakes at beat 8"},
        {{4, 6.5, 7, true}, "#4 handler \u00B7 line 7", "wakes at beat 4.5"},
        {{5, 1, 2, false}, "#5 \u00B7 line 2", "wakes at beat 0"},
    };
    for (const auto& c : tasks) {
        const auto [name, value] = DebuggerPanel::taskRow(c.task, 2);
        EXPECT_EQ(name.toStdString(), c.name);
        EXPECT_EQ(value.toStdString(), c.value);
    }
    // The ramp runs from beat 4 to beat 8, which is 2 to 6 after the start at 2. It takes two
    // rows: the parameter with its curve, then the values with the beats.
    RampSnapshot ramp{ParamAddress::deckParam(0, "volume"), -12, -6, 4, 8, RampCurve::easeIn};
    const auto [first, second] = DebuggerPanel::rampRows(ramp, 2);
    EXPECT_EQ(first.first, "deck.A.volume");
    EXPECT_EQ(first.second, "easeIn");
    EXPECT_EQ(second.first.toStdString(), "  -12 dB \u2192 -6 dB");
    EXPECT_EQ(second.second.toStdString(), "beats 2 \u2013 6");
}

// Takes one session through start, steps, an edit and a stop, using the panel's own buttons.
TEST_F(DebuggerPanelTests, aSessionFillsTheColumnsAndStopEmptiesThePanel) {
    const std::string source =
        script("Steps", "    var level = 1\n    deck.A.volume = -6dB\n    wait 2beats\n    print(\"done\")");
    const QUuid id = open("Steps", source);
    DebuggerPanel* panel = show<DebuggerPanel>();
    EXPECT_TRUE(shown("automation-debugger-empty"));
    EXPECT_FALSE(get("automation-debugger-continue")->isEnabled());
    EXPECT_FALSE(get("automation-debugger-stop")->isEnabled());
    EXPECT_FALSE(shown("automation-debugger-state"));

    // The same button starts a first session and restarts a later one; only its title changes.
    get<StudioIconButton>("automation-debugger-restart")->click();
    settle();
    ASSERT_TRUE(studio->debug());
    EXPECT_TRUE(shown("automation-debugger-session"));
    EXPECT_EQ(get<StudioIconButton>("automation-debugger-restart")->text(), "Restart");
    EXPECT_EQ(get<StudioLabel>("automation-debugger-state")->text(), "Paused at line 2");
    EXPECT_EQ(get<PanelText>("automation-debugger-beat")->text().toStdString(), "beat 0 \u00B7 bar 1 \u00B7 beat 1");
    EXPECT_TRUE(get("automation-debugger-continue")->isEnabled());
    QWidget* columns = get("automation-debugger-columns");
    QStringList texts;
    // The labels come in the order in which the columns hold them, so the expected text also fixes
    // the order of the sections: a count, then the rows or the sentence for none.
    for (PanelText* label : columns->findChildren<PanelText*>()) texts << label->text();
    // Paused before the first statement: no variable yet, the main task pending at line 2.
    EXPECT_EQ(texts.join("|").toStdString(),
              "0|No variable in scope.|0|No event handler registered.|1|#0 \u00B7 line 2|wakes at beat 0|0|No ramp "
              "in progress.");

    // Stepping grows the trace and scrolls it to its end; the first display stayed at the top.
    QListView& traceView = panel->trace().view();
    EXPECT_EQ(traceView.verticalScrollBar()->value(), 0);
    // Each step is settled before the next click, because the button is disabled while the
    // debugger is busy and a click on it would be lost.
    for (int i = 0; i < 3; ++i) {
        get<StudioIconButton>("automation-debugger-step")->click();
        settle();
    }
    EXPECT_EQ(traceView.verticalScrollBar()->value(), traceView.verticalScrollBar()->maximum());

    // The stale warning follows the debugged text.
    QPlainTextEdit& text = textOf(id);
    text.moveCursor(QTextCursor::End);
    text.insertPlainText("// edit\n");
    QApplication::processEvents();
    EXPECT_TRUE(shown("automation-debugger-stale"));
    text.undo();
    QApplication::processEvents();
    EXPECT_FALSE(shown("automation-debugger-stale"));

    // Stop during a Restart: the late start is dropped and the panel stays empty.
    get<StudioIconButton>("automation-debugger-restart")->click();
    // Clicked without settling first, so that the stop comes while the new start is still under
    // way.
    get<StudioIconButton>("automation-debugger-stop")->click();
    settle();
    EXPECT_EQ(studio->debug(), std::nullopt);
    // The dropped start must not leave a message either, or the panel would show that instead of
    // its empty state.
    EXPECT_EQ(studio->debugMessage(), std::nullopt);
    EXPECT_TRUE(shown("automation-debugger-empty"));
    EXPECT_FALSE(shown("automation-debugger-session"));
    EXPECT_EQ(get<StudioIconButton>("automation-debugger-restart")->text(), "Start Debugging");
}

TEST_F(DebuggerPanelTests, aFailedStartShowsTheMessageAlone) {
    open("Broken", "automation \"Broken\" {\n    deck.A.volume = \n}\n");
    show<DebuggerPanel>();
    studio->debugActive(*model);
    settle();
    ASSERT_TRUE(studio->debugMessage());
    EXPECT_TRUE(shown("automation-debugger-message"));
    EXPECT_FALSE(shown("automation-debugger-empty"));
    EXPECT_FALSE(shown("automation-debugger-session"));
    EXPECT_EQ(get<PanelMessageRow>("automation-debugger-message")->message().toStdString(), *studio->debugMessage());
}

}  // namespace
}  // namespace kova::test
