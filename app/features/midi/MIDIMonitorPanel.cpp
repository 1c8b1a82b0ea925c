/*
 * Lists incoming MIDI messages as a table that follows the controller's event buffer. On
 * `monitorChanged` the panel's `refresh` passes the buffer to the model, which removes and appends
 * just the rows that differ; the delegate then paints each visible row straight from the model's
 * events. Titles and rows take their rectangles from the same column table, so they line up when
 * equally wide. The panel keeps the id of the newest event it has shown, to tell new messages from
 * other changes such as pausing. Pause and Clear act on the controller, not on the model.
 */
#include "features/midi/MIDIMonitorPanel.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include "design/Buttons.h"
#include "design/Divider.h"
#include "design/EmptyState.h"
#include "design/RowsOnScreen.h"
#include "design/UserText.h"
#include "features/common/TokenLabel.h"
#include "features/midi/MIDIController.h"
#include "features/midi/MIDIParts.h"
#include "features/midi/MIDIText.h"

namespace kova {

namespace {

constexpr int rowHeight = 20;
constexpr int margin = 12;

QFont monitorRowFont() {
    return KOVA::systemFont(11, QFont::Normal, true);
}

// Column rectangles across a width, in the order of columns().
std::vector<QRect> columnRects(const QRect& area) {
    const auto& cols = MIDIMonitorPanel::columns();
    int fixed = 0;
    for (const auto& c : cols) fixed += c.width;
    // The single column of width 0 takes what is left. The others add up to 294, so an area 400
    // wide leaves 400 - 24 - 294 = 82 for Device, which runs from 66 to 148, and Value ends at
    // 388, one margin from the edge. Below 318 the rest is held at 0 and the columns run past the
    // right margin.
    const int rest = std::max(0, area.width() - 2 * margin - fixed);
    std::vector<QRect> out;
    int x = area.left() + margin;
    for (const auto& c : cols) {
        const int w = c.width > 0 ? c.width : rest;
        out.emplace_back(x, area.top(), w, area.height());
        x += w;
    }
    return out;
}

// The column titles on the raised surface at half opacity.
class ColumnTitles : public QWidget {
public:
    explicit ColumnTitles(QWidget* parent) : QWidget(parent) { setFixedHeight(22); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QColor band = KOVA::Palette::surfaceRaised.current();
        band.setAlphaF(0.5);
        p.fillRect(rect(), band);
        p.setFont(KOVA::Typeface::label());
        p.setPen(KOVA::Palette::textTertiary.current());
        const auto rects = columnRects(rect());
        const auto& cols = MIDIMonitorPanel::columns();
        for (std::size_t i = 0; i < cols.size(); ++i) {
            QRect r = rects[i];
            // Left-aligned text starts 8 further in, to stand clear of the right-aligned column
            // before it. The delegate uses the same inset, and the two have to change together.
            if (!cols[i].trailing) r.adjust(8, 0, 0, 0);
            p.drawText(r, (cols[i].trailing ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                       QString::fromLatin1(cols[i].title).toUpper());
        }
    }
};

}  // namespace

// ---- Model

void MIDIMonitorModel::sync(const std::vector<MIDIMonitorEvent>& events) {
    // Ids only grow, so the rows kept are a tail of the old rows and a head of the new ones.
    if (events.empty()) {
        // `beginRemoveRows` takes an inclusive range, so an empty model has to return first: its
        // last row would be -1.
        if (rows_.empty()) return;
        beginRemoveRows({}, 0, static_cast<int>(rows_.size()) - 1);
        rows_.clear();
        endRemoveRows();
        return;
    }
    // Rows older than the buffer's first event have left it. With rows 1 to 5 and events 4 to 7,
    // three rows go and 4 and 5 stay.
    const std::uint64_t first = events.front().id;
    std::size_t drop = 0;
    while (drop < rows_.size() && rows_[drop].id < first) ++drop;
    if (drop > 0) {
        beginRemoveRows({}, 0, static_cast<int>(drop) - 1);
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(drop));
        endRemoveRows();
    }
    // Zero stands for "no rows kept", so event ids have to start above 0 to be inserted. The
    // binary search needs events in rising id order. In the example the last kept id is 5, so it
    // finds 6, and events 6 and 7 become rows 2 and 3.
    const std::uint64_t last = rows_.empty() ? 0 : rows_.back().id;
    auto from = std::upper_bound(events.begin(), events.end(), last,
                                 [](std::uint64_t id, const MIDIMonitorEvent& e) { return id < e.id; });
    if (from == events.end()) return;
    const int at = static_cast<int>(rows_.size());
    // The views are told before the rows change and again after. Appending in place, instead of
    // resetting the model, leaves the kept rows valid for the view.
    beginInsertRows({}, at, at + static_cast<int>(events.end() - from) - 1);
    rows_.insert(rows_.end(), from, events.end());
    endInsertRows();
}

int MIDIMonitorModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has children, so a valid parent has none.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant MIDIMonitorModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const MIDIMonitorEvent& e = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case idRole:
            return QVariant::fromValue<qulonglong>(e.id);
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            // One sentence for the whole row, since the delegate paints the cells itself and a
            // screen reader has no columns to read. Channels count from 0 in the message and from
            // 1 on screen.
            return QString::fromStdString(e.device + ", " + MIDIText::type(e.message) + ", channel " +
                                          std::to_string(e.message.channel() + 1) + ", " +
                                          MIDIText::number(e.message) + ", " + MIDIText::value(e.message));
        default:
            return {};
    }
}

// ---- Delegate

MIDIMonitorDelegate::MIDIMonitorDelegate(const MIDIController& controller, QObject* parent)
    : QStyledItemDelegate(parent), controller_(controller) {}

// The same size for each row, which `setUniformItemSizes` relies on. The width is nominal, as
// cells are laid out in the rectangle the view gives.
QSize MIDIMonitorDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {200, rowHeight};
}

void MIDIMonitorDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    // The cast is unchecked: the view has to use a `MIDIMonitorModel` directly, with no proxy
    // model between them.
    const auto* model = static_cast<const MIDIMonitorModel*>(index.model());
    const MIDIMonitorEvent& e = model->event(index.row());
    // Cells, colours and `columns()` are matched by position. Adding or moving a column means
    // changing all three, and the count of 6 in the loop below.
    const QString cells[6] = {
        QString::fromStdString(MIDIController::timeText(e.hostTime, controller_.monitorStart())),
        UserText::name(QString::fromStdString(e.device)),
        QString::fromStdString(MIDIText::type(e.message)),
        QString::number(e.message.channel() + 1),
        QString::fromStdString(MIDIText::number(e.message)),
        QString::fromStdString(MIDIText::value(e.message)),
    };
    const KOVA::Color colours[6] = {KOVA::Palette::textTertiary, KOVA::Palette::textSecondary,
                                    KOVA::Palette::textPrimary,  KOVA::Palette::textSecondary,
                                    KOVA::Palette::textPrimary,  KOVA::Palette::textPrimary};
    // The view uses one painter for many rows, so font and pen are put back at the end.
    p->save();
    // Every cell in the monospaced face, so the rows read as a table of columns.
    const QFont font = monitorRowFont();
    const QFontMetricsF metrics(font);
    p->setFont(font);
    const auto rects = columnRects(option.rect);
    const auto& cols = MIDIMonitorPanel::columns();
    for (std::size_t i = 0; i < 6; ++i) {
        QRect r = rects[i];
        if (!cols[i].trailing) r.adjust(8, 0, 0, 0);
        p->setPen(colours[i].current());
        p->drawText(r, (cols[i].trailing ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                    metrics.elidedText(cells[i], Qt::ElideRight, r.width()));
    }
    p->restore();
}

// ---- Panel

const std::vector<MIDIMonitorPanel::Column>& MIDIMonitorPanel::columns() {
    // A width of 0 marks the column that stretches; `trailing` aligns to the right. `columnRects`
    // gives each such column the full rest, so there should be just one.
    static const std::vector<Column> cols{{"Time", 54, true}, {"Device", 0, false}, {"Type", 96, false},
                                          {"Ch", 26, true},   {"Number", 70, true}, {"Value", 48, true}};
    return cols;
}

MIDIMonitorPanel::MIDIMonitorPanel(MIDIController& controller, QWidget* parent)
    : Panel(0, parent), controller_(controller), model_(new MIDIMonitorModel(this)) {
    setObjectName(QStringLiteral("midi-monitor"));
    setAccessibleName(QStringLiteral("Incoming messages"));
    contentLayout()->setSpacing(0);

    auto* header = new QWidget(this);
    header->setFixedHeight(36);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    row->addWidget(new SectionLabel(QStringLiteral("Incoming messages"), header));
    caption_ = new TokenLabel(QString(), KOVA::Typeface::caption(), KOVA::Palette::textTertiary, header);
    caption_->setObjectName(QStringLiteral("midi-monitor-count"));
    row->addWidget(caption_);
    row->addStretch(1);
    pause_ = new ToggleChip(QStringLiteral("Pause"), "pause.fill", KOVA::Palette::warning, header);
    pause_->setObjectName(QStringLiteral("midi-monitor-pause"));
    pause_->setAccessibleName(QStringLiteral("Pause the monitor"));
    // The click changes the controller's state and leaves the chip alone; its text, symbol and
    // state are set in `refresh`.
    connect(pause_, &QAbstractButton::clicked, this,
            [this] { controller_.setPaused(!controller_.paused()); });
    row->addWidget(pause_);
    auto* clear = new QPushButton(QStringLiteral("Clear"), header);
    clear->setObjectName(QStringLiteral("midi-monitor-clear"));
    clear->setFont(KOVA::systemFont(11));
    clear->setFixedHeight(22);
    connect(clear, &QPushButton::clicked, this, [this] { controller_.clearMonitor(); });
    row->addWidget(clear);
    addWidget(header);
    addWidget(new Divider(Qt::Horizontal, this));
    addWidget(new ColumnTitles(this));
    addWidget(new Divider(Qt::Horizontal, this));

    stack_ = new QStackedWidget(this);
    auto* empty = new EmptyState(
        "waveform.path", QStringLiteral("Nothing received yet"),
        QStringLiteral("Move a fader or press a pad on a connected controller: each message is "
                       "listed here as it arrives."),
        {}, {}, stack_);
    empty->setObjectName(QStringLiteral("midi-monitor-empty"));
    // The empty state's message may be 420 points wide; this column is 400 wide.
    if (auto* message = empty->findChild<QLabel*>(QStringLiteral("empty-state-message"))) {
        message->setFixedWidth(std::min(message->width(), 340));
        // A narrower label wraps onto more lines, so the height is worked out from the width just
        // set.
        message->setMinimumHeight(message->heightForWidth(message->width()));
    }
    // The empty state is added first and the list second: `refresh` switches between them by
    // index, 0 and 1.
    stack_->addWidget(empty);
    list_ = new RowsOnScreen<QListView>(stack_);
    list_->setObjectName(QStringLiteral("midi-monitor-list"));
    // Each cell is one line, cut short when too long.
    list_->setProperty("kovaElides", true);
    list_->setAccessibleName(QStringLiteral("Incoming messages"));
    list_->setModel(model_);
    readRowsFromModel(*list_);
    list_->setItemDelegate(new MIDIMonitorDelegate(controller_, list_));
    list_->setUniformItemSizes(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    stack_->addWidget(list_);
    addWidget(stack_, 1);
    // Lets `eventFilter` see the list's Show events.
    list_->installEventFilter(this);

    connect(&controller_, &MIDIController::monitorChanged, this, &MIDIMonitorPanel::refresh);
    // Fills the panel with events the controller may already hold, without waiting for the next
    // signal.
    refresh();
}

bool MIDIMonitorPanel::eventFilter(QObject* watched, QEvent* event) {
    // Coming into view (the screen shown again, the list replacing the empty state) the list
    // stands on its newest row. Asked again once the layout has given the list its height.
    if (watched == list_ && event->type() == QEvent::Show) {
        list_->scrollToBottom();
        // Runs when control returns to the event loop. The list is the timer's context, so the
        // call is dropped if the list is destroyed before then.
        QTimer::singleShot(0, list_, [list = list_] { list->scrollToBottom(); });
    }
    return Panel::eventFilter(watched, event);
}

void MIDIMonitorPanel::refresh() {
    const auto& events = controller_.events();
    // The model comes first, so that the new rows exist when the list is scrolled to its end
    // below.
    model_->sync(events);
    caption_->setText(QStringLiteral("last %1 of 200").arg(events.size()));
    const bool paused = controller_.paused();
    pause_->setOn(paused);
    pause_->setText(paused ? QStringLiteral("Paused") : QStringLiteral("Pause"));
    pause_->setSymbol(paused ? "play.fill" : "pause.fill");
    // "Paused" is longer than "Pause", so the layout is asked to measure the chip again.
    pause_->updateGeometry();
    stack_->setCurrentIndex(events.empty() ? 0 : 1);
    const std::uint64_t last = events.empty() ? 0 : events.back().id;
    // Scrolls only when the newest id has changed. A refresh without a new message, such as one
    // after pausing, leaves the user's scroll position alone. Clearing sets the id back to 0, and
    // there is nothing to scroll to.
    if (last != lastID_) {
        lastID_ = last;
        if (last != 0) list_->scrollToBottom();
    }
}

}  // namespace kova

#include "moc_MIDIMonitorPanel.cpp"
