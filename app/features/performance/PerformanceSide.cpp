/*
 * Builds the side column once in the PerformanceSide constructor and from then on only updates it
 * in place from the AppModel. Two paths feed it: refresh() pushes meters, limiter, status lines
 * and the record button, while refreshRuns() matches one row per running automation against the
 * model's list. Button clicks go the other way, to the session's automation host or to the model's
 * recording calls. The status lines are addressed by position, so their creation order, the
 * indexes in refresh() and the table in line() have to agree. Child widgets belong to their Qt
 * parents; the stored pointers are plain references to them.
 */
#include "features/performance/PerformanceSide.h"

#include "design/ControlAccessibility.h"
#include "design/Buttons.h"
#include "design/Divider.h"
#include "design/LevelMeter.h"
#include "design/Panel.h"
#include "design/SettlingScrollArea.h"
#include "design/ShapeTokens.h"
#include "design/Symbols.h"
#include "design/UserText.h"
#include "features/common/TokenLabel.h"
#include "features/common/ToolbarButton.h"
#include "session/AutomationHost.h"

#include <QFontMetricsF>

#include <cmath>
#include "shell/AppModel.h"
#include "shell/StatusViews.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace kova {

namespace {

constexpr KOVA::Color emergencyRed{0xC0283A, 0xC0283A};

// The running automations' rows: as tall as they are while they fit, and scrolling within the
// panel past the height the column leaves them, so every row keeps its size and its Stop stays
// pressable however many run, and the triggers and status below stay in view.
class RunList : public SettlingScrollArea {
public:
    explicit RunList(QWidget* parent) : SettlingScrollArea(parent) {
        setObjectName(QStringLiteral("perform-runs"));
        setAccessibleName(QStringLiteral("Running automations"));
        setFrameShape(QFrame::NoFrame);
        // Lets the content widget follow the viewport's width. With the horizontal bar switched
        // off below, anything wider than the viewport could not be scrolled to.
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Tab goes from Stop to Stop, each brought into view; the list itself is no stop of its own.
        setFocusPolicy(Qt::NoFocus);
        viewport()->setAutoFillBackground(false);
        auto* content = new QWidget(this);
        column_ = new QVBoxLayout(content);
        column_->setContentsMargins(0, 0, 0, 0);
        column_->setSpacing(6);
        setWidget(content);
        content->setAutoFillBackground(false);  // setWidget turned it on; the panel shows through
        // The Stops keep clear of the scroll bar while it shows.
        connect(verticalScrollBar(), &QScrollBar::rangeChanged, this,
                [this](int, int maximum) { column_->setContentsMargins(0, 0, maximum > 0 ? 6 : 0, 0); });
        // However the focus reaches a row (Tab, a click, a screen reader), that row is shown: the
        // scroll area itself brings a child into view only for Tab.
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            // Walks up from the focused widget to the direct child of the content, so the whole
            // row is revealed and not just its Stop. The isAncestorOf test comes first because the
            // walk ends only at the content: a widget from elsewhere in the application would run
            // past the top of its parent chain.
            QWidget* content = widget();
            if (now == nullptr || content == nullptr || !content->isAncestorOf(now)) return;
            QWidget* row = now;
            while (row->parentWidget() != content) row = row->parentWidget();
            ensureWidgetVisible(row, 0, 0);
        });
    }

    QVBoxLayout* column() const { return column_; }

    // Takes the height from the content itself because QScrollArea caps its own hint, which would
    // make a long list ask for less than its rows need. A layout short of room can then shrink the
    // list from this height down to minimumSizeHint().
    QSize sizeHint() const override {
        return QSize(QScrollArea::sizeHint().width(), widget()->sizeHint().height() + 2 * frameWidth());
    }
    // The first row whole at the least.
    QSize minimumSizeHint() const override {
        // Finds the first item that is not hidden: the "Nothing running" note while the list is
        // empty, otherwise the first run's row, since the note at index 0 is then hidden.
        // isHidden() reports only an explicit hide, so this also works before the window is shown.
        // With no such item the height comes to just the frame.
        int first = 0;
        for (int i = 0; i < column_->count() && first == 0; ++i)
            if (QWidget* row = column_->itemAt(i)->widget(); row != nullptr && !row->isHidden())
                first = row->sizeHint().height();
        return QSize(0, std::min(first, widget()->sizeHint().height()) + 2 * frameWidth());
    }

private:
    QVBoxLayout* column_;
};

}  // namespace

// The accessible description has to be set before the minimum height: sizeHint() counts the lines
// that noteLines() cuts from that description, and without it the button would reserve no room for
// the note.
PerformanceStopButton::PerformanceStopButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName("perform-emergency-stop");
    setText("EMERGENCY STOP");
    setAccessibleName("EMERGENCY STOP");
    setAccessibleDescription("Stops automations, bypasses effects. Music keeps playing.");
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(sizeHint().height());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

namespace {
// Both fonts are used by sizeHint() to measure and by paintEvent() to draw. Keeping them in one
// place makes the reserved height match the painted text.
QFont stopTitleFont() { return KOVA::systemFont(15, QFont::Black); }
QFont stopNoteFont() { return KOVA::systemFont(10); }
}  // namespace

// Derives the painted note from the accessible description, so the text seen and the text read
// aloud cannot drift apart. Splitting at ". " drops the full stop of every sentence but the last,
// and the loop puts it back: "Stops automations, bypasses effects. Music keeps playing." gives two
// lines, each ending in one full stop.
QStringList PerformanceStopButton::noteLines() const {
    QStringList lines;
    for (const QString& sentence : accessibleDescription().split(QStringLiteral(". "), Qt::SkipEmptyParts))
        lines << (sentence.endsWith(QLatin1Char('.')) ? sentence : sentence + QLatin1Char('.'));
    return lines;
}

// Adds up the inset, title, a gap of 2, the note lines and the inset again, rounded up so that no
// fraction of a line is lost. With a title 18 high and two note lines of 12 each, that is 12 + 18
// + 2 + 24 + 12 = 68.
QSize PerformanceStopButton::sizeHint() const {
    const double title = QFontMetricsF(stopTitleFont()).height();
    const double note = QFontMetricsF(stopNoteFont()).height() * static_cast<double>(noteLines().size());
    return QSize(276, static_cast<int>(std::ceil(noteInset + title + 2 + note + noteInset)));
}

void PerformanceStopButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = emergencyRed.current();
    if (isDown()) fill = fill.darker(115);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), KOVA::Radius::card, KOVA::Radius::card);
    const QFont title = stopTitleFont();
    const QFont note = stopNoteFont();
    const QStringList lines = noteLines();
    const double titleWidth = QFontMetricsF(title).horizontalAdvance(text());
    const double symbol = 17;
    const double rowWidth = symbol + 6 + titleWidth;
    const double titleHeight = QFontMetricsF(title).height();
    const double noteHeight = QFontMetricsF(note).height();
    // Centres title and note as one block. At the hinted height this leaves exactly noteInset
    // above: (68 - 18 - 2 - 24) / 2 = 12 with the heights used as an example in sizeHint(). The
    // gap of 2 appears in both sums and must be changed in both.
    double y = (height() - titleHeight - 2 - noteHeight * static_cast<double>(lines.size())) / 2.0;
    // Symbol, gap and title are centred together as one row, so the title by itself sits right of
    // the middle.
    double x = (width() - rowWidth) / 2.0;
    Symbols::draw(p, QRectF(x, y + (titleHeight - symbol) / 2.0, symbol, symbol), "hand.raised.fill", Qt::white);
    p.setPen(Qt::white);
    p.setFont(title);
    // The box is 2 wider than the measured title, leaving slack so that rounding does not cut off
    // its last letter.
    p.drawText(QRectF(x + symbol + 6, y, titleWidth + 2, titleHeight), Qt::AlignLeft | Qt::AlignVCenter, text());
    p.setFont(note);
    double lineTop = y + titleHeight + 2;
    for (const QString& line : lines) {
        p.drawText(QRectF(noteInset, lineTop, width() - 2 * noteInset, noteHeight), Qt::AlignHCenter | Qt::AlignVCenter,
                   line);
        lineTop += noteHeight;
    }
}

StatusLine::StatusLine(const QString& label, QWidget* parent) : QWidget(parent), label_(label) {
    // One element: its label the name and what it shows the value, each heard once.
    makeAccessibleReadout(*this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new TokenLabel(label, KOVA::systemFont(11), KOVA::Palette::textSecondary, this));
    valueLabel_ = new TokenLabel(QString(), KOVA::systemFont(11, QFont::DemiBold), KOVA::Palette::textPrimary, this);
    row->addWidget(valueLabel_);
    row->addStretch(1);
    setAccessibleName(label);
}

void StatusLine::setValue(const StatusValue& value) {
    // Skips the label and accessibility updates when nothing changed, as this runs on every
    // refresh. The empty-text test lets the first call through even when the value equals the
    // default-constructed value_, which would otherwise leave the label blank.
    if (value == value_ && !valueLabel_->text().isEmpty()) return;
    value_ = value;
    valueLabel_->setText(value.text);
    valueLabel_->setColor(value.warn ? KOVA::Palette::danger : KOVA::Palette::textPrimary);
    setAccessibleValue(*this, value.text);
}

PerformanceSide::PerformanceSide(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setFixedWidth(columnWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* stop = new PerformanceStopButton(this);
    connect(stop, &QAbstractButton::clicked, this, &PerformanceSide::emergencyStop);
    column->addWidget(stop);

    // Master
    auto* master = new Panel(12, this);
    master->contentLayout()->setSpacing(8);
    master->addWidget(new SectionLabel("Master", master));
    auto* meters = new QHBoxLayout();
    meters->setSpacing(10);
    auto* meterColumn = new QVBoxLayout();
    meterColumn->setSpacing(3);
    left_ = new LevelMeter(master);
    left_->setLabel("Master left");
    right_ = new LevelMeter(master);
    right_->setLabel("Master right");
    for (LevelMeter* meter : {left_, right_}) {
        meter->setHorizontal(true);
        meter->setFixedHeight(10);
        meterColumn->addWidget(meter);
    }
    meters->addLayout(meterColumn, 1);
    peak_ = new TokenLabel("-60.0 dB", KOVA::Typeface::value(), KOVA::Palette::textSecondary, master);
    peak_->setObjectName("perform-master-peak");
    peak_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A fixed width keeps the meters beside the figure from changing length as its digits change.
    peak_->setFixedWidth(62);
    // Its figure changes with every refresh: named once, its figure read when asked.
    peak_->setAccessibleLabel(QStringLiteral("Master peak"));
    makeAccessibleRunningReadout(*peak_);
    meters->addWidget(peak_, 0, Qt::AlignVCenter);
    master->contentLayout()->addLayout(meters);
    auto* limiterRow = new QHBoxLayout();
    limiter_ = new StatusLine("Limiter", master);
    makeAccessibleRunningReadout(*limiter_);  // its gain reduction moves with the music
    output_ = new StatusLine("Output", master);
    limiterRow->addWidget(limiter_);
    limiterRow->addStretch(1);
    limiterRow->addWidget(output_);
    master->contentLayout()->addLayout(limiterRow);
    column->addWidget(master);

    // Automation and triggers
    auto* automation = new Panel(12, this);
    automation->contentLayout()->setSpacing(6);
    automation->addWidget(new SectionLabel("Automation", automation));
    auto* runList = new RunList(automation);
    runList_ = runList;
    runsColumn_ = runList->column();
    // The note stays in the layout at index 0 for good and is only shown or hidden. refreshRuns()
    // relies on this when it places run i at index i + 1.
    nothing_ = new TokenLabel("Nothing running", KOVA::systemFont(12), KOVA::Palette::textTertiary, runList->widget());
    nothing_->setObjectName("perform-nothing-running");
    runsColumn_->addWidget(nothing_);
    automation->addWidget(runList);
    automation->addWidget(new Divider(Qt::Horizontal, automation));
    automation->addWidget(new SectionLabel("Triggers", automation));
    auto* grid = new QWidget(automation);
    grid->setToolTip(QString::fromUtf8("Triggers wake automations that wait with: on trigger(n) { \u2026 }"));
    auto* gridLayout = new QGridLayout(grid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setHorizontalSpacing(4);
    gridLayout->setVerticalSpacing(4);
    // Triggers are numbered from 1, while the grid and pads_ count from 0. Trigger 9 goes to row 8
    // / 8 = 1, column 8 % 8 = 0 and pads_[8]; trigger 16 ends the second row at column 7. The
    // number is captured by value and passed to fire() as it stands.
    for (int n = 1; n <= 16; ++n) {
        auto* pad = new PadButton(QString::number(n), "", KOVA::Palette::textPrimary, 24, 26, grid);
        pad->setObjectName(QString("perform-trigger-%1").arg(n));
        pad->setAccessibleName(QString("Fire trigger %1").arg(n));
        pad->setMinimumWidth(10);
        pad->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(pad, &QAbstractButton::clicked, this, [this, n] { model_.session().host().fire(n); });
        gridLayout->addWidget(pad, (n - 1) / 8, (n - 1) % 8);
        pads_[static_cast<std::size_t>(n - 1)] = pad;
    }
    // Equal stretch, together with the pads' small minimum width and expanding policy, divides the
    // panel's width evenly over the eight columns whatever the number of digits.
    for (int c = 0; c < 8; ++c) gridLayout->setColumnStretch(c, 1);
    automation->addWidget(grid);
    column->addWidget(automation);

    // Status
    auto* status = new Panel(12, this);
    status->contentLayout()->setSpacing(6);
    status->addWidget(new SectionLabel("Status", status));
    // The order here fixes the indexes: refresh() writes to lines_[0] to lines_[4], and line()
    // searches a table in the same order. Adding or moving a label means changing all three.
    // Object names come from the label, so "DSP load" becomes "perform-status-dsp-load".
    for (const char* label : {"Recording", "MIDI", "Audio", "DSP load", "Clock"}) {
        auto* line = new StatusLine(label, status);
        line->setObjectName(QString("perform-status-") + QString(label).toLower().replace(' ', '-'));
        if (QLatin1String(label) == QLatin1String("DSP load")) makeAccessibleRunningReadout(*line);
        lines_.push_back(line);
        status->addWidget(line);
    }
    record_ = new ToolbarButton("", "Start Recording", true, status);
    // Asks the model for the recording state at the moment of the click, not the button's title,
    // which is only as recent as the last refresh.
    connect(record_, &QAbstractButton::clicked, this, [this] {
        if (model_.recording().isRecording)
            model_.stopRecording();
        else
            model_.startRecording();
    });
    status->contentLayout()->addWidget(record_, 0, Qt::AlignLeft);
    column->addWidget(status);
    column->addStretch(1);

    connect(&model_, &AppModel::pulseChanged, this, &PerformanceSide::refresh);
    connect(&model_, &AppModel::runsChanged, this, &PerformanceSide::refreshRuns);
    // A braced list in a range-for needs one common type, so just signals with the same parameter
    // list can share this loop.
    for (auto signal : {&AppModel::recordingChanged, &AppModel::midiSourcesChanged, &AppModel::audioRunningChanged,
                        &AppModel::audioDeviceChanged})
        connect(&model_, signal, this, &PerformanceSide::refresh);
    // The connections above report later changes only, so both calls are needed to fill the column
    // at the start. They come last because they use the widgets created above.
    refreshRuns();
    refresh();
}

// Matches the label exactly, including case, and returns null for an unknown one. Limiter and
// Output sit in the master panel and are not part of lines_, hence the separate checks.
StatusLine* PerformanceSide::line(const QString& label) const {
    if (label == "Limiter") return limiter_;
    if (label == "Output") return output_;
    const char* labels[] = {"Recording", "MIDI", "Audio", "DSP load", "Clock"};
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (label == labels[i]) return lines_[i];
    return nullptr;
}

void PerformanceSide::emergencyStop() {
    model_.session().host().emergencyStop();
    model_.refreshSlow();
    model_.showNotice("Emergency stop: automations stopped, effects bypassed");
}

// Creates the row as a child of the list's content but does not put it in the layout;
// refreshRuns() does that at the right index. Deleting row.row takes the labels, progress track
// and button with it.
PerformanceSide::RunRow PerformanceSide::makeRow(const AutomationRunInfo& run) {
    QWidget* content = runList_->widget();
    RunRow row;
    row.id = run.id;
    row.row = new QWidget(content);
    auto* line = new QHBoxLayout(row.row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    const QString name = UserText::name(QString::fromStdString(run.name));
    row.name = new TokenLabel(name, KOVA::systemFont(12, QFont::DemiBold), KOVA::Palette::textPrimary, row.row);
    row.detail = new TokenLabel(QString(), KOVA::Typeface::caption(), KOVA::Palette::textSecondary, row.row);
    texts->addWidget(row.name);
    texts->addWidget(row.detail);
    // A run without a length, or with one of zero or less, gets no track and row.progress stays
    // null, so users of the row must check it. This is decided once, when the row is made.
    if (run.lengthBeats && *run.lengthBeats > 0) {
        row.progress = new ProgressTrack(row.row);
        row.progress->setFixedHeight(4);
        row.progress->setAccessibleName(name + " progress");
        texts->addWidget(row.progress);
    }
    line->addLayout(texts, 1);
    row.stop = new ToolbarButton("", "Stop", true, row.row);
    row.stop->setObjectName(QString("perform-stop-run-%1").arg(run.id));
    // The handler captures the id and not the run, because the reference points into the model's
    // list, which may have changed by the time Stop is clicked.
    const std::int64_t id = run.id;
    connect(row.stop, &QAbstractButton::clicked, this, [this, id] {
        model_.session().host().stop(id);
        model_.refreshSlow();
    });
    line->addWidget(row.stop, 0, Qt::AlignVCenter);
    // Made while the list is shown, a row shows with it.
    if (content->isVisible()) row.row->show();
    return row;
}

// Works in two steps: rows are rebuilt only when the sequence of run ids differs, then the texts
// and progress of all rows are updated in any case. A change of order alone also counts as a
// difference.
void PerformanceSide::refreshRuns() {
    const std::vector<AutomationRunInfo>& runs = model_.runs();
    bool same = runs.size() == rows_.size();
    for (std::size_t i = 0; same && i < runs.size(); ++i) same = runs[i].id == rows_[i].id;
    if (!same) {
        // Rows are identified by run id: a run's row stays as others start and end, and with it
        // the list's scroll position and a focus on its Stop.
        std::vector<RunRow> next;
        next.reserve(runs.size());
        for (const AutomationRunInfo& run : runs) {
            const auto kept = std::find_if(rows_.begin(), rows_.end(),
                                           [&](const RunRow& row) { return row.row != nullptr && row.id == run.id; });
            if (kept == rows_.end()) {
                next.push_back(makeRow(run));
                continue;
            }
            // The row moves to the new list and its old entry is set to null, which marks it as
            // taken. The search skips such entries, so no row can be used twice, and the deletion
            // below removes only what is left. With rows 4, 7, 9 and runs 7, 9, 12, the rows of 7
            // and 9 are kept, 12 gets a new one and 4 is deleted.
            next.push_back(*kept);
            kept->row = nullptr;
        }
        for (const RunRow& gone : rows_) delete gone.row;
        rows_ = std::move(next);
        // In the runs' order, after the note shown while nothing runs.
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            // Index 0 belongs to the note, hence the + 1. Rows already in place are not touched;
            // another is taken out, which does nothing for a new row, and inserted at its index.
            // Going from front to back means the positions before this one are already final.
            const int at = static_cast<int>(i) + 1;
            if (runsColumn_->itemAt(at) != nullptr && runsColumn_->itemAt(at)->widget() == rows_[i].row) continue;
            runsColumn_->removeWidget(rows_[i].row);
            runsColumn_->insertWidget(at, rows_[i].row);
        }
        // The list's size hints depend on its rows, so the panel's layout is told to ask for them
        // again.
        runList_->updateGeometry();
    }
    nothing_->setVisible(runs.empty());
    for (std::size_t i = 0; i < runs.size() && i < rows_.size(); ++i) {
        rows_[i].name->setText(UserText::name(QString::fromStdString(runs[i].name)));
        rows_[i].detail->setText(PerformanceText::runDetail(runs[i]));
        // A run whose progress cannot be given shows an empty track.
        if (rows_[i].progress) rows_[i].progress->setFraction(PerformanceText::runProgress(runs[i]).value_or(0));
    }
}

void PerformanceSide::refresh() {
    const EngineRenderState render = model_.render();  // one copy for every panel of this build
    left_->setLevel(render.masterPeakL);
    // The comparison is strict: a peak of exactly 1.0 is full scale and does not count as clipped.
    left_->setClipped(render.masterPeakL > 1.0f);
    right_->setLevel(render.masterPeakR);
    right_->setClipped(render.masterPeakR > 1.0f);
    peak_->setText(PerformanceText::masterPeak(render.masterPeakL, render.masterPeakR));
    // Two sources meet here: the limiter's setting is read from the engine's parameter, its gain
    // reduction from the render copy taken above.
    limiter_->setValue(PerformanceText::limiter(
        model_.session().engine().value(ParamAddress::mixer("master.limiter")), render.limiterReductionDB));
    output_->setValue(PerformanceText::output(render.masterPeakL, render.masterPeakR));

    const RecordingStatus& recording = model_.recording();
    lines_[0]->setValue(PerformanceText::recording(recording));
    lines_[1]->setValue(PerformanceText::midi(model_.midiSources().size()));
    const std::optional<AudioDeviceInfo>& device = model_.audioDevice();
    // The device is optional. Its name is read only when there is one, and otherwise an empty
    // optional is passed on.
    lines_[2]->setValue(PerformanceText::audio(model_.audioRunning(),
                                               device ? std::optional<std::string>(device->name) : std::nullopt,
                                               model_.options().silent));
    // "silent mode" alone does not tell a new user that nothing is playing out.
    const QString audioHelp = !model_.audioRunning() && model_.options().silent
                                  ? QStringLiteral("No audio device is in use: KOVA DJ was started in silent mode.")
                                  : QString();
    // Compared first so that tooltip and description are set only on a change and not on every
    // pulse. The same branch removes the help once audio runs.
    if (lines_[2]->toolTip() != audioHelp) {
        lines_[2]->setToolTip(audioHelp);
        lines_[2]->setAccessibleDescription(audioHelp);
    }
    lines_[3]->setValue(PerformanceText::dspLoad(model_.renderLoad(), render.overloads, model_.options().silent));
    lines_[4]->setValue(PerformanceText::clock(model_.clock()));
    // Only the start button carries an identifier.
    const QString recordTitle = recording.isRecording ? QStringLiteral("Stop Recording") : QStringLiteral("Start Recording");
    // The two titles differ in width, so the layout must measure the button again after a change.
    if (record_->text() != recordTitle) {
        record_->setText(recordTitle);
        record_->setAccessibleName(recordTitle);
        record_->updateGeometry();
    }
    // Set outside the title check, so the identifier follows the recording state even on a refresh
    // that leaves the title as it was.
    record_->setObjectName(recording.isRecording ? QString() : QStringLiteral("perform-record"));
}

}  // namespace kova

#include "moc_PerformanceSide.cpp"
