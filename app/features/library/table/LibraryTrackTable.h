#pragma once

#include "design/PaintedRowAccessibility.h"

#include <QStyledItemDelegate>
#include <QTableView>

#include <cstdint>
#include <set>
#include <vector>

namespace kova {

class AppModel;
class LibraryController;
class LibraryTableModel;

// Paints every cell of the track table (title with status mark and favourite heart, texts,
// key, Match, stars, load buttons) and turns clicks on stars and load buttons into controller
// and model calls. No cell holds a widget, so 100,000 rows cost only the visible ones.
class LibraryCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    LibraryCellDelegate(AppModel& model, LibraryController& controller, LibraryTableModel& table,
                        QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    // A Load button's own help text, for the button under the pointer.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    // The Load buttons of a row in a Load cell, as assistive technology reads and presses them.
    std::vector<PaintedElement> loadButtons(const QRect& cell, int row) const;

    // The load button of deck i in a Load cell, and the star n (1–5) in a Rating cell.
    static QRectF loadButtonRect(const QRect& cell, int deck);
    static QRectF starRect(const QRect& cell, int n);

private:
    AppModel& model_;
    LibraryController& controller_;
    LibraryTableModel& table_;
};

// The track table over the controller's rows: selection is a set of row ids mirrored both ways,
// a header click only writes the controller's sort order (the store sorts), Return and
// double-click load on a free deck, the row menu is built when it opens.
class LibraryTrackTable : public QTableView, public PaintedRows {
    Q_OBJECT
public:
    static constexpr int rowHeight = 24;

    LibraryTrackTable(AppModel& model, LibraryController& controller, bool compact, QWidget* parent = nullptr);

    LibraryTableModel& tableModel() const { return *table_; }
    // The row ids a menu or double-click at this row applies to: the selection when the row is
    // selected, else the row alone; empty off the rows.
    std::set<std::int64_t> rowIDsAt(int row) const;
    // Fills the menu the right click at `row` (-1 for empty space) would open.
    void buildMenu(QMenu& menu, int row);

    // Both sets paint their cells' marks and the compact set its Load buttons: assistive
    // technology gets each row's cells, marks and buttons with their own labels and values, and
    // in the compact set the digits 1 to 4 press the current row's buttons.
    bool paintsRowControls() const override { return true; }
    QString accessibleRowName(int row) const override;
    std::vector<PaintedElement> accessibleElements(int row) const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    bool viewportEvent(QEvent* event) override;

private:
    void clickHeader(int section);
    void syncSortIndicator();
    void pushSelection();
    void pullSelection();
    void applyColours();
    void applyWidths();
    std::vector<PaintedElement> accessibleCell(int row, int section) const;
    void fitColumns();
    void columnDragged(int section, int oldSize, int size);

    AppModel& model_;
    LibraryController& controller_;
    bool compact_;
    LibraryTableModel* table_;
    bool syncing_ = false;
    // Per column: the width it flexes from (its ideal, or what the user dragged it to), and
    // whether the user dragged it.
    std::vector<int> columnBases_;
    std::vector<bool> columnHeld_;
    bool fittingColumns_ = false;
};

}  // namespace kova
