/*
 * Shows the active and recent automation runs beside a grid of scheduler figures. Both run lists
 * are LazyRows keyed by run id whose callbacks look a run up by its index, in the model for active
 * runs and in recent_ for finished ones, so refreshRuns has to bring recent_ up to date before it
 * passes on the keys. The row buttons and the reset button call the automation host and then ask
 * the model to refresh. What is displayed changes through the model's signals, which lead to
 * refreshRuns and refreshStats.
 */
#include "features/automation/panels/MonitorPanel.h"

#include "design/Divider.h"
#include "design/FixedText.h"
#include "design/LazyRows.h"
#include "design/Panel.h"
#include "design/QtText.h"
#include "design/SettlingScrollArea.h"
#include "design/SymbolText.h"
#include "design/Symbols.h"
#include "design/UserText.h"
#include "engine/DJEngine.h"
#include "engine/RenderCore.h"
#include "features/automation/StudioControls.h"
#include "features/automation/StudioFormat.h"
#include "features/automation/panels/PanelParts.h"
#include "session/AutomationHost.h"
#include "session/DJSession.h"
#include "shell/AppModel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kova {

namespace {

// The scroll area takes ownership of the content, whatever parent it was made with. The content
// should already have its layout when it comes here, as QScrollArea asks. It is resized with the
// viewport, so wrapping texts follow the width and no sideways scrolling is offered.
QScrollArea* column(const char* id, QWidget* content, QWidget* parent) {
    auto* scroll = new SettlingScrollArea(parent);
    scroll->setObjectName(id);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    return scroll;
}

}  // namespace

// One run: id, name, state, the live buttons, the detail line and a failure's text.
class RunRow : public QWidget {
public:
    // The id, the name and the set of buttons are fixed here; update changes only the state, the
    // detail, the error and the accessible name. A row must therefore stay with one run and with
    // one of the two lists.
    RunRow(MonitorPanel& panel, const AutomationRunInfo& run, bool live, QWidget* parent)
        : QWidget(parent), id_(run.id), live_(live) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 5, 12, 5);
        column->setSpacing(2);
        auto* header = new QHBoxLayout;
        header->setSpacing(8);
        header->addWidget(new PanelText("#" + QString::number(run.id), KOVA::Typeface::mono(),
                                        KOVA::Palette::textSecondary, false, this));
        name_ = new PanelText(UserText::name(toQString(run.name)), KOVA::systemFont(12, QFont::Medium),
                              KOVA::Palette::textPrimary, false, this);
        name_->setElides(true);
        header->addWidget(name_, 1);
        header->addSpacing(4);
        state_ = new StudioLabel("play.fill", {}, KOVA::systemFont(11, QFont::Medium), KOVA::Palette::success, this);
        state_->setObjectName("automation-monitor-state");
        header->addWidget(state_);
        if (live) {
            // The buttons keep their own copies, because the run belongs to a list that can be
            // replaced while the row lives on. Pause and resume send the name and stop sends the
            // id, so two runs with the same name send the same pause request but different stop
            // requests.
            const std::string name = run.name;
            const std::int64_t id = run.id;
            pause_ = new StudioIconButton("pause.fill", "Pause", KOVA::Palette::textPrimary, false, this);
            pause_->setObjectName("automation-monitor-pause");
            connect(pause_, &QAbstractButton::clicked, &panel, [&panel, name] { panel.pause(name); });
            resume_ = new StudioIconButton("play.fill", "Resume", KOVA::Palette::textPrimary, false, this);
            resume_->setObjectName("automation-monitor-resume");
            connect(resume_, &QAbstractButton::clicked, &panel, [&panel, name] { panel.resume(name); });
            auto* stop = new StudioIconButton("stop.fill", "Stop", KOVA::Palette::danger, false, this);
            stop->setObjectName("automation-monitor-stop");
            connect(stop, &QAbstractButton::clicked, &panel, [&panel, id] { panel.stop(id); });
            header->addWidget(pause_);
            header->addWidget(resume_);
            header->addWidget(stop);
        }
        column->addLayout(header);
        detail_ = new PanelText({}, KOVA::Typeface::caption(), KOVA::Palette::textSecondary, true, this);
        detail_->setObjectName("automation-monitor-detail");
        column->addWidget(detail_);
        error_ = new PanelText({}, KOVA::systemFont(11), KOVA::Palette::danger, true, this);
        column->addWidget(error_);
        setObjectName("automation-monitor-run");
        // Has to come last, as it writes to the labels and buttons made above.
        update(run);
    }
    std::int64_t id() const { return id_; }
    // Called by the constructor and again whenever the list shows the run anew. It hides
    // QWidget::update, so a plain repaint of a row has to be asked for as QWidget::update().
    void update(const AutomationRunInfo& run) {
        const StudioFormat::StateLabel label = StudioFormat::state(run.state, false);
        state_->set(label.symbol, toQString(label.text), label.color);
        // Rows of finished runs have no such buttons and their pointers are null. In a live row
        // exactly one of the two is visible.
        if (live_) {
            const bool paused = run.state.kind() == AutomationState::Kind::paused;
            pause_->setVisible(!paused);
            resume_->setVisible(paused);
        }
        detail_->setText(MonitorPanel::detailText(run, live_));
        const ScriptRuntimeError* error = run.state.error();
        // Set both ways, so that a row updated to a state without an error hides the text it
        // showed before.
        error_->setVisible(error != nullptr);
        if (error) error_->setText(toQString(error->description()));
        setAccessibleName("#" + QString::number(run.id) + " " + toQString(run.name) + ", " + toQString(label.text));
    }
    // Paints only the separator, on the row's last line of pixels: in a row 40 high that is y =
    // 39. The labels and buttons are child widgets and paint themselves.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, height() - 1, width(), 1), KOVA::Palette::hairline.current());
    }

private:
    std::int64_t id_;
    bool live_;
    PanelText* name_;
    StudioLabel* state_;
    StudioIconButton* pause_ = nullptr;
    StudioIconButton* resume_ = nullptr;
    PanelText* detail_;
    PanelText* error_;
};

// A statistic: its title over its value, the value in the warning colour with a triangle when
// it needs attention.
class StatCell : public QWidget {
public:
    // Starts without title or value; a cell gets its meaning from its place in the array when
    // refreshStats first calls set.
    explicit StatCell(QWidget* parent) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(1);
        title_ = new PanelText({}, KOVA::Typeface::label(), KOVA::Palette::textSecondary, false, this);
        title_->setElides(true);
        column->addWidget(title_);
        auto* row = new QHBoxLayout;
        row->setSpacing(3);
        // Painted in the warning colour of the appearance shown, not of the one it was made in.
        symbol_ = new SymbolText(this);
        symbol_->setSymbol("exclamationmark.triangle.fill");
        symbol_->setColor(KOVA::Palette::warning);
        symbol_->setFont(KOVA::systemFont(9));
        row->addWidget(symbol_, 0, Qt::AlignVCenter);
        value_ = new PanelText({}, KOVA::Typeface::value(), KOVA::Palette::textPrimary, false, this);
        value_->setObjectName("automation-monitor-stat-value");
        value_->setElides(true);
        row->addWidget(value_, 1);
        column->addLayout(row);
        setObjectName("automation-monitor-stat");
    }
    void set(const MonitorPanel::Cell& cell) {
        // The label face sets the lower-case letters in small capitals; the title keeps its own
        // case, so the longest one ("Dropped control events") stands whole in its column.
        title_->setText(cell.title);
        value_->setText(cell.value);
        // Both the colour and the triangle are set on each call, since the cell is kept for the
        // panel's life and a figure may go from warning back to normal.
        value_->setColor(cell.warn ? KOVA::Palette::warning : KOVA::Palette::textPrimary);
        symbol_->setVisible(cell.warn);
        setAccessibleName(cell.title + " " + cell.value);
        warn_ = cell.warn;
    }
    bool warns() const { return warn_; }
    QString value() const { return value_->text(); }

private:
    PanelText* title_;
    SymbolText* symbol_;
    PanelText* value_;
    bool warn_ = false;
};

// Turns the statistics into texts without touching a widget. The order is the order in the grid,
// and the last field of an entry says whether it warns. The warning entries do so as soon as their
// figure is above zero, while timings such as the longest tick never warn. A new entry means
// raising the array size here, in the header and in refreshStats.
std::array<MonitorPanel::Cell, 15> MonitorPanel::cells(const SchedulerStats& s, double sampleRate) {
    const auto integer = [](auto value) { return QString::number(value); };
    // Samples divided by samples per second, times 1000: 441 samples at 44100 Hz are 10 ms. A rate
    // of zero or less gives 0 instead of a division by zero.
    const double lateMillis = sampleRate > 0 ? static_cast<double>(s.maxLateSamples) / sampleRate * 1000 : 0;
    // The average divides the summed tick time by the number of ticks, so 500 µs over 4 ticks
    // shows as 125.0; before the first tick it is 0 rather than a division by zero.
    return {{
        {"Ticks", integer(s.ticks), false},
        {"Average tick", fixedQText(s.ticks < 1 ? 0.0 : s.totalTickMicros / static_cast<double>(s.ticks), 1) + " \u00B5s",
         false},
        {"Longest tick", fixedQText(s.maxTickMicros, 1) + " \u00B5s", false},
        {"Largest tick gap", fixedQText(s.maxTickGapMillis, 2) + " ms", false},
        {"Active automations", integer(s.activeAutomations), false},
        {"Pending tasks", integer(s.pendingTasks), false},
        {"Active ramps", integer(s.activeRamps), false},
        {"Started / finished", integer(s.started) + " / " + integer(s.finished), false},
        {"Runtime errors", integer(s.runtimeErrors), s.runtimeErrors > 0},
        {"Validation errors", integer(s.validationErrors), s.validationErrors > 0},
        {"Timed commands", integer(s.trackedEvents), false},
        {"Late commands", integer(s.lateEvents), s.lateEvents != 0},
        {"Worst lateness", integer(s.maxLateSamples) + " smp \u00B7 " + fixedQText(lateMillis, 2) + " ms",
         s.maxLateSamples > 0},
        {"Mean lateness", fixedQText(s.meanLateSamples, 2) + " smp", false},
        {"Dropped control events", integer(s.droppedControlEvents), s.droppedControlEvents > 0},
    }};
}

// Only a missing length reads "open"; a length of 0 is still printed as a number.
QString MonitorPanel::progressText(const AutomationRunInfo& run) {
    return toQString(StudioFormat::number(run.elapsedBeats, 1)) + " / " +
           (run.lengthBeats ? toQString(StudioFormat::number(*run.lengthBeats, 1)) : QString("open")) + " beats";
}

// A finished run ends with its totals of writes and actions, a live one with what it still has
// going. With 2 tasks, 3 ramps and handlers a and b, the live text ends in "2 pending tasks · 3
// ramps · 2 handlers (a, b)"; without handlers the brackets are left out.
QString MonitorPanel::detailText(const AutomationRunInfo& run, bool live) {
    QString text = toQString(run.origin) + " \u00B7 " + progressText(run) + " \u00B7 ";
    if (!live)
        return text + QString::number(run.stats.writes) + " writes \u00B7 " + QString::number(run.stats.actions) +
               " actions";
    text += QString::number(run.tasks) + " pending tasks \u00B7 " + QString::number(run.ramps) + " ramps \u00B7 " +
            QString::number(run.handlers.size()) + " handlers";
    if (!run.handlers.empty()) {
        QStringList handlers;
        for (const std::string& handler : run.handlers) handlers << toQString(handler);
        text += " (" + handlers.join(", ") + ")";
    }
    return text;
}

MonitorPanel::MonitorPanel(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("automation-monitor");
    setAccessibleName("Monitor");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* runs = new PanelFill(KOVA::Palette::surface, this);
    auto* runColumn = new QVBoxLayout(runs);
    runColumn->setContentsMargins(0, 0, 0, 0);
    runColumn->setSpacing(0);
    // Takes the pointer by reference so that it can fill in the member for the count. This lambda
    // and the two after it append to the same column, so the order in which they are called
    // further down is the order on screen.
    const auto header = [&](const QString& title, PanelText*& count) {
        count = new PanelText("0", KOVA::Typeface::caption(), KOVA::Palette::textSecondary, false, runs);
        runColumn->addWidget(new PaneHeader(title, count, runs));
    };
    const auto emptyText = [&](const QString& text) {
        auto* shown = new PanelText(text, KOVA::systemFont(11), KOVA::Palette::textTertiary, false, runs);
        shown->setContentsMargins(12, 12, 12, 12);
        runColumn->addWidget(shown);
        return shown;
    };
    // Rows keyed by run id, made for the runs near the part of the column shown: a run still
    // listed keeps its row, which is updated in place.
    const auto runList = [&](bool live) {
        // The callbacks outlive this lambda, so they hold live by value. They look the run up by
        // index at the time of the call, which works only while the keys come from the same list
        // in the same order.
        LazyRows::Rows rows;
        rows.make = [this, live](int index, QWidget* parent) -> QWidget* {
            return new RunRow(*this, (live ? model_.runs() : recent_)[static_cast<std::size_t>(index)], live, parent);
        };
        // The cast holds because make above creates nothing but RunRow widgets.
        rows.show = [this, live](QWidget& row, int index) {
            static_cast<RunRow&>(row).update((live ? model_.runs() : recent_)[static_cast<std::size_t>(index)]);
        };
        auto* list = new LazyRows(Qt::Vertical, std::move(rows), runs);
        runColumn->addWidget(list);
        return list;
    };
    header("Active runs", activeCount_);
    noActive_ = emptyText("No automation is running.");
    noActive_->setObjectName("automation-monitor-no-active");
    active_ = runList(true);
    active_->setObjectName("automation-monitor-active-runs");
    header("Recent runs", recentCount_);
    noRecent_ = emptyText("No automation has finished yet.");
    noRecent_->setObjectName("automation-monitor-no-recent");
    recentRows_ = runList(false);
    recentRows_->setObjectName("automation-monitor-recent-runs");
    runColumn->addStretch(1);
    row->addWidget(column("automation-monitor-runs", runs, this), 1);
    row->addWidget(new Divider(Qt::Vertical, this));

    auto* stats = new PanelFill(KOVA::Palette::surface, this);
    auto* statColumn = new QVBoxLayout(stats);
    statColumn->setContentsMargins(12, 12, 12, 12);
    statColumn->setSpacing(8);
    auto* statHeader = new QHBoxLayout;
    statHeader->addWidget(new SectionLabel("Scheduler (measured)", stats));
    statHeader->addStretch(1);
    auto* resetButton = new StudioIconButton("arrow.counterclockwise", "Reset", KOVA::Palette::textPrimary, true, stats);
    resetButton->setObjectName("automation-monitor-reset");
    connect(resetButton, &QAbstractButton::clicked, this, &MonitorPanel::reset);
    statHeader->addWidget(resetButton);
    statColumn->addLayout(statHeader);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    // Fills the grid row by row, two cells across: index 5 lands in row 2, column 1, and the
    // fifteenth cell stands alone in row 7.
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        cells_[i] = new StatCell(stats);
        grid->addWidget(cells_[i], static_cast<int>(i / 2), static_cast<int>(i % 2));
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    statColumn->addLayout(grid);
    rateNote_ = new PanelText({}, KOVA::systemFont(10), KOVA::Palette::textTertiary, true, stats);
    rateNote_->setObjectName("automation-monitor-rate");
    statColumn->addWidget(rateNote_);
    statColumn->addStretch(1);
    QScrollArea* statScroll = column("automation-monitor-stats", stats, this);
    statScroll->setFixedWidth(320);
    row->addWidget(statScroll);

    connect(&model_, &AppModel::runsChanged, this, &MonitorPanel::refreshRuns);
    connect(&model_, &AppModel::recentRunsChanged, this, &MonitorPanel::refreshRuns);
    connect(&model_, &AppModel::schedulerStatsChanged, this, &MonitorPanel::refreshStats);
    // The signals report later changes only, so both halves are filled once here. The lists,
    // labels and cells have to exist by now.
    refreshRuns();
    refreshStats();
}

// Compares ids and their order. When they match, the rows only have to show their runs again; a
// run that joins, leaves or moves makes the keys differ, and the new ones are set. Going from 7, 5
// to 8, 7, 5 takes the second way, while a mere change of state in run 7 takes the first.
void MonitorPanel::showRuns(LazyRows& rows, const std::vector<AutomationRunInfo>& runs) {
    std::vector<QString> keys;
    keys.reserve(runs.size());
    for (const AutomationRunInfo& run : runs) keys.push_back(QString::number(run.id));
    if (keys != rows.keys()) rows.setKeys(std::move(keys));
    else rows.showAgain();
}

// Serves both run signals and always does both lists. recent_ is the model's list reversed, so 3,
// 4, 5 is shown as 5, 4, 3; it must be assigned before showRuns, because the row callbacks read
// from it.
void MonitorPanel::refreshRuns() {
    const std::vector<AutomationRunInfo>& active = model_.runs();
    recent_.assign(model_.recentRuns().rbegin(), model_.recentRuns().rend());
    showRuns(*active_, active);
    showRuns(*recentRows_, recent_);
    activeCount_->setText(QString::number(active.size()));
    recentCount_->setText(QString::number(recent_.size()));
    noActive_->setVisible(active.empty());
    noRecent_->setVisible(recent_.empty());
}

// The rate is read anew each time, so the milliseconds and the note below the grid use the same
// value. The engine's core is dereferenced, so it has to exist from the panel's construction on.
void MonitorPanel::refreshStats() {
    const double rate = model_.session().engine().core()->sampleRate();
    const std::array<Cell, 15> shown = cells(model_.schedulerStats(), rate);
    for (std::size_t i = 0; i < cells_.size(); ++i) cells_[i]->set(shown[i]);
    // The cast drops any fraction of the rate, so 44100.0 reads "44100 Hz".
    rateNote_->setText("Lateness is converted at the engine sample rate, " +
                       QString::number(static_cast<long long>(rate)) + " Hz.");
}

// The host is told first and the model refreshed second; the other way round, the refresh would
// run before the request was made. resume, stop and reset keep the same order.
void MonitorPanel::pause(const std::string& name) {
    model_.session().host().pauseNamed(name);
    model_.refreshSlow();
}

void MonitorPanel::resume(const std::string& name) {
    model_.session().host().resumeNamed(name);
    model_.refreshSlow();
}

// Addresses a single run by its id, unlike pause and resume, which go by name.
void MonitorPanel::stop(std::int64_t run) {
    model_.session().host().stop(run);
    model_.refreshSlow();
}

// Touches neither the cells nor a figure kept here: the panel has no statistics of its own, and
// the grid changes when the model signals new ones.
void MonitorPanel::reset() {
    model_.session().host().resetStats();
    model_.refreshSlow();
}

}  // namespace kova

#include "moc_MonitorPanel.cpp"
