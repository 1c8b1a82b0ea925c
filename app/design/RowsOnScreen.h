#pragma once

#include <QAbstractItemView>
#include <QItemSelection>

#include "design/PaintedRowAccessibility.h"

namespace kova {

// An item view whose element holds only the rows on screen (PaintedRows) and which announces its
// current row and its selection by those rows' own elements. Qt's list and table views announce
// them by their place in a numbering of every row or cell, which such an element does not use:
// a screen reader would hear another row. Their overrides only announce, so the announcing is
// all that is replaced.
//
// Tab leaves the view for the next control, as it leaves every control, and the arrows move
// inside it: a table's own Tab from cell to cell would hold the keyboard in it.
template <typename View>
class RowsOnScreen : public View {
public:
    explicit RowsOnScreen(QWidget* parent = nullptr) : View(parent) { this->setTabKeyNavigation(false); }

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override {
        QAbstractItemView::currentChanged(current, previous);
        announceCurrentRow(*this, current);
    }
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override {
        QAbstractItemView::selectionChanged(selected, deselected);
        announceRowSelection(*this, selected, deselected);
    }
};

// Gives a view of plain rows (a log, a list of results, a table of tracks) the element of painted
// rows, read from its model: a row is named by its accessible text (else its display text) and
// described by its accessible description (else its tooltip); a table's cells read their display
// text, described by their column's title. Rows the view paints with controls of their own say
// so through PaintedRows instead. The view should be a RowsOnScreen view; it is given its reader
// once, as it is made.
void readRowsFromModel(QAbstractItemView& view);

}  // namespace kova
