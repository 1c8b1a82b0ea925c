/*
 * Drives a debug session held by the studio state and shows where it stands. The constructor
 * builds a header with the session's buttons, a message row, an empty state and a session area
 * once, and refresh() then decides from the studio's current state which of them are visible and
 * what they say. Clicks change nothing here directly: they call the studio, whose change signals
 * lead back to refresh(). The texts come from static functions that work on a snapshot alone, so
 * they need no widget. The session area pairs columns that are rebuilt on each refresh with a
 * trace table that is kept and given new rows.
 */
#include "features/automation/panels/DebuggerPanel.h"

#include "design/Divider.h"
#include "design/EmptyState.h"
#include "design/Panel.h"
#include "design/QtText.h"
#include "design/SettlingScrollArea.h"
#include "features/automation/AutomationStudioState.h"
#include "features/automation/StudioControls.h"
#include "features/automation/panels/PanelParts.h"
#include "features/automation/panels/TraceTable.h"
#include "shell/AppModel.h"

#include <QHBoxLayout>
#include <QListView>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kova {

namespace {

// A name and a value on one row in the mono face; one accessible element.
QWidget* nameValueRow(const QString& name, const QString& value, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(6);
    auto* nameText = new PanelText(name, KOVA::Typeface::mono(), KOVA::Palette::textPrimary, false, row);
    layout->addWidget(nameText);
    // The stretch pushes the value to the right edge, and the fixed space after it keeps the two
    // texts apart when the row is too narrow for the stretch to have any width.
    layout->addStretch(1);
    layout->addSpacing(4);
    layout->addWidget(new PanelText(value, KOVA::Typeface::mono(), KOVA::Palette::textSecondary, false, row));
    // Handler rows pass an empty value; the name then stands alone, without a trailing space.
    row->setAccessibleName(value.isEmpty() ? name : name + " " + value);
    return row;
}

// A column header: its title as a section label and the count, on the raised colour.
QWidget* columnHeader(const QString& title, std::size_t count, QWidget* parent) {
    auto* header = new PanelFill(KOVA::Palette::surfaceRaised, parent);
    header->setFixedHeight(22);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->addWidget(new SectionLabel(title, header));
    layout->addStretch(1);
    auto* counted = new PanelText(QString::number(count), KOVA::Typeface::caption(), KOVA::Palette::textTertiary,
                                  false, header);
    // Each section's header gives its counter this same name, so a lookup from the panel finds
    // several; search within one header to get a particular count.
    counted->setObjectName("count");
    layout->addWidget(counted);
    return header;
}

// Stands in for the rows of a section whose count is zero, so that the header is not followed by a
// blank gap.
QWidget* placeholder(const QString& text, QWidget* parent) {
    auto* line = new PanelText(text, KOVA::systemFont(11), KOVA::Palette::textTertiary, false, parent);
    line->setContentsMargins(8, 4, 8, 4);
    return line;
}

}  // namespace

// Works from its arguments alone. Without a session the defaults of Situation stay: Continue, Step
// and Stop are off and there is no status, which leaves the first button as the way in. With a
// session that button turns into Restart, even after the run is over.
DebuggerPanel::Situation DebuggerPanel::situation(const std::optional<DebugState>& debug, bool busy) {
    Situation s;
    if (!debug) {
        s.firstTitle = "Start Debugging";
        s.firstSymbol = "ant";
        return s;
    }
    s.firstTitle = "Restart";
    s.firstSymbol = "arrow.counterclockwise";
    s.canStop = true;
    // A finished run has nothing left to advance, and a busy session must not be advanced a second
    // time before the first request is answered. Stop depends on neither.
    s.canAdvance = !debug->snapshot.isOver && !busy;
    if (debug->snapshot.pausedLine)
        s.status = StudioFormat::StateLabel{"Paused at line " + std::to_string(*debug->snapshot.pausedLine),
                                            "pause.circle.fill", KOVA::Palette::warning};
    else
        s.status = StudioFormat::state(debug->snapshot.state, debug->snapshot.timedOut);
    return s;
}

// Snapshot beats are counted on a clock that need not begin at zero, so the start beat is taken
// off first: beat 21.5 with start beat 16 gives 5.5, and both parts of the text are made from
// that. A beat before the start shows as zero.
QString DebuggerPanel::beatText(const DebugSnapshot& snapshot) {
    const double elapsed = std::max(0.0, snapshot.beat - snapshot.startBeat);
    return "beat " + toQString(StudioFormat::number(elapsed, 2)) + " \u00B7 " + toQString(StudioFormat::position(elapsed));
}

std::pair<QString, QString> DebuggerPanel::taskRow(const TaskSnapshot& task, double startBeat) {
    QString name = "#" + QString::number(task.id);
    if (task.isHandler) name += " handler";
    if (task.line >= 1) name += " \u00B7 line " + QString::number(task.line);
    return {name, "wakes at beat " + toQString(StudioFormat::number(std::max(0.0, task.wakeBeat - startBeat), 2))};
}

// The second pair's name begins with two spaces, which indent it under the target it belongs to.
// Beats are again relative to the start: a ramp from 18 to 22 in a run started at 16 covers beats
// 2 to 6. The address goes along with both values because their format depends on it.
std::pair<std::pair<QString, QString>, std::pair<QString, QString>> DebuggerPanel::rampRows(const RampSnapshot& ramp,
                                                                                              double startBeat) {
    return {{toQString(ramp.address.description()), toQString(toString(ramp.curve))},
            {"  " + toQString(StudioFormat::value(ramp.from, ramp.address)) + " \u2192 " +
                 toQString(StudioFormat::value(ramp.to, ramp.address)),
             "beats " + toQString(StudioFormat::number(ramp.startBeat - startBeat, 2)) + " \u2013 " +
                 toQString(StudioFormat::number(ramp.endBeat - startBeat, 2))}};
}

DebuggerPanel::DebuggerPanel(AppModel& model, AutomationStudioState& studio, QWidget* parent)
    : QWidget(parent), model_(model), studio_(studio) {
    setObjectName("automation-debugger");
    setAccessibleName("Debugger");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const auto [header, row] = panelHeader(this, 32, 6);
    first_ = new StudioIconButton("ant", "Start Debugging", KOVA::Palette::textPrimary, true, header);
    first_->setObjectName("automation-debugger-restart");
    // Start and Restart are the same request to the studio; refresh() changes just the symbol and
    // title of the button.
    connect(first_, &QAbstractButton::clicked, this, [this] { studio_.debugActive(model_); });
    continue_ = new StudioIconButton("play.fill", "Continue", KOVA::Palette::success, true, header);
    continue_->setObjectName("automation-debugger-continue");
    // The argument tells the two ways of advancing apart: false for Continue, true for Step.
    connect(continue_, &QAbstractButton::clicked, this, [this] { studio_.advanceDebugger(false); });
    step_ = new StudioIconButton("arrow.turn.down.right", "Step", KOVA::Palette::textPrimary, true, header);
    step_->setObjectName("automation-debugger-step");
    connect(step_, &QAbstractButton::clicked, this, [this] { studio_.advanceDebugger(true); });
    stop_ = new StudioIconButton("stop.fill", "Stop", KOVA::Palette::danger, true, header);
    stop_->setObjectName("automation-debugger-stop");
    connect(stop_, &QAbstractButton::clicked, this, [this] { studio_.stopDebugging(); });
    for (QWidget* button : {static_cast<QWidget*>(first_), static_cast<QWidget*>(continue_),
                            static_cast<QWidget*>(step_), static_cast<QWidget*>(stop_)})
        row->addWidget(button);
    busy_ = new BusyIndicator(header);
    row->addWidget(busy_);
    row->addStretch(1);
    row->addSpacing(4);
    // The symbol and colour given here are placeholders: refresh() hides the label when there is
    // no status and sets its symbol, text and colour when there is one.
    status_ = new StudioLabel("pause.circle.fill", {}, KOVA::systemFont(11, QFont::DemiBold), KOVA::Palette::warning,
                              header);
    status_->setObjectName("automation-debugger-state");
    row->addWidget(status_);
    beat_ = new PanelText({}, KOVA::Typeface::caption(), KOVA::Palette::textSecondary, false, header);
    beat_->setObjectName("automation-debugger-beat");
    beat_->setElides(true);
    row->addWidget(beat_);
    column->addWidget(header);

    auto* notice = new StudioLabel("info.circle",
                                   "Debugging runs in the simulator with the inspector's simulation settings. It "
                                   "never pauses or changes live audio.",
                                   KOVA::systemFont(11), KOVA::Palette::textSecondary, this);
    notice->setObjectName("automation-debugger-notice");
    auto* noticeRow = new QHBoxLayout;
    noticeRow->setContentsMargins(12, 0, 12, 5);
    noticeRow->addWidget(notice);
    noticeRow->addStretch(1);
    column->addLayout(noticeRow);
    column->addWidget(new Divider(Qt::Horizontal, this));

    message_ = new PanelMessageRow(this);
    message_->setObjectName("automation-debugger-message");
    column->addWidget(message_);
    empty_ = new EmptyState("ant", "No debug session",
                            "Click the gutter of the editor to set breakpoints, then start. Without a breakpoint the "
                            "session pauses on the first statement.",
                            "Start Debugging", [this] { studio_.debugActive(model_); }, this);
    empty_->setObjectName("automation-debugger-empty");
    // The empty state and the session area both have stretch 1 but do not compete for height,
    // since refresh() shows the first only without a session and the second only with one.
    column->addWidget(empty_, 1);

    session_ = new PanelFill(KOVA::Palette::surface, this);
    session_->setObjectName("automation-debugger-session");
    auto* sessionColumn = new QVBoxLayout(session_);
    sessionColumn->setContentsMargins(0, 0, 0, 0);
    sessionColumn->setSpacing(0);
    stale_ = new PanelText(staleText, KOVA::systemFont(11), KOVA::Palette::warning, true, session_);
    stale_->setObjectName("automation-debugger-stale");
    stale_->setContentsMargins(12, 3, 12, 3);
    sessionColumn->addWidget(stale_);
    failure_ = new PanelText({}, KOVA::systemFont(11), KOVA::Palette::danger, true, session_);
    failure_->setObjectName("automation-debugger-failure");
    failure_->setContentsMargins(12, 3, 12, 3);
    sessionColumn->addWidget(failure_);
    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    auto* columnsScroll = new SettlingScrollArea(session_);
    columnsScroll->setFixedWidth(290);
    columnsScroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport, which matters because the horizontal scroll
    // bar is off and wider content could not be reached by it.
    columnsScroll->setWidgetResizable(true);
    columnsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* columnsContent = new PanelFill(KOVA::Palette::surface, columnsScroll);
    columnsContent->setObjectName("automation-debugger-columns");
    columns_ = new QVBoxLayout(columnsContent);
    columns_->setContentsMargins(0, 0, 0, 0);
    columns_->setSpacing(0);
    // The content has its layout before it is handed over, as the scroll area needs it to size the
    // content. From here on the scroll area owns the content.
    columnsScroll->setWidget(columnsContent);
    body->addWidget(columnsScroll);
    body->addWidget(new Divider(Qt::Vertical, session_));
    trace_ = new TraceTable(false, session_);
    trace_->setObjectName("automation-debugger-trace");
    // The line is one of the debugged document, which need not be the active one, so the session's
    // document id goes with it. The check covers a selection that arrives when the session has
    // ended, where there would be no id to read.
    trace_->onSelect = [this](int line) {
        if (studio_.debug()) studio_.selectLine(line, studio_.debug()->docID, model_);
    };
    body->addWidget(trace_, 1);
    sessionColumn->addLayout(body, 1);
    column->addWidget(session_, 1);
    // With a message but no session, both stretching widgets are hidden; this spacer then takes
    // the free height and keeps the header and the message at the top. While one of them is
    // visible, its stretch of 1 wins over the 0 here.
    column->addStretch(0);

    // The loop works because these signals share one signature. A single action may emit several
    // of them; the repeated refresh() is harmless, since the trace count it compares is then
    // already up to date.
    for (auto signal : {&AutomationStudioState::debugChanged, &AutomationStudioState::debugBusyChanged,
                        &AutomationStudioState::debugMessageChanged})
        connect(&studio_, signal, this, &DebuggerPanel::refresh);
    // An edit to a document can change nothing here but the stale note, so it goes to
    // refreshStale() and spares the columns and the trace a rebuild on each change.
    connect(&model_, &AppModel::documentsChanged, this, &DebuggerPanel::refreshStale);
    refresh();
}

// Brings every widget in line with the studio's state, whatever signal came. Visibility is set in
// both directions on each call, so nothing stays behind from an earlier session.
void DebuggerPanel::refresh() {
    const std::optional<DebugState>& debug = studio_.debug();
    const Situation s = situation(debug, studio_.debugBusy());
    first_->setLook(s.firstSymbol, s.firstTitle);
    continue_->setEnabled(s.canAdvance);
    step_->setEnabled(s.canAdvance);
    stop_->setEnabled(s.canStop);
    busy_->setVisible(studio_.debugBusy());
    status_->setVisible(s.status.has_value());
    beat_->setVisible(debug.has_value());
    if (s.status) status_->set(s.status->symbol, toQString(s.status->text), s.status->color);
    const std::optional<std::string>& message = studio_.debugMessage();
    message_->setVisible(message.has_value());
    if (message) message_->setMessage(toQString(*message));
    // A message without a session takes the place of the empty state, so the two are not shown
    // together.
    empty_->setVisible(!debug && !message);
    session_->setVisible(debug.has_value());
    if (debug) {
        const DebugSnapshot& snapshot = debug->snapshot;
        beat_->setText(beatText(snapshot));
        // The pointer is null unless the state holds an error, and it is used within this call,
        // while the snapshot is still there.
        const ScriptRuntimeError* error = snapshot.state.error();
        failure_->setVisible(error != nullptr);
        if (error) failure_->setText(toQString(error->description()));
        fillColumns(snapshot);
        trace_->setTrace(snapshot.trace);
        // The trace follows a growing run to its end, but opening the tab leaves it at the top.
        if (traceCount_ && *traceCount_ != snapshot.trace.size()) {
            // The scroll waits for the next turn of the event loop, when the view has laid out the
            // new rows and knows where its bottom is. The view is also the timer's context, so the
            // call is dropped if the view is destroyed first.
            QListView* view = &trace_->view();
            QTimer::singleShot(0, view, [view] { view->scrollToBottom(); });
        }
        // An unset count marks the first fill: a session that opens with 5 entries stays at the
        // top, and the next snapshot with 8 differs from 5 and scrolls. A refresh with an
        // unchanged count leaves the reader's position alone.
        traceCount_ = snapshot.trace.size();
    } else {
        // Forgetting the count makes the next session a first fill again, which opens at the top.
        traceCount_.reset();
        trace_->setTrace({});
    }
    refreshStale();
}

// Compares the document's whole text with the text the session was started from, so undoing an
// edit clears the note again. When the debugged document is no longer in the list, no match is
// found and the note stays hidden.
void DebuggerPanel::refreshStale() {
    const std::optional<DebugState>& debug = studio_.debug();
    bool stale = false;
    if (debug)
        for (const ScriptDocument& document : model_.documents())
            if (document.id == debug->docID) {
                stale = document.source != debug->source;
                break;
            }
    stale_->setVisible(stale);
}

// Rebuilds the four sections from scratch, since rows have no identity to match between two
// snapshots.
void DebuggerPanel::fillColumns(const DebugSnapshot& snapshot) {
    QWidget* host = columns_->parentWidget();
    // takeAt() gives null once the layout is empty, which ends the loop. A layout item does not
    // own its widget, so both are deleted; for the closing stretch the widget is null and that
    // delete does nothing. The rows can go at once because none of them sends a signal that leads
    // here.
    while (QLayoutItem* item = columns_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Adds the header, then the placeholder if the count is zero, then the rows. The rows callback
    // runs in either case; over an empty list its loop adds nothing.
    const auto section = [&](const QString& title, std::size_t count, const QString& none, auto rows) {
        columns_->addWidget(columnHeader(title, count, host));
        if (count == 0) columns_->addWidget(placeholder(none, host));
        rows();
    };
    section("Variables", snapshot.variables.size(), "No variable in scope.", [&] {
        for (const VariableSnapshot& variable : snapshot.variables)
            columns_->addWidget(nameValueRow(toQString(variable.name), toQString(variable.value.display("")), host));
    });
    section("Handlers", snapshot.handlers.size(), "No event handler registered.", [&] {
        for (const std::string& handler : snapshot.handlers) columns_->addWidget(nameValueRow(toQString(handler), {}, host));
    });
    section("Pending tasks", snapshot.tasks.size(), "No pending task.", [&] {
        for (const TaskSnapshot& task : snapshot.tasks) {
            const auto [name, value] = taskRow(task, snapshot.startBeat);
            columns_->addWidget(nameValueRow(name, value, host));
        }
    });
    // The header counts ramps, not rows: 3 active ramps show a 3 above 6 rows.
    section("Active ramps", snapshot.ramps.size(), "No ramp in progress.", [&] {
        for (const RampSnapshot& ramp : snapshot.ramps) {
            const auto [first, second] = rampRows(ramp, snapshot.startBeat);
            columns_->addWidget(nameValueRow(first.first, first.second, host));
            columns_->addWidget(nameValueRow(second.first, second.second, host));
        }
    });
    // Takes the height the rows leave over, so they stay packed at the top. It is a layout item
    // like the others and is removed by the next call's loop.
    columns_->addStretch(1);
}

}  // namespace kova

#include "moc_DebuggerPanel.cpp"
