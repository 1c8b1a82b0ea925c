/*
 * Builds the simulator tab once and then only updates it from the studio's signals. A new
 * simulation goes through refreshRun, which writes the run's texts, chips, timeline and trace and
 * ends in refresh. The busy flag and the message go straight to refresh, which decides what is
 * visible, and a change of the open documents reaches only refreshStale. The chip strip is one
 * widget that placeChips moves between the header and a line below it, on resize and on each
 * refresh.
 */
#include "features/automation/panels/SimulatorPanel.h"

#include "design/Divider.h"
#include "design/EmptyState.h"
#include "design/QtText.h"
#include "design/SettlingScrollArea.h"
#include "design/UserText.h"
#include "features/automation/AutomationStudioState.h"
#include "features/automation/StudioControls.h"
#include "features/automation/StudioFormat.h"
#include "features/automation/panels/PanelParts.h"
#include "features/automation/panels/SimulationTimeline.h"
#include "features/automation/panels/TraceTable.h"
#include "shell/AppModel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kova {

std::optional<SimulatorPanel::Note> SimulatorPanel::note(const SimulationRun& run) {
    if (const ScriptRuntimeError* error = run.result.error()) {
        QString text = toQString(error->message());
        if (error->location()) text += " (line " + QString::number(error->location()->line) + ")";
        return Note{text, toQString(error->description()), KOVA::Palette::danger};
    }
    // The beats named here are the limit from the run's settings, not the length the run reached;
    // the Length chip shows that one.
    if (run.result.timedOut)
        return Note{"still running after " + toQString(StudioFormat::number(run.settings.maxBeats, 2)) + " beats", {},
                    KOVA::Palette::warning};
    return std::nullopt;
}

// Compares whole texts rather than an edit flag, so undoing an edit back to the simulated text
// clears the notice. The first document with the run's id decides.
bool SimulatorPanel::isStale(const SimulationRun& run, const std::vector<ScriptDocument>& documents) {
    if (!run.docID) return false;
    for (const ScriptDocument& document : documents)
        if (document.id == *run.docID) return document.source != run.source;
    // The document is no longer open, so there is no text to compare and the run does not count as
    // stale.
    return false;
}

// The child pointers have no value until they are assigned here, and the refresh methods use
// nearly all of them. The signals are therefore connected, and refreshRun called, only after the
// last widget exists.
SimulatorPanel::SimulatorPanel(AppModel& model, AutomationStudioState& studio, QWidget* parent)
    : QWidget(parent), model_(model), studio_(studio) {
    setObjectName("automation-simulator");
    setAccessibleName("Simulator");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const auto [header, row] = panelHeader(this, 32, 12);
    simulate_ = new StudioIconButton("play.rectangle", "Simulate", KOVA::Palette::textPrimary, true, header);
    simulate_->setObjectName("automation-simulator-run");
    connect(simulate_, &QAbstractButton::clicked, this, [this] { studio_.simulateActive(model_); });
    row->addWidget(simulate_);
    busy_ = new BusyIndicator(header);
    row->addWidget(busy_);
    runHeader_ = new QWidget(header);
    auto* runRow = new QHBoxLayout(runHeader_);
    runRow->setContentsMargins(0, 0, 0, 0);
    runRow->setSpacing(12);
    name_ = new PanelText({}, KOVA::systemFont(12, QFont::DemiBold), KOVA::Palette::textPrimary, false, runHeader_);
    name_->setElides(true);
    // Maximum caps the name at its own text width while still letting it shrink and elide; the
    // spare width goes to the note, which has the row's stretch.
    name_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    runRow->addWidget(name_, 0);
    state_ = new StudioLabel("play.fill", {}, KOVA::systemFont(11, QFont::DemiBold), KOVA::Palette::success,
                             runHeader_);
    state_->setObjectName("automation-simulator-state");
    runRow->addWidget(state_);
    note_ = new PanelText({}, KOVA::systemFont(11), KOVA::Palette::danger, false, runHeader_);
    note_->setObjectName("automation-simulator-note");
    note_->setElides(true);
    runRow->addWidget(note_, 1);
    runRow->addStretch(0);
    row->addWidget(runHeader_, 1);
    column->addWidget(header);

    // The six statistics sit at the right of the header when the panel is wide enough and on a
    // line of their own under it otherwise, never cut.
    chipStrip_ = new QWidget(this);
    auto* chipRow = new QHBoxLayout(chipStrip_);
    chipRow->setContentsMargins(0, 0, 0, 0);
    chipRow->setSpacing(12);
    // The order is fixed by refreshRun, which fills the chips by index, and the object names carry
    // the same index. A new statistic needs a title here, a larger chips_ array and a setValue
    // call there.
    const char* titles[] = {"Length", "Operations", "Writes", "Ramp writes", "Clamped", "Peak tasks"};
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        chips_[i] = new StatChip(titles[i], chipStrip_);
        chips_[i]->setObjectName(QString("automation-simulator-stat-%1").arg(i));
        chipRow->addWidget(chips_[i]);
    }
    headerRow_ = row;
    chipLine_ = new QWidget(this);
    chipLine_->setFixedHeight(24);
    chipLineRow_ = new QHBoxLayout(chipLine_);
    chipLineRow_->setContentsMargins(12, 0, 12, 4);
    // The stretch stays last: placeChips inserts the strip at index 0, before it, which keeps the
    // chips at the left.
    chipLineRow_->addStretch(1);
    column->addWidget(chipLine_);
    row->addSpacing(4);
    row->addWidget(chipStrip_);
    // Must match where the strip was just added, since placeChips moves it only when the wanted
    // place differs from this flag.
    chipsInHeader_ = true;
    column->addWidget(new Divider(Qt::Horizontal, this));

    message_ = new PanelMessageRow(this);
    message_->setObjectName("automation-simulator-message");
    column->addWidget(message_);

    empty_ = new EmptyState("chart.xyaxis.line", "No simulation yet",
                            "Simulate runs the active script in a simulated rig, with the settings of the inspector. "
                            "Nothing reaches the audio engine.",
                            "Simulate", [this] { studio_.simulateActive(model_); }, this);
    empty_->setObjectName("automation-simulator-empty");
    column->addWidget(empty_, 1);

    scroll_ = new SettlingScrollArea(this);
    scroll_->setObjectName("automation-simulator-content");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new PanelFill(KOVA::Palette::surface, scroll_);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stale_ = new PanelText(staleText, KOVA::systemFont(11), KOVA::Palette::warning, true, content);
    stale_->setObjectName("automation-simulator-stale");
    stale_->setContentsMargins(12, 4, 12, 0);
    stack->addWidget(stale_);
    stack->addSpacing(4);
    // In order: label width, ruler, deck lane, curve and marker row heights.
    timeline_ = new SimulationTimeline(TimelineGeometry{178, 22, 18, 46, 22}, content);
    stack->addWidget(timeline_);
    stack->addWidget(new Divider(Qt::Horizontal, content));
    // With true the table is as tall as its rows and has no scroll bar of its own, so the timeline
    // and the trace scroll together in scroll_.
    trace_ = new TraceTable(true, content);
    trace_->setObjectName("automation-simulator-trace");
    // The line belongs to the simulated document, which need not be the active one, so the run's
    // docID goes along with it. The check guards the access to an empty simulation.
    trace_->onSelect = [this](int line) {
        if (studio_.simulation()) studio_.selectLine(line, studio_.simulation()->docID, model_);
    };
    stack->addWidget(trace_);
    stack->addStretch(1);
    scroll_->setWidget(content);
    column->addWidget(scroll_, 1);

    connect(&studio_, &AutomationStudioState::simulationChanged, this, &SimulatorPanel::refreshRun);
    connect(&studio_, &AutomationStudioState::simulationBusyChanged, this, &SimulatorPanel::refresh);
    connect(&studio_, &AutomationStudioState::simulationMessageChanged, this, &SimulatorPanel::refresh);
    connect(&model_, &AppModel::documentsChanged, this, &SimulatorPanel::refreshStale);
    // Shows a run the studio may already hold when the panel is created, and otherwise sets the
    // empty state.
    refreshRun();
}

void SimulatorPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChips();
}

// Adds up the header's parts and compares the sum with the panel's width. With a button of 90, a
// busy indicator of 16, a state of 70 and chips of 420 the sum is 752: at 752 the chips sit in the
// header, at 751 on their own line.
void SimulatorPanel::placeChips() {
    // Room for the button, the name's first letters, the state and the chips on one line.
    const int needed = 24 + simulate_->sizeHint().width() + 12 + busy_->width() + 12 + 80 + 12 +
                       state_->sizeHint().width() + 16 + chipStrip_->sizeHint().width();
    const bool inHeader = width() >= needed;
    // Adding the strip to one layout takes it out of the other, so it is moved only when the place
    // really changes and not on every resize step.
    if (inHeader != chipsInHeader_) {
        chipsInHeader_ = inHeader;
        if (inHeader)
            headerRow_->addWidget(chipStrip_);
        else
            chipLineRow_->insertWidget(0, chipStrip_);
    }
    // The line has a fixed height of 24 and would leave a blank band if it stayed visible without
    // the chips or without a run.
    chipLine_->setVisible(!chipsInHeader_ && studio_.simulation().has_value());
}

// Without a run the old texts stay in the widgets, and refresh hides them. With one, the state and
// the chips must be set before refresh, because placeChips measures their size hints.
void SimulatorPanel::refreshRun() {
    if (const std::optional<SimulationRun>& run = studio_.simulation()) {
        name_->setText("\"" + UserText::name(toQString(run->automation)) + "\"");
        const StudioFormat::StateLabel label = StudioFormat::state(run->result.state, run->result.timedOut);
        state_->set(label.symbol, toQString(label.text), label.color);
        const std::optional<Note> shown = note(*run);
        note_->setVisible(shown.has_value());
        if (shown) {
            note_->setText(shown->text);
            note_->setToolTip(UserText::toolTip(shown->toolTip));
            note_->setColor(shown->color);
        }
        const AutomationStats& stats = run->result.stats;
        chips_[0]->setValue(toQString(StudioFormat::number(run->result.beats, 2)) + " beats");
        chips_[1]->setValue(QString::number(stats.operations));
        chips_[2]->setValue(QString::number(stats.writes));
        chips_[3]->setValue(QString::number(stats.rampWrites));
        chips_[4]->setValue(QString::number(stats.clampedValues));
        chips_[5]->setValue(QString::number(stats.peakTasks));
        timeline_->setRun(*run);
        // The table compares this with the rows it shows and replaces only those from the first
        // difference on.
        trace_->setTrace(run->result.trace);
    }
    refresh();
}

// Sets visibility and the message but leaves the timeline and the trace rows alone, so busy and
// message changes stay cheap. Being busy does not hide a run the studio still holds.
void SimulatorPanel::refresh() {
    const bool hasRun = studio_.simulation().has_value();
    const std::optional<std::string>& message = studio_.simulationMessage();
    busy_->setVisible(studio_.simulationBusy());
    runHeader_->setVisible(hasRun);
    // The strip is not a child of runHeader_, so it has to be hidden separately.
    chipStrip_->setVisible(hasRun);
    placeChips();
    message_->setVisible(message.has_value());
    if (message) message_->setMessage(toQString(*message));
    // A message without a run hides both this and the scroll area, leaving only the message row
    // under the header.
    empty_->setVisible(!hasRun && !message);
    scroll_->setVisible(hasRun);
    refreshStale();
}

void SimulatorPanel::refreshStale() {
    const std::optional<SimulationRun>& run = studio_.simulation();
    stale_->setVisible(run && isStale(*run, model_.documents()));
}

}  // namespace kova

#include "moc_SimulatorPanel.cpp"
