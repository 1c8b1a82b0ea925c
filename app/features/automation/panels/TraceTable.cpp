/*
 * Shows a run's trace as a list in four columns, with the event text wrapped in its own. A new
 * trace goes to TraceModel, which changes only the rows from the first difference on;
 * TraceRowHeights drops the heights of those rows, and the list asks the delegate for sizes, which
 * measures them again on demand. Header, measuring and painting all take the event column from
 * TraceTable::textWidth, so a change to the columns belongs there. A table sized to its contents
 * also adds up the row heights and fixes its own height to the sum.
 */
#include "features/automation/panels/TraceTable.h"

#include "design/DesignTokens.h"
#include "design/FixedText.h"
#include "design/QtText.h"
#include "design/RowsOnScreen.h"
#include "design/Symbols.h"
#include "features/automation/StudioFormat.h"
#include "features/automation/panels/PanelParts.h"

#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace kova {

namespace {

// The inset at both row ends and the gap between columns. Header, rows and textWidth all use these
// two, which keeps the titles over their cells.
constexpr int tracePadding = 12;
constexpr int traceSpacing = 8;

// Measuring and drawing must use the same font, or the wrapped text would not fit the height
// reserved for it.
const QFont& rowFont() { return KOVA::Typeface::mono(); }

int oneLineHeight() { return QFontMetrics(rowFont()).height(); }

// Used both to measure and to draw, so a row breaks its lines in the same places each time, given
// the same width.
WrappedText wrappedEvent(const TraceRow& event, int width) {
    return WrappedText(QString::fromStdString(event.text), rowFont(), width);
}

// Paints one trace row in the four columns of the header: the event wraps in its column, the
// other cells stand on its first line.
class TraceRowDelegate : public QStyledItemDelegate {
public:
    // Neither pointer is owned here; the heights are the table's member, shared with its
    // fitHeight.
    TraceRowDelegate(QListView* view, TraceRowHeights* heights)
        : QStyledItemDelegate(view), view_(view), heights_(heights) {}

    // Takes the width from the viewport, as paint does for the event text. The cast relies on the
    // view showing a TraceModel directly; a proxy model in between would break it.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const auto* model = static_cast<const TraceModel*>(index.model());
        const int width = view_->viewport()->width();
        return QSize(width, heights_->height(*model, index.row(), TraceTable::textWidth(width)));
    }

    // Selection wins over hover, and hover is drawn only on rows with a script line, the ones a
    // click can act on.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto* model = static_cast<const TraceModel*>(index.model());
        const TraceRow& event = model->trace()[static_cast<std::size_t>(index.row())];
        const QRect r = option.rect;
        if (option.state & QStyle::State_Selected) {
            QColor fill = KOVA::Palette::accent.current();
            fill.setAlphaF(0.16f);
            p->fillRect(r, fill);
        } else if ((option.state & QStyle::State_MouseOver) && event.line >= 1) {
            QColor fill = KOVA::Palette::surfaceRaised.current();
            p->fillRect(r, fill);
        }
        p->setFont(rowFont());
        const QFontMetrics metrics(rowFont());
        int x = r.left() + tracePadding;
        // Two of the four points that TraceRowHeights::height adds to the text; the other two stay
        // below it.
        const int top = r.top() + 2;
        const int h = oneLineHeight();
        // Draws at x and then moves x to the next column, so the cells must be drawn from left to
        // right.
        const auto cell = [&](int width, Qt::Alignment align, const QString& text, const QColor& colour) {
            p->setPen(colour);
            p->drawText(QRect(x, top, width, h), static_cast<int>(align | Qt::AlignVCenter),
                        metrics.elidedText(text, Qt::ElideRight, width));
            x += width + traceSpacing;
        };
        cell(TraceTable::beatWidth, Qt::AlignRight, fixedQText(event.beat, 2), KOVA::Palette::textSecondary.current());
        const StudioFormat::TraceMark mark = StudioFormat::trace(event.kind);
        const QColor markColour = mark.color.current();
        Symbols::draw(*p, QRectF(x, top + (h - 12) / 2.0, 12, 12), mark.symbol, markColour);
        p->setPen(markColour);
        // The symbol takes 12 points and a gap of 6, and the kind's name gets the rest of the
        // column.
        const int kindText = TraceTable::kindWidth - 18;
        p->drawText(QRect(x + 18, top, kindText, h), Qt::AlignLeft | Qt::AlignVCenter,
                    metrics.elidedText(toQString(toString(event.kind)), Qt::ElideRight, kindText));
        x += TraceTable::kindWidth + traceSpacing;
        // Must be the width sizeHint measured with, otherwise the event could wrap to more lines
        // than the row has room for.
        const int textWidth = TraceTable::textWidth(view_->viewport()->width());
        p->setPen(KOVA::Palette::textPrimary.current());
        wrappedEvent(event, textWidth).draw(*p, QPointF(x, top));
        x += textWidth + traceSpacing;
        cell(TraceTable::lineWidth, Qt::AlignRight, TraceModel::lineText(event.line),
             KOVA::Palette::textSecondary.current());
    }

private:
    QListView* view_;
    TraceRowHeights* heights_;
};

// The four column titles over the rows.
class TraceHeader : public QWidget {
public:
    explicit TraceHeader(QWidget* parent) : QWidget(parent) { setFixedHeight(TraceTable::headerHeight); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), KOVA::Palette::surfaceRaised.current());
        p.setFont(KOVA::Typeface::label());
        p.setPen(KOVA::Palette::textSecondary.current());
        int x = tracePadding;
        // Moves x by the same steps as the delegate's cells, so each title starts where its column
        // does.
        const auto title = [&](int width, Qt::Alignment align, const QString& text) {
            p.drawText(QRect(x, 0, width, height()), static_cast<int>(align | Qt::AlignVCenter), text);
            x += width + traceSpacing;
        };
        title(TraceTable::beatWidth, Qt::AlignRight, "BEAT");
        title(TraceTable::kindWidth, Qt::AlignLeft, "KIND");
        title(TraceTable::textWidth(width()), Qt::AlignLeft, "EVENT");
        title(TraceTable::lineWidth, Qt::AlignRight, "LINE");
    }
};

}  // namespace

// Measures a row on first request and keeps the result. The cache holds for one text width at a
// time, and another width clears it. With a line height of 16, a one-line row returns 20 and a
// text that wraps to a height of 48 returns 52.
int TraceRowHeights::height(const TraceModel& model, int row, int textWidth) {
    if (textWidth != width_) {
        heights_.clear();
        width_ = textWidth;
    }
    const auto at = static_cast<std::size_t>(row);
    // 0 means not measured yet; a measured height is at least the padding of 4, so the two cannot
    // be confused.
    if (at < heights_.size() && heights_[at] > 0) return heights_[at];
    const TraceRow& event = model.trace()[at];
    static const OneLineFit fit(rowFont());
    static const int oneLine = oneLineHeight();
    int lines = oneLine;
    // Goes from cheap to costly: a definite yes from fits keeps one line, then the height is
    // counted, and only a text that cannot be counted is really wrapped.
    if (fit.fits(event.text, textWidth) != true) {
        const std::optional<int> counted = fit.height(event.text, textWidth);
        lines = std::max(lines, counted ? *counted : wrappedEvent(event, textWidth).height());
    }
    // After forgetFrom or a new width the cache is shorter than the trace; the added entries start
    // at 0 and are measured when asked for.
    if (heights_.size() <= at) heights_.resize(model.trace().size(), 0);
    return heights_[at] = lines + 4;
}

// Rows above the given one keep their heights. With 10 heights, forgetFrom(4) leaves rows 0 to 3,
// and forgetFrom(12) changes nothing.
void TraceRowHeights::forgetFrom(int row) {
    if (static_cast<std::size_t>(row) < heights_.size()) heights_.resize(static_cast<std::size_t>(row));
}

// Keeps the common beginning and replaces the rest. If 5 rows become 7 and the first difference is
// at row 3, rows 3 to 4 are removed and rows 3 to 6 inserted. A trace that shows the same rows
// emits nothing, so selection and heights stay.
void TraceModel::setTrace(const std::vector<TraceEvent>& trace) {
    std::size_t common = 0;
    const std::size_t shared = std::min(trace_.size(), trace.size());
    while (common < shared && trace_[common].shows(trace[common])) ++common;
    // The last row passed to beginRemoveRows is inclusive, so an empty range has to be skipped;
    // the same holds for the insertion below.
    if (common < trace_.size()) {
        beginRemoveRows({}, static_cast<int>(common), static_cast<int>(trace_.size()) - 1);
        trace_.resize(common);
        endRemoveRows();
    }
    if (common < trace.size()) {
        beginInsertRows({}, static_cast<int>(common), static_cast<int>(trace.size()) - 1);
        trace_.reserve(trace.size());
        for (std::size_t i = common; i < trace.size(); ++i) trace_.emplace_back(trace[i]);
        endInsertRows();
    }
}

// The list is flat: a valid parent is a row, and rows have no children.
int TraceModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(trace_.size());
}

QVariant TraceModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const TraceRow& event = trace_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(event.text);
        case Qt::AccessibleTextRole:
            return accessibleText(event);
        // Passed on as stored, so a value below 1 means no line, and the reader has to check for
        // that.
        case lineRole:
            return event.line;
        default:
            return {};
    }
}

// A row without a script line is neither enabled nor selectable, as there is nothing to go to.
Qt::ItemFlags TraceModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rowCount()) return Qt::NoItemFlags;
    if (trace_[static_cast<std::size_t>(index.row())].line < 1) return Qt::ItemNeverHasChildren;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// Leaves the line out when there is none, where the column shows a dash instead.
QString TraceModel::accessibleText(const TraceRow& event) {
    QString text = "Beat " + fixedQText(event.beat, 2) + ", " + toQString(toString(event.kind)) + ": " +
                   QString::fromStdString(event.text);
    if (event.line >= 1) text += ", line " + QString::number(event.line);
    return text;
}

QString TraceModel::lineText(int line) { return line >= 1 ? QString::number(line) : QStringLiteral("\u2013"); }

TraceTable::TraceTable(bool sizedToContents, QWidget* parent)
    : QWidget(parent), model_(this), sizedToContents_(sizedToContents) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new TraceHeader(this));
    view_ = new RowsOnScreen<QListView>(this);
    view_->setObjectName("trace-rows");
    view_->setAccessibleName("Trace");
    // Rows change only from the first entry that differs; the heights above it stay.
    connect(&model_, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int) { heights_.forgetFrom(first); });
    connect(&model_, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex&, int first, int) { heights_.forgetFrom(first); });
    // Set after the two connections above, so the outdated heights are gone before the view's own
    // slots react to the same signals.
    view_->setModel(&model_);
    readRowsFromModel(*view_);
    view_->setItemDelegate(new TraceRowDelegate(view_, &heights_));
    // A list laid out top to bottom keeps its rows' heights when it only gets wider or narrower;
    // the events wrap anew at every width, so the rows are laid out again.
    view_->installEventFilter(this);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setMouseTracking(true);
    view_->setAttribute(Qt::WA_Hover);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // View and viewport stay unfilled so that the surface colour from paintEvent shows behind the
    // rows.
    view_->setAutoFillBackground(false);
    view_->viewport()->setAutoFillBackground(false);
    if (sizedToContents_) view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(view_, 1);
    // Checks the line here too, and allows for onSelect not being set.
    connect(view_, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        const int line = index.data(TraceModel::lineRole).toInt();
        if (line >= 1 && onSelect) onSelect(line);
    });
    // The height follows the rows, so it is fitted again after rows are inserted or removed. A
    // trace change that does both fits twice, but the rows kept are read from the cache.
    if (sizedToContents_) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(&model_, &QAbstractItemModel::rowsInserted, this, &TraceTable::fitHeight);
        connect(&model_, &QAbstractItemModel::rowsRemoved, this, &TraceTable::fitHeight);
        fitHeight();
    }
}

int TraceTable::rowHeight() const { return oneLineHeight() + 4; }

// Takes off both insets and the three gaps, 48 points together, and the three fixed columns. If
// those columns came to 200, a row of 800 would leave 552. At least 1 is returned, so a very
// narrow table does not wrap at zero or a negative width.
int TraceTable::textWidth(int rowWidth) {
    return std::max(1, rowWidth - 2 * tracePadding - beatWidth - kindWidth - lineWidth - 3 * traceSpacing);
}

void TraceTable::setTrace(const std::vector<TraceEvent>& trace) { model_.setTrace(trace); }

// The simulator's table is as tall as its rows at the width it has: every row is measured, by
// counting for the one-line ones.
void TraceTable::fitHeight() {
    int rows = 0;
    // Margins, frame and scroll bars take nothing in this mode, so the table's width equals the
    // viewport's. The delegate then asks for the same text width and finds these heights in the
    // cache instead of clearing it.
    const int width = TraceTable::textWidth(this->width());
    for (int row = 0; row < model_.rowCount(); ++row) rows += heights_.height(model_, row, width);
    setFixedHeight(headerHeight + rows + 4);
}

// The filter runs before the view handles its own resize, so the new layout is queued to come
// after it. The event is passed on, and a change of height alone needs no new wrapping.
bool TraceTable::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        if (resize->size().width() != resize->oldSize().width())
            QMetaObject::invokeMethod(view_, &QListView::doItemsLayout, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

// The width check also prevents a loop: fitHeight changes only the height, so the resize it causes
// does not queue another fit.
void TraceTable::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Fitted after the layout has placed the rows at this size: a height set from inside the
    // resize would leave the rows at the height measured before.
    if (sizedToContents_ && event->size().width() != event->oldSize().width())
        QMetaObject::invokeMethod(this, &TraceTable::fitHeight, Qt::QueuedConnection);
}

void TraceTable::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), KOVA::Palette::surface.current());
}

}  // namespace kova

#include "moc_TraceTable.cpp"
