#pragma once

#include <QAccessible>
#include <QRect>
#include <QString>

#include <functional>
#include <vector>

class QAbstractItemView;
class QItemSelection;
class QModelIndex;
class QTableView;

namespace kova {

// One control or readout painted inside a row of an item view: what assistive technology reads
// of it and, for a button, what pressing it does. A readout with a value (a cell) is named by the
// value it shows and described by its label (the column's title); a button or a mark is named by
// its label and described by its value.
struct PaintedElement {
    QString label;
    QString value;
    QString help;
    bool button = false;
    bool enabled = true;
    QRect rect;                   // in the view's viewport
    std::function<void()> press;  // a button's action
    // In a table: the model column whose cell holds the element, and whether the element is that
    // cell's own content rather than a mark or button inside it.
    int column = -1;
    bool cell = false;
};

// An item view whose rows paint their controls instead of holding widgets, so that a list of
// thousands stays light. It says what each row holds; assistive technology then gets one element
// per row on screen (selected and focused as the view's rows are, the current row wherever it
// is) with one child per painted element, asked afresh each time, so they follow the rows as they
// move. A list of a hundred thousand rows thus hands over the twenty it shows. A table view reads
// as a table: its column headers and the rows on screen as children, any row's cell reachable by
// row and column, each row a row of cells and each cell holding its column's marks and buttons.
class PaintedRows {
public:
    virtual ~PaintedRows() = default;
    virtual QString accessibleRowName(int row) const = 0;
    // What a row is described by beyond its name and its elements; nothing unless a view says.
    virtual QString accessibleRowDescription(int) const { return {}; }
    virtual std::vector<PaintedElement> accessibleElements(int row) const = 0;
    // False leaves the view to Qt's own item-view element (a view that paints no controls now).
    virtual bool paintsRowControls() const { return true; }
    // Whether a row is chosen by its own press action (a source in a list of sources), as a click
    // on it chooses it; and choosing it.
    virtual bool pressesRow(int) const { return false; }
    virtual void pressRow(int) {}
};

// Installs (once) the accessibility factory for item views that are PaintedRows and gives the
// view its element. A view calls it at the end of its constructor. A list's element holds the rows
// on screen only, like a table's, so the view announces its current row and its selection itself:
// a list view overrides currentChanged and selectionChanged and calls announceCurrentRow and
// announceRowSelection (RowsOnScreen in design/RowsOnScreen.h does so).
void makePaintedRowsAccessible(QAbstractItemView& view);
// The same for a view whose rows are read by another object, which outlives the view's element.
void makePaintedRowsAccessible(QAbstractItemView& view, PaintedRows& rows);

// Tells assistive technology that a painted table's current cell moved, or that rows were
// selected or deselected, naming the cells themselves. A table view calls them from its
// currentChanged and selectionChanged in place of QTableView's, whose events point at children
// by Qt's own numbering of cells, which a painted table's element does not use.
void announceCurrentCell(QTableView& view, const QModelIndex& current);
void announceSelection(QTableView& view, const QItemSelection& selected, const QItemSelection& deselected);
// The same for a list's rows (or a table's cells): the current row, and the first row of a
// selection and of a deselection, as the row elements themselves.
void announceCurrentRow(QAbstractItemView& view, const QModelIndex& current);
void announceRowSelection(QAbstractItemView& view, const QItemSelection& selected,
                          const QItemSelection& deselected);

}  // namespace kova
