/*
 * Lists the trace lines of automation runs in a wrapping view that can be narrowed. refresh is the
 * centre: it takes the model's lines, drops those the clear mark or the filters exclude, and hands
 * the rest to LogLinesModel::setLines, which turns the difference into row removals, changes and
 * insertions. The delegate then measures and paints rows from those lines, and the selection
 * inside a text uses the same wrapped layout. Filter choices, the clear mark and the model's
 * change signal lead back to refresh, which also updates the run picker and follows new lines
 * while autoscroll is on.
 */
#include "features/automation/panels/LogPanel.h"

#include "design/Divider.h"
#include "design/EmptyState.h"
#include "design/FixedText.h"
#include "design/QtText.h"
#include "design/RowsOnScreen.h"
#include "design/Symbols.h"
#include "design/UserText.h"
#include "features/automation/AutomationStudioState.h"
#include "features/automation/StudioControls.h"
#include "features/automation/StudioFormat.h"
#include "features/automation/panels/PanelParts.h"
#include "session/AutomationHost.h"
#include "session/DJSession.h"
#include "shell/AppModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <set>

namespace kova {

namespace {

// The index must be valid and come straight from a LogLinesModel, as the cast is unchecked; a
// proxy model in between would break it. The reference lasts only until setLines next changes the
// rows.
const AutomationLogLine& logLineAt(const QModelIndex& index) {
    const auto* model = static_cast<const LogLinesModel*>(index.model());
    return model->lines()[static_cast<std::size_t>(index.row())];
}

// The columns before the text, with their gaps, and the row's side padding.
constexpr int logLeadingColumns = 12 + 38 + 8 + 150 + 8 + 70 + 8 + 84 + 8;
// The leading columns add up to 386, so with the 12 of right padding a row 1000 wide leaves 602
// for text. The floor of 1 keeps the width positive in a view narrower than 399.
int logTextWidth(int rowWidth) { return std::max(1, rowWidth - logLeadingColumns - 12); }

WrappedText wrappedLogText(const AutomationLogLine& line, int width) {
    return WrappedText(QString::fromStdString(line.text), KOVA::Typeface::mono(), width);
}

// The text column of a row as drawn, after the leading columns and 2 points down.
LineStretchSelection::Placed placedLogText(const QListView& view, const QModelIndex& index) {
    // These offsets repeat the ones paint adds to the row's rectangle. Change both together, or a
    // chosen stretch no longer lies under its characters.
    return {wrappedLogText(logLineAt(index), logTextWidth(view.viewport()->width())), QPoint(logLeadingColumns, 2)};
}

// A log row: run, automation, beat, kind and text columns in the mono face, on the first line's
// baseline. The text column takes the rest of the width and wraps there; the others keep one line.
// A stretch chosen inside the text is marked under its characters instead of the whole row.
class LogRowDelegate : public QStyledItemDelegate {
public:
    LogRowDelegate(QListView* view, const LineStretchSelection* stretch)
        : QStyledItemDelegate(view), view_(view), stretch_(stretch) {}
    // The height depends on the line and on the viewport's width, so both are the key of the
    // lookup. The lambda asks the one-line fit first and builds the full wrapped layout only when
    // that gives no height.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const AutomationLogLine& line = logLineAt(index);
        const int width = logTextWidth(view_->viewport()->width());
        static const OneLineFit fit(KOVA::Typeface::mono());
        const int height = heights_.height(line.id, width, [&] {
            const std::optional<int> counted = fit.height(line.text, width);
            return counted ? *counted : wrappedLogText(line, width).height();
        });
        // The floor of one text line keeps room for the other columns when the text is shorter.
        // The 4 is the 2 points that paint leaves at the top and 2 more below: a text 30 high
        // makes a row of 34.
        return QSize(view_->viewport()->width(),
                     std::max(height, QFontMetrics(KOVA::Typeface::mono()).height()) + 4);
    }
    // The base delegate is not called, so background, selection and columns are drawn here. The
    // text wraps to the viewport's width, as in sizeHint; another width could need more lines than
    // the row has height for.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const AutomationLogLine& line = logLineAt(index);
        const QRect r = option.rect;
        const WrappedText text = wrappedLogText(line, logTextWidth(view_->viewport()->width()));
        const QPointF textTopLeft(r.left() + logLeadingColumns, r.top() + 2);
        if (stretch_->stretch(index)) {
            stretch_->paint(*p, index, text, textTopLeft);
        } else if (option.state & QStyle::State_Selected) {
            QColor fill = KOVA::Palette::accent.current();
            fill.setAlphaF(0.16f);
            p->fillRect(r, fill);
        }
        const QFont& mono = KOVA::Typeface::mono();
        const QFontMetrics metrics(mono);
        p->setFont(mono);
        int x = r.left() + 12;
        const int top = r.top() + 2, h = metrics.height();
        // Draws one column and moves x past it and its gap, so the order of the calls is the order
        // of the columns. From the row's left edge x goes 12, 58, 216 and then 294, where the
        // kind's symbol stands.
        const auto cell = [&](int width, Qt::Alignment align, const QString& cellText, const QColor& colour) {
            p->setPen(colour);
            p->drawText(QRect(x, top, width, h), static_cast<int>(align | Qt::AlignVCenter),
                        metrics.elidedText(cellText, Qt::ElideRight, width));
            x += width + 8;
        };
        cell(38, Qt::AlignLeft, LogPanel::runLabel(line.runID), KOVA::Palette::textSecondary.current());
        cell(150, Qt::AlignLeft, index.data(LogLinesModel::automationRole).toString(),
             KOVA::Palette::textPrimary.current());
        cell(70, Qt::AlignRight, fixedQText(line.beat, 2), KOVA::Palette::textSecondary.current());
        const StudioFormat::TraceMark mark = StudioFormat::trace(line.kind);
        const QColor markColour = mark.color.current();
        // The kind column's 84 points are split by hand: a 12-point symbol, a gap of 6 and 66 for
        // the word. x is not moved past it, as the text has its own fixed left edge.
        Symbols::draw(*p, QRectF(x, top + (h - 12) / 2.0, 12, 12), mark.symbol, markColour);
        p->setPen(markColour);
        p->drawText(QRect(x + 18, top, 66, h), Qt::AlignLeft | Qt::AlignVCenter,
                    metrics.elidedText(toQString(toString(line.kind)), Qt::ElideRight, 66));
        p->setPen(KOVA::Palette::textPrimary.current());
        text.draw(*p, textTopLeft);
    }

private:
    QListView* view_;
    const LineStretchSelection* stretch_;
    mutable WrappedRowHeights heights_;
};

}  // namespace

void LogLinesModel::setLines(const std::vector<AutomationLogLine>& lines) {
    // Both lists are in increasing id order: first the rows whose ids are gone leave, in
    // contiguous ranges from the bottom up, then the new ids join.
    std::set<std::int64_t> wanted;
    for (const AutomationLogLine& line : lines) wanted.insert(line.id);
    // Going from the bottom up, a removal does not shift the rows still to be looked at. The index
    // is signed so that an empty list starts at -1 and skips the loop.
    for (int row = static_cast<int>(lines_.size()) - 1; row >= 0;) {
        if (wanted.contains(lines_[static_cast<std::size_t>(row)].id)) {
            --row;
            continue;
        }
        int first = row;
        while (first > 0 && !wanted.contains(lines_[static_cast<std::size_t>(first - 1)].id)) --first;
        // Qt takes the last row as part of the range, while erase wants the position after it,
        // hence the + 1 below. The vector may change only between the begin and end calls.
        beginRemoveRows({}, first, row);
        lines_.erase(lines_.begin() + first, lines_.begin() + row + 1);
        endRemoveRows();
        row = first - 1;
    }
    // From here on each held id is also in the new list, so the held line at this position has
    // either the same id as the next new line or a greater one.
    std::size_t at = 0;
    for (std::size_t i = 0; i < lines.size();) {
        if (at < lines_.size() && lines_[at].id == lines[i].id) {
            if (!(lines_[at] == lines[i])) {
                lines_[at] = lines[i];
                Q_EMIT dataChanged(index(static_cast<int>(at)), index(static_cast<int>(at)));
            }
            ++at;
            ++i;
            continue;
        }
        // Gathers the new lines that belong before the held one, to insert them as one range. With
        // 4 and 8 held and 4, 5, 6, 8 wanted, 5 and 6 become rows 1 and 2 and the position moves
        // on to 3, where 8 now is. Ids out of order could leave the range empty, and the loop
        // would not advance.
        std::size_t end = i;
        while (end < lines.size() && (at >= lines_.size() || lines[end].id < lines_[at].id)) ++end;
        beginInsertRows({}, static_cast<int>(at), static_cast<int>(at + (end - i)) - 1);
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), lines.begin() + static_cast<std::ptrdiff_t>(i),
                      lines.begin() + static_cast<std::ptrdiff_t>(end));
        endInsertRows();
        at += end - i;
        i = end;
    }
}

int LogLinesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant LogLinesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const AutomationLogLine& line = lines_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(line.text);
        case Qt::AccessibleTextRole:
            return LogPanel::runLabel(line.runID) + ", " + QString::fromStdString(line.automation) + ", beat " +
                   fixedQText(line.beat, 2) + ", " + toQString(toString(line.kind)) + ": " + QString::fromStdString(line.text);
        case Qt::UserRole:
            return static_cast<qlonglong>(line.id);
        case automationRole:  // as drawn: the script's name for it, isolated from its direction controls
            return UserText::name(QString::fromStdString(line.automation));
        default:
            return {};
    }
}

std::vector<AutomationLogLine> LogPanel::visibleLines(const std::vector<AutomationLogLine>& lines,
                                                      std::int64_t clearedThrough, std::optional<TraceKind> kind,
                                                      std::optional<std::int64_t> run) {
    std::vector<AutomationLogLine> shown;
    for (const AutomationLogLine& line : lines)
        if (line.id > clearedThrough && (!kind || line.kind == *kind) && (!run || line.runID == *run))
            shown.push_back(line);
    return shown;
}

// Neither filter is applied, so choosing a kind does not shorten the list of runs. Runs 3, 0, 3, 2
// give 0, 2, 3.
std::vector<std::int64_t> LogPanel::runChoices(const std::vector<AutomationLogLine>& lines,
                                               std::int64_t clearedThrough) {
    std::set<std::int64_t> runs;
    for (const AutomationLogLine& line : lines)
        if (line.id > clearedThrough) runs.insert(line.runID);
    return {runs.begin(), runs.end()};
}

QString LogPanel::runLabel(std::int64_t run) { return run == 0 ? QString("host") : "#" + QString::number(run); }

// Fills the kind picker in this order. A kind left out here cannot be picked, and setKind with it
// would leave the picker blank while the filter still applied.
const std::vector<TraceKind>& LogPanel::kindChoices() {
    static const std::vector<TraceKind> kinds = {TraceKind::start, TraceKind::write, TraceKind::action,
                                                 TraceKind::ramp,  TraceKind::spawn, TraceKind::handler,
                                                 TraceKind::print, TraceKind::warning, TraceKind::error,
                                                 TraceKind::finish};
    return kinds;
}

LogPanel::LogPanel(AppModel& model, AutomationStudioState& studio, QWidget* parent)
    : QWidget(parent), model_(model), studio_(studio), lines_(this) {
    setObjectName("automation-log");
    setAccessibleName("Log");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const auto [toolbar, row] = panelHeader(this, 30, 8);
    row->addWidget(new PanelText("Kind", KOVA::systemFont(11), KOVA::Palette::textSecondary, false, toolbar));
    kindPicker_ = new QComboBox(toolbar);
    kindPicker_->setObjectName("automation-log-kind");
    kindPicker_->setAccessibleName("Kind");
    kindPicker_->setFont(KOVA::systemFont(11));
    // The -1 stands for no filter and is told apart by being negative. This item has to stay
    // first, because setKind selects index 0 when the filter is taken off.
    kindPicker_->addItem("All kinds", -1);
    for (TraceKind kind : kindChoices()) kindPicker_->addItem(toQString(toString(kind)), static_cast<int>(kind));
    // activated is emitted for the user's choices only, so the setCurrentIndex in setKind does not
    // call back into it.
    connect(kindPicker_, &QComboBox::activated, this, [this](int index) {
        const int value = kindPicker_->itemData(index).toInt();
        setKind(value < 0 ? std::nullopt : std::optional<TraceKind>(static_cast<TraceKind>(value)));
    });
    row->addWidget(kindPicker_);
    row->addWidget(new PanelText("Run", KOVA::systemFont(11), KOVA::Palette::textSecondary, false, toolbar));
    runPicker_ = new QComboBox(toolbar);
    runPicker_->setObjectName("automation-log-run");
    runPicker_->setAccessibleName("Run");
    runPicker_->setFont(KOVA::systemFont(11));
    runPicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(runPicker_, &QComboBox::activated, this, [this](int index) {
        const qlonglong value = runPicker_->itemData(index).toLongLong();
        setRun(value < 0 ? std::nullopt : std::optional<std::int64_t>(value));
    });
    row->addWidget(runPicker_);
    autoscrollBox_ = new QCheckBox("Autoscroll", toolbar);
    autoscrollBox_->setObjectName("automation-log-autoscroll");
    autoscrollBox_->setFont(KOVA::systemFont(11));
    autoscrollBox_->setChecked(true);
    connect(autoscrollBox_, &QCheckBox::toggled, this, [this](bool on) { autoscroll_ = on; });
    row->addWidget(autoscrollBox_);
    row->addStretch(1);
    count_ = new PanelText({}, KOVA::Typeface::caption(), KOVA::Palette::textTertiary, false, toolbar);
    count_->setObjectName("automation-log-count");
    row->addWidget(count_);
    auto* clearButton = new StudioIconButton("trash", "Clear", KOVA::Palette::textPrimary, false, toolbar);
    clearButton->setObjectName("automation-log-clear");
    connect(clearButton, &QAbstractButton::clicked, this, &LogPanel::clear);
    row->addWidget(clearButton);
    column->addWidget(toolbar);
    column->addWidget(new Divider(Qt::Horizontal, this));

    empty_ = new EmptyState("list.bullet.rectangle", "No log lines",
                            "Lines appear here while automations run on the live engine.", {}, {}, this);
    column->addWidget(empty_, 1);
    auto* listArea = new PanelFill(KOVA::Palette::surface, this);
    auto* listColumn = new QVBoxLayout(listArea);
    listColumn->setContentsMargins(0, 0, 0, 0);
    list_ = new RowsOnScreen<QListView>(listArea);
    list_->setObjectName("automation-log-list");
    list_->setAccessibleName("Log");
    // The text wraps; only the automation's name keeps to its one line and may end in an ellipsis.
    list_->setProperty("kovaElidedRole", LogLinesModel::automationRole);
    list_->setModel(&lines_);
    readRowsFromModel(*list_);
    stretch_ = new LineStretchSelection(list_,
                                        [view = list_](const QModelIndex& index) { return placedLogText(*view, index); });
    list_->setItemDelegate(new LogRowDelegate(list_, stretch_));
    // Lays the rows out again when the view is resized; their heights depend on its width.
    list_->setResizeMode(QListView::Adjust);
    list_->setWordWrap(true);
    makeRowsCopyable(
        list_, [](const QModelIndex& index) { return index.data(Qt::DisplayRole).toString(); }, stretch_);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    listColumn->addWidget(list_);
    column->addWidget(listArea, 1);
    listArea_ = listArea;

    connect(&model_, &AppModel::logLinesChanged, this, &LogPanel::refresh);
    connect(&studio_, &AutomationStudioState::logClearedThroughIDChanged, this, &LogPanel::refresh);
    refresh();
    lastVisibleID_ = lines_.lines().empty() ? std::nullopt : std::optional<std::int64_t>(lines_.lines().back().id);
}

// The scroll waits for the event loop, so that the show event is finished first. With the list as
// the timer's context, nothing runs if the list is gone by then.
void LogPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (autoscroll_ && !lines_.lines().empty()) QTimer::singleShot(0, list_, [view = list_] { view->scrollToBottom(); });
}

void LogPanel::setKind(std::optional<TraceKind> kind) {
    kind_ = kind;
    kindPicker_->setCurrentIndex(kind ? kindPicker_->findData(static_cast<int>(*kind)) : 0);
    refresh();
}

// The picker is not set here: refresh reaches refreshRuns, which selects the item from run_.
void LogPanel::setRun(std::optional<std::int64_t> run) {
    run_ = run;
    refresh();
}

// Goes through the box, whose toggled signal sets autoscroll_, so the two cannot drift apart.
void LogPanel::setAutoscroll(bool on) { autoscrollBox_->setChecked(on); }

void LogPanel::refreshRuns() {
    const std::vector<std::int64_t> runs = runChoices(model_.logLines(), studio_.logClearedThroughID());
    std::vector<qlonglong> shown;
    for (int i = 1; i < runPicker_->count(); ++i) shown.push_back(runPicker_->itemData(i).toLongLong());
    // The items are rebuilt only when the runs differ, not at each new line. The count check is
    // for the first call: with no runs both lists are empty and equal, yet "All runs" must still
    // be added.
    if (runPicker_->count() == 0 || !std::equal(shown.begin(), shown.end(), runs.begin(), runs.end())) {
        runPicker_->clear();
        runPicker_->addItem("All runs", qlonglong(-1));
        for (std::int64_t run : runs) runPicker_->addItem(runLabel(run), static_cast<qlonglong>(run));
    }
    // A run filter that is no longer offered stays set; the picker then shows none.
    runPicker_->setCurrentIndex(run_ ? runPicker_->findData(static_cast<qlonglong>(*run_)) : 0);
}

void LogPanel::refresh() {
    const std::vector<AutomationLogLine> shown =
        visibleLines(model_.logLines(), studio_.logClearedThroughID(), kind_, run_);
    lines_.setLines(shown);
    refreshRuns();
    count_->setText(QString::number(shown.size()) + " lines");
    empty_->setVisible(shown.empty());
    listArea_->setVisible(!shown.empty());
    const std::optional<std::int64_t> last =
        shown.empty() ? std::nullopt : std::optional<std::int64_t>(shown.back().id);
    // Scrolls only when the newest shown line is another one, say 42 after 41; lines that leave at
    // the top or change in place do not move the view.
    if (last && last != lastVisibleID_ && autoscroll_)
        QTimer::singleShot(0, list_, [view = list_] { view->scrollToBottom(); });
    // Recorded with autoscroll off too, so that after it is turned on the next refresh jumps only
    // if a newer line has come.
    lastVisibleID_ = last;
}

// The mark is taken from the whole log, not from the filtered rows: if the last shown line is 40
// and the log ends at 57, it becomes 57. It is read before the host's log is cleared, and an empty
// log leaves it as it was.
void LogPanel::clear() {
    const std::vector<AutomationLogLine>& all = model_.logLines();
    if (!all.empty()) studio_.setLogClearedThroughID(all.back().id);
    model_.session().host().clearLog();
}

}  // namespace kova

#include "moc_LogPanel.cpp"
