/*
 * Shows one list of sources at its full height and turns clicks, keys, menu requests and drops
 * into calls of the actions it was given. The model holds the rows; the delegate reads them at
 * each paint together with the list's focus, selection and drag target. The current row is where
 * the keyboard stands, while the selection marks the source listed and is set through setListed().
 * Choosing a row only reports its source, so the mark moves when setListed() is called. New rows
 * go through follow() first, because a source the model doesn't hold yet clears the mark.
 */
#include "features/library/sidebar/LibrarySourceList.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QResizeEvent>
#include <QStyledItemDelegate>

#include <algorithm>

#include "features/library/sidebar/LibrarySidebarRow.h"

namespace kova {

namespace {

// A row and the point below it, as the sidebar's rows stand one point apart.
constexpr int sourceRowPitch = librarySourceRowHeight + 1;

class SourceRowDelegate : public QStyledItemDelegate {
public:
    explicit SourceRowDelegate(LibrarySourceList* list) : QStyledItemDelegate(list), list_(list) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // The width comes from the viewport, so a change of width needs a new layout. The height
        // includes the one-point gap that paint() leaves empty.
        return QSize(list_->viewport()->width(), sourceRowPitch);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The model's row() indexes its vector unchecked, so a row past the end is left undrawn
        // here.
        if (!index.isValid() || index.row() >= list_->sources().rowCount()) return;
        const LibrarySourceListModel::Row& row = list_->sources().row(index.row());
        // The ring shows keyboard focus only, not focus a click leaves behind.
        const bool ring = (option.state & QStyle::State_HasFocus) && list_->hasFocus() &&
                          list_->window()->testAttribute(Qt::WA_KeyboardFocusChange);
        // Drawn across the viewport and one point less tall than the cell: a row whose top is 25
        // fills 25 to 48 and leaves 49 as the gap.
        paintLibrarySourceRow(*painter, QRect(0, option.rect.top(), list_->viewport()->width(), librarySourceRowHeight),
                              LibrarySourceRowLook{row.source, index.data(Qt::DisplayRole).toString(), row.count,
                                                   false, (option.state & QStyle::State_Selected) != 0,
                                                   list_->targetedRow() == index.row(), ring});
    }

private:
    LibrarySourceList* list_;
};

}  // namespace

// The model and the delegate are made as children of the list, so Qt deletes them with it.
LibrarySourceList::LibrarySourceList(const QString& name, const QString& objectName, Actions actions, QWidget* parent)
    : RowsOnScreen<QListView>(parent), sources_(new LibrarySourceListModel(this)), actions_(std::move(actions)) {
    setObjectName(objectName);
    setAccessibleName(name);
    // The sidebar is 204 points wide: a long source name stays on one line and is cut short.
    setProperty("kovaElides", true);
    setFrameShape(QFrame::NoFrame);
    // As tall as its rows: the sidebar scrolls them.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // With one height for all rows the view needn't ask the delegate about each of them, which
    // keeps layout cheap in a long list.
    setUniformItemSizes(true);
    // The selection is the source listed, set by the sidebar; the arrows and clicks move the
    // current row only (a click then chooses).
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::PointingHandCursor);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // The delegate marks the targeted row itself, so the view's own drop indicator is off.
    setDropIndicatorShown(false);
    setModel(sources_);
    setItemDelegate(new SourceRowDelegate(this));
    makePaintedRowsAccessible(*this);
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) { choose(index.row()); });
    // A scroll area reports this point in its viewport's coordinates, which is what indexAt()
    // takes and why the viewport maps it to the screen.
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = indexAt(at);
        if (!index.isValid() || !actions_.menu) return;
        actions_.menu(sources_->row(index.row()).source, index.data(Qt::AccessibleTextRole).toString(),
                      viewport()->mapToGlobal(at));
    });
    // There are no rows yet; follow() shows the list once it has some.
    hide();
}

void LibrarySourceList::follow(const std::vector<LibrarySourceListModel::Row>& rows) {
    sources_->follow(rows);
    const int count = sources_->rowCount();
    // Multiplied in 64 bits and capped at the largest height a widget can have: 40 rows give 1000
    // points, and the cap of 16777215 takes over from 671089 rows on.
    setFixedHeight(static_cast<int>(std::min<qint64>(qint64(count) * sourceRowPitch, QWIDGETSIZE_MAX)));
    setVisible(count > 0);
}

// A source that isn't in this list clears its mark, so passing the same source to several lists
// moves the mark from one to another.
void LibrarySourceList::setListed(const std::optional<LibrarySource>& listed) {
    const int row = listed ? sources_->rowOf(*listed) : -1;
    if (row < 0) {
        if (selectionModel()->hasSelection()) selectionModel()->clearSelection();
        return;
    }
    const QModelIndex index = sources_->index(row, 0);
    // The NoSelection mode only keeps the view's own input from selecting; the selection model
    // still takes this call.
    if (!selectionModel()->isSelected(index)) selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
}

std::optional<LibrarySource> LibrarySourceList::currentSource() const {
    const QModelIndex current = currentIndex();
    if (!current.isValid() || current.row() >= sources_->rowCount()) return std::nullopt;
    return sources_->row(current.row()).source;
}

void LibrarySourceList::setCurrentRow(int row) {
    const int count = sources_->rowCount();
    // An empty list must leave before clamp(), whose behaviour is undefined when the upper bound,
    // here -1, is below the lower one.
    if (count == 0) return;
    // In NoSelection mode this moves the current row and leaves the selection alone.
    setCurrentIndex(sources_->index(std::clamp(row, 0, count - 1), 0));
}

void LibrarySourceList::enterAt(int row, Qt::FocusReason reason) {
    // In an active window setFocus() delivers the focus event before it returns. The flag tells
    // focusInEvent() to keep the row set here, which a Tab reason would otherwise replace with the
    // source listed.
    entering_ = true;
    setCurrentRow(row);
    setFocus(reason);
    entering_ = false;
}

// The persistent index moves with its row when others are inserted above it and turns invalid,
// giving -1, when the row is removed.
int LibrarySourceList::targetedRow() const { return targeted_.isValid() ? targeted_.row() : -1; }

QRect LibrarySourceList::rowRect(int row) const {
    if (row < 0 || row >= sources_->rowCount()) return {};
    const QRect inViewport = visualRect(sources_->index(row, 0));
    // Only the top of the cell is used, since its height includes the gap below the row.
    return QRect(viewport()->mapTo(this, QPoint(0, inViewport.top())), QSize(viewport()->width(), librarySourceRowHeight));
}

QString LibrarySourceList::accessibleRowName(int row) const {
    // A row out of range makes an invalid index, whose data reads as an empty string.
    return sources_->index(row, 0).data(Qt::AccessibleTextRole).toString();
}

QString LibrarySourceList::accessibleRowDescription(int row) const {
    return sources_->index(row, 0).data(Qt::AccessibleDescriptionRole).toString();
}

bool LibrarySourceList::pressesRow(int row) const { return row >= 0 && row < sources_->rowCount(); }

// Chooses as a click does, but leaves the current row where it was.
void LibrarySourceList::pressRow(int row) { choose(row); }

void LibrarySourceList::choose(int row) {
    // Clicks, keys and assistive presses all end here; the -1 that stands for no current row is
    // dropped.
    if (row < 0 || row >= sources_->rowCount() || !actions_.choose) return;
    actions_.choose(sources_->row(row).source);
}

void LibrarySourceList::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Number pad keys, and arrows on macOS, carry the keypad modifier, so it is masked out before
    // asking whether the key came alone.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    if (plain && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        choose(current);
        event->accept();
        return;
    }
    if (plain && (key == Qt::Key_PageUp || key == Qt::Key_PageDown) && current >= 0) {
        // A page of the sidebar that shows the list, not of the list, which is as tall as its rows.
        int page = height();
        // The nearest scroll area outwards gives the page; without one the list's own height is
        // kept.
        for (QWidget* above = parentWidget(); above != nullptr; above = above->parentWidget())
            if (auto* area = qobject_cast<QAbstractScrollArea*>(above)) {
                page = area->viewport()->height();
                break;
            }
        // One row less than fits, so that a row seen before the jump stays in sight: 600 points
        // hold 24 rows and move 23. Below 50 points this would be 0, hence at least 1.
        // setCurrentRow() then stops at either end, so paging doesn't leave the list.
        const int rows = std::max(1, page / sourceRowPitch - 1);
        setCurrentRow(current + (key == Qt::Key_PageUp ? -rows : rows));
        event->accept();
        return;
    }
    if (plain && (key == Qt::Key_Up || key == Qt::Key_Down)) {
        // The ring follows the keys, as it does from row to row outside the list.
        window()->setAttribute(Qt::WA_KeyboardFocusChange);
        const int step = key == Qt::Key_Up ? -1 : 1;
        const int to = current + step;
        // Up from row 0 gives -1 and leaves with step -1. Without a current row neither arrow
        // leaves; both go to row 0.
        if (current >= 0 && (to < 0 || to >= sources_->rowCount())) {
            if (actions_.leave) actions_.leave(*this, step);
        } else {
            setCurrentRow(current < 0 ? 0 : to);
        }
        event->accept();
        return;
    }
    RowsOnScreen<QListView>::keyPressEvent(event);
}

void LibrarySourceList::focusInEvent(QFocusEvent* event) {
    // Tab and Shift+Tab enter the list at the source listed when it is in the list, else where
    // the keyboard left it (the first row the first time).
    const bool byTab = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    if (byTab && !entering_) {
        const QModelIndexList listed = selectionModel()->selectedIndexes();
        if (!listed.isEmpty()) setCurrentIndex(listed.first());
    }
    // Done before the base class handles the focus, so the arrows have a row to start from
    // whenever the list isn't empty.
    if (!currentIndex().isValid()) setCurrentRow(0);
    RowsOnScreen<QListView>::focusInEvent(event);
}

void LibrarySourceList::resizeEvent(QResizeEvent* event) {
    // The rows are as wide as the list: a new width lays them out again (a new height never does).
    const bool wider = event->size().width() != event->oldSize().width();
    RowsOnScreen<QListView>::resizeEvent(event);
    // Only scheduled, so several changes of width in a row can share one layout.
    if (wider) scheduleDelayedItemsLayout();
}

void LibrarySourceList::wheelEvent(QWheelEvent* event) {
    // The list never scrolls itself: the sidebar around it does.
    event->ignore();
}

void LibrarySourceList::dragEnterEvent(QDragEnterEvent* event) {
    // Row 0 answers for the whole list, whose sources are of one kind; an empty list refuses the
    // drag.
    if (!event->mimeData()->hasText() || !takesTracks(0)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Marks the row under the pointer at once instead of at the first move, and takes the
    // acceptance back when there is none.
    dragMoveEvent(event);
}

void LibrarySourceList::dragMoveEvent(QDragMoveEvent* event) {
    const QModelIndex over = indexAt(event->position().toPoint());
    if (over.isValid() && takesTracks(over.row()) && event->mimeData()->hasText()) {
        setTargeted(over);
        event->acceptProposedAction();
    } else {
        setTargeted({});
        event->ignore();
    }
}

void LibrarySourceList::dragLeaveEvent(QDragLeaveEvent*) { setTargeted({}); }

void LibrarySourceList::dropEvent(QDropEvent* event) {
    // Cleared first, so the mark goes whether or not the drop is taken; the row is found anew from
    // the drop's position.
    setTargeted({});
    const QModelIndex over = indexAt(event->position().toPoint());
    // Tested from left to right, so the action runs only for a valid row that takes tracks and a
    // drop with text. The text goes over whole, as a single item.
    const bool handled = over.isValid() && takesTracks(over.row()) && event->mimeData()->hasText() &&
                         actions_.drop &&
                         actions_.drop(sources_->row(over.row()).source, {event->mimeData()->text().toStdString()});
    if (handled) event->acceptProposedAction();
    else event->ignore();
}

void LibrarySourceList::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    RowsOnScreen<QListView>::currentChanged(current, previous);
    if (current.isValid()) Q_EMIT currentRowChanged(current.row());
}

void LibrarySourceList::setTargeted(const QModelIndex& index) {
    // Drag moves keep arriving over the same row; only a change of row repaints, the one left and
    // the one entered.
    if (QModelIndex(targeted_) == index) return;
    if (targeted_.isValid()) update(targeted_);
    targeted_ = index;
    if (targeted_.isValid()) update(targeted_);
}

bool LibrarySourceList::takesTracks(int row) const {
    return row >= 0 && row < sources_->rowCount() && librarySourceTakesTracks(sources_->row(row).source);
}

}  // namespace kova

#include "moc_LibrarySourceList.cpp"
