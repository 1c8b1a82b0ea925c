#include "design/PaintedRowAccessibility.h"

#include "design/ControlAccessibility.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QHeaderView>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QPointer>
#include <QTableView>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>

namespace kova {

namespace {

constexpr const char* rowsProperty = "kovaPaintedRows";

// The view itself, or the reader it was given.
PaintedRows* paintedRows(const QAbstractItemView* view) {
    if (view == nullptr) return nullptr;
    if (auto* rows = dynamic_cast<PaintedRows*>(const_cast<QAbstractItemView*>(view))) return rows;
    const QVariant given = view->property(rowsProperty);
    return given.isValid() ? static_cast<PaintedRows*>(given.value<void*>()) : nullptr;
}

QAccessible::State invalidState() {
    QAccessible::State st;
    st.invalid = true;
    return st;
}

// A row or a cell: selectable and focusable as the view's rows are.
QAccessible::State itemState(bool selected, bool focused) {
    QAccessible::State st;
    st.selectable = true;
    st.focusable = true;
    st.selected = selected;
    st.focused = focused;
    return st;
}

QRect onScreen(QAbstractItemView* view, const QRect& inViewport) {
    return QRect(view->viewport()->mapToGlobal(inViewport.topLeft()), inViewport.size());
}

bool rowExists(QAbstractItemView* view, int row) {
    return view && view->model() && row >= 0 && row < view->model()->rowCount();
}

// The part of the view's viewport that is on the screen, in the viewport's coordinates: each
// ancestor up to the window clips it. A list sized to all its rows inside an outer scroll area
// (the simulator's trace) is as tall as its rows, but only the part its scroll area shows is seen.
QRect shownPart(const QAbstractItemView* view) {
    const QWidget* viewport = view->viewport();
    QRect shown = viewport->rect();
    QPoint offset;  // the viewport's origin in the coordinates of `at`
    for (const QWidget* at = viewport;
         !at->isWindow() && at->parentWidget() != nullptr && !shown.isEmpty();) {
        offset += at->pos();
        at = at->parentWidget();
        shown &= at->rect().translated(-offset);
    }
    return shown;
}

// The first and last rows the view shows, or (-1, -1). A list's rows stand top to bottom, so the
// two are found by halving, each asked for its place: a million rows cost some forty questions.
std::pair<int, int> rowsOnScreen(const QAbstractItemView* view) {
    if (view == nullptr || view->model() == nullptr) return {-1, -1};
    const int count = view->model()->rowCount();
    if (count == 0) return {-1, -1};
    const QRect shown = shownPart(view);
    if (shown.isEmpty()) return {-1, -1};
    const int top = shown.top();
    const int bottom = shown.bottom();
    if (auto* table = qobject_cast<const QTableView*>(view)) {
        const int first = table->rowAt(top);
        if (first < 0) return {-1, -1};
        const int last = table->rowAt(bottom);
        return {first, last < 0 ? count - 1 : last};
    }
    const auto place = [&](int row) { return view->visualRect(view->model()->index(row, 0)); };
    const auto firstWhere = [&](int from, auto holds) {
        int low = from, high = count;
        while (low < high) {
            const int middle = low + (high - low) / 2;
            if (holds(place(middle)))
                high = middle;
            else
                low = middle + 1;
        }
        return low;
    };
    const int first = firstWhere(0, [&](const QRect& r) { return r.bottom() >= top; });
    if (first == count || place(first).top() > bottom) return {-1, -1};
    const int below = firstWhere(first, [&](const QRect& r) { return r.top() > bottom; });
    return {first, below - 1};
}

// A table's columns as assistive technology counts them: the model's columns shown, left to right.
std::vector<int> shownColumns(QAbstractItemView* view) {
    std::vector<int> out;
    auto* table = qobject_cast<QTableView*>(view);
    if (table == nullptr || table->model() == nullptr) return out;
    const QHeaderView* header = table->horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual)
        if (const int logical = header->logicalIndex(visual); logical >= 0 && !header->isSectionHidden(logical))
            out.push_back(logical);
    return out;
}

// The number by which a table's index calls name the cell at `row` and shown `column`: above
// every header and row the table's children can hold (see PaintedTableAccessible); -1 past what
// the bridge can count.
int cellNumber(QAbstractItemView* view, int row, int column) {
    const std::int64_t columns = static_cast<std::int64_t>(shownColumns(view).size());
    const std::int64_t rows = view && view->model() ? view->model()->rowCount() : 0;
    const std::int64_t number = columns * (rows + 1) + std::int64_t(row) * columns + column;
    return number <= std::numeric_limits<int>::max() ? static_cast<int>(number) : -1;
}

// The shown column of the cell a table's index call numbers, if the cell is in `row`; -1 if not.
int columnOfNumber(QAbstractItemView* view, int row, int number) {
    const std::int64_t columns = static_cast<std::int64_t>(shownColumns(view).size());
    const std::int64_t rows = view && view->model() ? view->model()->rowCount() : 0;
    const std::int64_t own = std::int64_t(number) - columns * (rows + 1);
    if (columns == 0 || own < 0 || own / columns != row) return -1;
    return static_cast<int>(own % columns);
}

// The elements of a row a child is asked from: all of them in a list; in a table, those sitting in
// one column's cell, the cell's own content left out.
std::vector<PaintedElement> elementsAt(QAbstractItemView* view, int row, int column) {
    PaintedRows* rows = paintedRows(view);
    if (rows == nullptr || !rowExists(view, row)) return {};
    std::vector<PaintedElement> all = rows->accessibleElements(row);
    if (column < 0) return all;
    std::vector<PaintedElement> out;
    for (PaintedElement& e : all)
        if (e.column == column && !e.cell) out.push_back(std::move(e));
    return out;
}

// A table cell's own content, when the row paints one for the column.
std::optional<PaintedElement> cellContent(QAbstractItemView* view, int row, int column) {
    PaintedRows* rows = paintedRows(view);
    if (rows == nullptr || !rowExists(view, row)) return std::nullopt;
    for (PaintedElement& e : rows->accessibleElements(row))
        if (e.column == column && e.cell) return std::move(e);
    return std::nullopt;
}

// Made on first question and kept under an id, so that a client reaches the same element again.
template <typename Make>
QAccessibleInterface* kept(std::map<int, QAccessible::Id>& ids, int key, Make make) {
    auto found = ids.find(key);
    if (found == ids.end()) found = ids.emplace(key, QAccessible::registerAccessibleInterface(make())).first;
    return QAccessible::accessibleInterface(found->second);
}

int keyOf(const std::map<int, QAccessible::Id>& ids, const QAccessibleInterface* child) {
    for (const auto& [key, id] : ids)
        if (QAccessible::accessibleInterface(id) == child) return key;
    return -1;
}

void forget(std::map<int, QAccessible::Id>& ids) {
    for (const auto& [key, id] : ids) QAccessible::deleteAccessibleInterface(id);
    ids.clear();
}

// A help text that opens by repeating the label ("Into the next track. The tempo change is above
// the limit …" beside the label "Into the next track") is heard without that first sentence.
QString helpBeyond(const QString& label, const QString& help) {
    if (label.isEmpty() || !help.startsWith(label) || help.mid(label.size(), 1) != QLatin1String("."))
        return help;
    return help.mid(label.size() + 1).trimmed();
}

// One painted element of a row (in a list) or of a cell (in a table), read afresh from the view
// on every question.
class ElementAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    ElementAccessible(QAbstractItemView* view, QAccessibleInterface* parent, int rowIndex, int column, int index)
        : view_(view), parent_(parent), rowIndex_(rowIndex), column_(column), index_(index) {}

    bool isValid() const override { return element().has_value(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return parent_; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        const auto e = element();
        if (!e) return {};
        // A screen reader on Linux hears the name and the description only: a cell reads as what
        // it shows, described by its column; a button keeps its name, described by its value.
        const bool cell = !e->button && !e->value.isEmpty();
        switch (t) {
            case QAccessible::Name: return cell ? e->value : e->label;
            case QAccessible::Value: return e->value;
            case QAccessible::Help: return e->help;
            case QAccessible::Description:
                if (cell)
                    return describedValue(e->label,
                                          e->help == e->value ? QString() : helpBeyond(e->label, e->help));
                return describedValue(e->value,
                                      e->help == e->label ? QString() : helpBeyond(e->label, e->help));
            default: return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const auto e = element();
        return e && view_ ? onScreen(view_, e->rect) : QRect();
    }
    QAccessible::Role role() const override {
        const auto e = element();
        return e && e->button ? QAccessible::Button : QAccessible::StaticText;
    }
    QAccessible::State state() const override {
        QAccessible::State st;
        const auto e = element();
        if (!e) {
            st.invalid = true;
            return st;
        }
        st.disabled = !e->enabled;
        return st;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override {
        const auto e = element();
        return e && e->button && e->enabled ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        const auto e = element();
        if (e && e->button && e->enabled && name == pressAction() && e->press) e->press();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    std::optional<PaintedElement> element() const {
        std::vector<PaintedElement> elements = elementsAt(view_, rowIndex_, column_);
        if (index_ >= static_cast<int>(elements.size())) return std::nullopt;
        return std::move(elements[static_cast<std::size_t>(index_)]);
    }

    QPointer<QAbstractItemView> view_;
    QAccessibleInterface* parent_;
    int rowIndex_;
    int column_;  // -1 in a list
    int index_;
};

// A table's column header: its title, where the header shows it.
class ColumnHeaderAccessible : public QAccessibleInterface {
public:
    ColumnHeaderAccessible(QTableView* view, int column) : view_(view), column_(column) {}

    bool isValid() const override { return view_ && view_->model() && column_ < view_->model()->columnCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid()) return {};
        return view_->model()->headerData(column_, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const QHeaderView* header = view_->horizontalHeader();
        const QRect section(header->sectionViewportPosition(column_), 0, header->sectionSize(column_), header->height());
        return QRect(header->viewport()->mapToGlobal(section.topLeft()), section.size());
    }
    QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
    QAccessible::State state() const override {
        QAccessible::State st;
        st.invalid = !isValid();
        return st;
    }

private:
    QPointer<QTableView> view_;
    int column_;
};

class PaintedTableAccessible;

// A table's cell: named by what it shows and described by its column's title (and the marks it
// holds); its marks and buttons are its children. A cell that shows only buttons reads as them.
// Asked for a place outside the table, the table answers with a cell that is not valid, never with
// nothing, so the bridge's questions about such a place find an answer.
class CellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    CellAccessible(QTableView* view, QAccessibleInterface* row, int rowIndex, int column)
        : view_(view), row_(row), rowIndex_(rowIndex), column_(column) {}
    ~CellAccessible() override { forget(children_); }

    bool isValid() const override {
        return rowExists(view_, rowIndex_) && column_ >= 0 && column_ < view_->model()->columnCount();
    }
    const QTableView* tableView() const { return view_.data(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface* c = child(i); c && c->rect().contains(x, y)) return c;
        return nullptr;
    }
    QAccessibleInterface* parent() const override { return row_; }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        return kept(children_, index, [&] {
            return new ElementAccessible(view_, const_cast<CellAccessible*>(this), rowIndex_, column_, index);
        });
    }
    int childCount() const override {
        return isValid() ? static_cast<int>(elementsAt(view_, rowIndex_, column_).size()) : 0;
    }
    int indexOfChild(const QAccessibleInterface* child) const override { return keyOf(children_, child); }
    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        const auto content = cellContent(view_, rowIndex_, column_);
        const std::vector<PaintedElement> inside = elementsAt(view_, rowIndex_, column_);
        switch (t) {
            case QAccessible::Name: {
                // A blank cell reads blank, not as its column's title.
                if (content) return content->value;
                QStringList names;
                for (const PaintedElement& e : inside) names << e.label;
                return names.join(QStringLiteral(", "));
            }
            case QAccessible::Value: return content ? content->value : QString();
            case QAccessible::Help: return content ? content->help : QString();
            case QAccessible::Description: {
                if (!content) return columnTitle();
                QString described = describedValue(
                    content->label,
                    content->help == content->value ? QString() : helpBeyond(content->label, content->help));
                // The marks beside the content are heard with it.
                for (const PaintedElement& e : inside)
                    if (!e.button && !e.label.isEmpty()) described += QStringLiteral(". ") + e.label;
                return described;
            }
            default: return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return isValid() ? onScreen(view_, view_->visualRect(index())) : QRect(); }
    QAccessible::Role role() const override { return QAccessible::Cell; }
    QAccessible::State state() const override {
        if (!isValid()) return invalidState();
        QAccessible::State st = itemState(isSelected(), view_->hasFocus() && view_->currentIndex() == index());
        st.offscreen = !shownPart(view_).intersects(view_->visualRect(index()));
        return st;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface*>(this) : nullptr;
    }

    bool isSelected() const override {
        return isValid() && view_->selectionModel() && view_->selectionModel()->isSelected(index());
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override {
        const std::vector<int> columns = shownColumns(view_);
        const auto at = std::find(columns.begin(), columns.end(), column_);
        return at == columns.end() ? -1 : static_cast<int>(at - columns.begin());
    }
    int rowIndex() const override { return isValid() ? rowIndex_ : -1; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return QAccessible::queryAccessibleInterface(view_.data()); }

private:
    QModelIndex index() const { return view_->model()->index(rowIndex_, column_); }
    QString columnTitle() const { return view_->model()->headerData(column_, Qt::Horizontal, Qt::DisplayRole).toString(); }

    QPointer<QTableView> view_;
    QAccessibleInterface* row_;
    int rowIndex_;
    int column_;  // the model's
    mutable std::map<int, QAccessible::Id> children_;
};

// One row of the view: selected and focused as the view's row. In a list its painted elements are
// its children; in a table, its cells, one per column shown. A table's row also answers the table's
// index calls for its place among the table's children: it stands in its row from the first column
// and spans them all. In a view whose rows have a context menu, ShowMenu opens the row's, which
// is then its last child.
class RowAccessible : public QAccessibleInterface,
                      public QAccessibleTableCellInterface,
                      public QAccessibleActionInterface {
public:
    RowAccessible(QAbstractItemView* view, int row) : view_(view), row_(row), table_(qobject_cast<QTableView*>(view)) {}
    ~RowAccessible() override { forget(children_); }

    int row() const { return row_; }
    bool isValid() const override { return rowExists(view_, row_); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface* c = child(i); c && c->rect().contains(x, y)) return c;
        return nullptr;
    }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface* child(int index) const override {
        if (index == ownChildren()) return menu();
        // A cell asked for by the number it gives as its index (below).
        if (const int column = table_ ? columnOfNumber(view_, row_, index) : -1; column >= 0)
            return child(column);
        if (index < 0 || index >= ownChildren()) return nullptr;
        if (table_) {
            const int column = shownColumns(view_)[static_cast<std::size_t>(index)];
            return kept(children_, column, [&] {
                return new CellAccessible(table_, const_cast<RowAccessible*>(this), row_, column);
            });
        }
        return kept(children_, index, [&] {
            return new ElementAccessible(view_, const_cast<RowAccessible*>(this), row_, -1, index);
        });
    }
    // The cell of a model column, in a table.
    QAccessibleInterface* cell(int column) const {
        const std::vector<int> columns = shownColumns(view_);
        const auto at = std::find(columns.begin(), columns.end(), column);
        return at == columns.end() ? nullptr : child(static_cast<int>(at - columns.begin()));
    }
    int childCount() const override { return ownChildren() + (menu() != nullptr ? 1 : 0); }
    // A cell gives the number the table's index calls know it by, not its column: a screen reader
    // on Linux, which Qt's bridge gives no cell interface, finds a cell's row and column by asking
    // the table about the cell's index in its parent. Given the column, it would read the column's
    // header as the cell's row.
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child != nullptr && child == menu()) return ownChildren();
        const int key = keyOf(children_, child);
        if (key < 0 || !table_) return key;
        const std::vector<int> columns = shownColumns(view_);
        const auto at = std::find(columns.begin(), columns.end(), key);
        return at == columns.end() ? -1 : cellNumber(view_, row_, static_cast<int>(at - columns.begin()));
    }
    QString text(QAccessible::Text t) const override {
        PaintedRows* rows = paintedRows(view_);
        if (rows == nullptr || !isValid()) return {};
        if (t == QAccessible::Name) return rows->accessibleRowName(row_);
        if (t == QAccessible::Description) return rows->accessibleRowDescription(row_);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        QRect r = view_->visualRect(index());
        if (table_) r = QRect(0, r.top(), view_->viewport()->width(), r.height());
        return onScreen(view_, r);
    }
    QAccessible::Role role() const override { return table_ ? QAccessible::Row : QAccessible::ListItem; }
    QAccessible::State state() const override {
        if (!isValid()) return invalidState();
        return itemState(isSelected(), view_->hasFocus() && view_->currentIndex().row() == row_);
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        return table_ && type == QAccessible::TableCellInterface
                   ? static_cast<QAccessibleTableCellInterface*>(this)
                   : nullptr;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (pressable()) names << pressAction();
        if (hasMenu()) names << showMenuAction();
        return names;
    }
    void doAction(const QString& name) override {
        if (name == pressAction() && pressable()) paintedRows(view_)->pressRow(row_);
        if (name == showMenuAction() && hasMenu()) openRowMenu(*view_, row_, view_->visualRect(index()).center());
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    bool isSelected() const override {
        return isValid() && view_->selectionModel() && view_->selectionModel()->isSelected(index());
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return isValid() ? 0 : -1; }
    int rowIndex() const override { return isValid() ? row_ : -1; }
    int columnExtent() const override { return isValid() ? static_cast<int>(shownColumns(view_).size()) : 0; }
    int rowExtent() const override { return isValid() ? 1 : 0; }
    QAccessibleInterface* table() const override {
        return QAccessible::queryAccessibleInterface(view_.data());
    }

private:
    QModelIndex index() const { return view_->model()->index(row_, 0); }
    int ownChildren() const {
        if (!isValid()) return 0;
        if (table_) return static_cast<int>(shownColumns(view_).size());
        return static_cast<int>(paintedRows(view_)->accessibleElements(row_).size());
    }
    bool pressable() const {
        return isValid() && view_->isEnabled() && paintedRows(view_) != nullptr && paintedRows(view_)->pressesRow(row_);
    }
    // A view that asks for its context menu itself opens it for the row under the pointer.
    bool hasMenu() const {
        return isValid() && view_->isEnabled() && view_->contextMenuPolicy() == Qt::CustomContextMenu;
    }
    QAccessibleInterface* menu() const { return view_ ? openRowMenuElement(*view_, row_) : nullptr; }

    QPointer<QAbstractItemView> view_;
    int row_;
    QTableView* table_;  // null in a list
    mutable std::map<int, QAccessible::Id> children_;
};

// The row elements a list or a table has made, by row. Those asked for once are kept, so a client
// reaches the same element again; beyond a bound, those off screen are let go, so a client stepping
// through a million rows does not keep an element for each.
class KeptRows {
public:
    explicit KeptRows(QAbstractItemView* view) : view_(view) {}
    ~KeptRows() { forget(rows_); }
    KeptRows(const KeptRows&) = delete;
    KeptRows& operator=(const KeptRows&) = delete;

    RowAccessible* at(int row) {
        if (rows_.size() >= bound && rows_.find(row) == rows_.end()) forgetOffScreen();
        return static_cast<RowAccessible*>(kept(rows_, row, [&] { return new RowAccessible(view_, row); }));
    }
    // The row of an element made here, or -1.
    int rowOf(const QAccessibleInterface* child) const {
        auto* row = dynamic_cast<const RowAccessible*>(child);
        if (row == nullptr) return -1;
        const auto found = rows_.find(row->row());
        return found != rows_.end() && QAccessible::accessibleInterface(found->second) == child ? row->row()
                                                                                                : -1;
    }
    void forgetOffScreen() {
        const auto [first, last] = rowsOnScreen(view_);
        const int count = view_ && view_->model() ? view_->model()->rowCount() : 0;
        const int current = view_ ? view_->currentIndex().row() : -1;
        for (auto it = rows_.begin(); it != rows_.end();) {
            const bool keep =
                it->first < count && ((it->first >= first && it->first <= last) || it->first == current);
            if (keep) {
                ++it;
            } else {
                QAccessible::deleteAccessibleInterface(it->second);
                it = rows_.erase(it);
            }
        }
    }

private:
    static constexpr std::size_t bound = 512;
    QPointer<QAbstractItemView> view_;
    std::map<int, QAccessible::Id> rows_;
};

// A list, which may hold a hundred thousand rows: its children are the rows on screen, so that
// nothing walking them makes an element per row; the current row is the focused child wherever it
// is. A list's rows are announced by the view (announceCurrentRow, announceRowSelection), as the
// stock announcements name children by a numbering of every row.
class PaintedRowsAccessible : public QAccessibleWidget {
public:
    explicit PaintedRowsAccessible(QAbstractItemView* view)
        : QAccessibleWidget(view, QAccessible::List), rows_(view) {}

    int childCount() const override {
        const auto [first, last] = rowsOnScreen(view());
        return first < 0 ? 0 : last - first + 1;
    }
    QAccessibleInterface* child(int index) const override {
        const auto [first, last] = rowsOnScreen(view());
        if (index < 0 || first < 0 || first + index > last) return nullptr;
        return rows_.at(first + index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const int row = rows_.rowOf(child);
        const auto [first, last] = rowsOnScreen(view());
        return row >= 0 && first >= 0 && row >= first && row <= last ? row - first : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        if (!view()) return nullptr;
        const QModelIndex at = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return at.isValid() ? rows_.at(at.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override { return current(); }
    // The element of the view's current row, wherever it is.
    QAccessibleInterface* current() const {
        if (!view() || !view()->currentIndex().isValid()) return nullptr;
        return rows_.at(view()->currentIndex().row());
    }
    QAccessibleInterface* rowElement(int row) const {
        return view() && rowExists(view(), row) ? rows_.at(row) : nullptr;
    }

private:
    QAbstractItemView* view() const { return qobject_cast<QAbstractItemView*>(widget()); }

    mutable KeptRows rows_;
};

// A table, which may hold a million rows: its children are the column headers and the rows on
// screen, so that nothing walking them makes an element per row; any row's cell is reached by row
// and column through the table interface, made when asked for.
//
// The table interface's index calls (the bridge's GetIndexAt, GetRowAtIndex, GetColumnAtIndex and
// GetRowColumnExtentsAtIndex) name a cell by a number, and the bridge turns a number back into an
// element by asking for the child at that index. The children below the child count are the
// column headers (a header's number is its column) and the rows on screen, so a cell numbered
// among them would name a header or a row instead. Every cell therefore has a number of its own,
// above any child's: the cell at row r and shown column c is (rows + 1 + r) × columns + c, counted
// row by row after a block as large as the table and its header, as GetRowColumnExtentsAtIndex
// counts. That call asks for the cell at (number / columns, number % columns), a row past the
// table's end, where cellAt names the cell again; nothing else asks there for a cell to read.
class PaintedTableAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit PaintedTableAccessible(QTableView* view)
        : QAccessibleWidget(view, QAccessible::Table), rows_(view) {}
    ~PaintedTableAccessible() override {
        forget(headers_);
        if (nowhere_ != 0) QAccessible::deleteAccessibleInterface(nowhere_);
    }

    int childCount() const override {
        const auto [first, last] = rowsOnScreen(view());
        return columnCount() + (first < 0 ? 0 : last - first + 1);
    }
    QAccessibleInterface* child(int index) const override {
        const std::vector<int> columns = shownColumns(view());
        const int headers = static_cast<int>(columns.size());
        if (index < 0 || headers == 0) return nullptr;
        if (index < headers) return header(columns[static_cast<std::size_t>(index)]);
        const auto [first, last] = rowsOnScreen(view());
        const int onScreen = first < 0 ? 0 : last - first + 1;
        if (index < headers + onScreen) return rows_.at(first + index - headers);
        const std::int64_t own = index - cellNumbers();
        if (own < 0 || own / headers >= rowCount()) return nullptr;
        return cellAt(static_cast<int>(own / headers), static_cast<int>(own % headers));
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (const int column = keyOf(headers_, child); column >= 0) return columnIndexOf(column);
        if (auto* cell = dynamic_cast<const CellAccessible*>(child)) {
            if (!cell->isValid() || cell->tableView() != view() || cell->columnIndex() < 0) return -1;
            return cellNumber(view(), cell->rowIndex(), cell->columnIndex());
        }
        const int row = rows_.rowOf(child);
        const auto [first, last] = rowsOnScreen(view());
        return row >= 0 && first >= 0 && row >= first && row <= last ? columnCount() + row - first : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        if (!view()) return nullptr;
        const QPoint inHeader = view()->horizontalHeader()->viewport()->mapFromGlobal(QPoint(x, y));
        if (view()->horizontalHeader()->isVisible() && view()->horizontalHeader()->viewport()->rect().contains(inHeader)) {
            const int column = view()->horizontalHeader()->logicalIndexAt(inHeader);
            return column >= 0 ? header(column) : nullptr;
        }
        const QModelIndex at = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return at.isValid() ? rows_.at(at.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        if (!view() || !view()->currentIndex().isValid()) return nullptr;
        return cellAt(view()->currentIndex().row(), columnIndexOf(view()->currentIndex().column()));
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The table interface; `column` counts the columns shown.
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        // A row past the end, where GetRowColumnExtentsAtIndex looks for a cell's own number.
        if (const int rows = rowCount(); row > rows) row -= rows + 1;
        const std::vector<int> columns = shownColumns(view());
        if (row < 0 || row >= rowCount() || column < 0 || column >= static_cast<int>(columns.size())) return nowhere();
        QAccessibleInterface* cell = rows_.at(row)->cell(columns[static_cast<std::size_t>(column)]);
        return cell ? cell : nowhere();
    }
    // Only the selected rows on screen: a selection may hold a million rows.
    int selectedCellCount() const override { return selectedRowCount() * columnCount(); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> out;
        const auto [first, last] = rowsOnScreen(view());
        for (int row = first; first >= 0 && row <= last; ++row)
            if (isRowSelected(row))
                for (int column = 0; column < columnCount(); ++column) out << cellAt(row, column);
        return out;
    }
    QString columnDescription(int column) const override {
        const std::vector<int> columns = shownColumns(view());
        if (column < 0 || column >= static_cast<int>(columns.size())) return {};
        return view()->model()->headerData(columns[static_cast<std::size_t>(column)], Qt::Horizontal).toString();
    }
    QString rowDescription(int row) const override {
        PaintedRows* rows = paintedRows(view());
        return rows && row >= 0 && row < rowCount() ? rows->accessibleRowName(row) : QString();
    }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override {
        if (!view() || !view()->selectionModel()) return 0;
        std::set<int> rows;
        for (const QItemSelectionRange& range : view()->selectionModel()->selection())
            for (int row = range.top(); row <= range.bottom(); ++row) rows.insert(row);
        return static_cast<int>(rows.size());
    }
    int columnCount() const override { return static_cast<int>(shownColumns(view()).size()); }
    int rowCount() const override { return view() && view()->model() ? view()->model()->rowCount() : 0; }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override {
        std::set<int> rows;
        if (view() && view()->selectionModel())
            for (const QItemSelectionRange& range : view()->selectionModel()->selection())
                for (int row = range.top(); row <= range.bottom(); ++row) rows.insert(row);
        return QList<int>(rows.begin(), rows.end());
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override {
        return view() && view()->selectionModel() && row >= 0 && row < rowCount() &&
               view()->selectionModel()->isRowSelected(row, QModelIndex());
    }
    bool selectRow(int row) override { return select(row, QItemSelectionModel::Select); }
    bool unselectRow(int row) override { return select(row, QItemSelectionModel::Deselect); }
    bool selectColumn(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // Rows asked for once are kept; when the listing changes, those off screen are let go, so a
    // client stepping through a million rows does not keep an element for each.
    void modelChange(QAccessibleTableModelChangeEvent*) override { rows_.forgetOffScreen(); }

private:
    QTableView* view() const { return qobject_cast<QTableView*>(widget()); }

public:
    int columnIndexOf(int modelColumn) const {
        const std::vector<int> columns = shownColumns(view());
        const auto at = std::find(columns.begin(), columns.end(), modelColumn);
        return at == columns.end() ? -1 : static_cast<int>(at - columns.begin());
    }

private:
    // Where the cells' own numbers start: above every header and row the children can hold.
    std::int64_t cellNumbers() const { return std::int64_t(columnCount()) * (std::int64_t(rowCount()) + 1); }
    QAccessibleInterface* header(int column) const {
        return kept(headers_, column, [&] { return new ColumnHeaderAccessible(view(), column); });
    }
    QAccessibleInterface* nowhere() const {
        if (nowhere_ == 0) nowhere_ = QAccessible::registerAccessibleInterface(new CellAccessible(view(), nullptr, -1, -1));
        return QAccessible::accessibleInterface(nowhere_);
    }
    bool select(int row, QItemSelectionModel::SelectionFlags how) {
        if (!view() || !view()->selectionModel() || row < 0 || row >= rowCount()) return false;
        view()->selectionModel()->select(view()->model()->index(row, 0), how | QItemSelectionModel::Rows);
        return true;
    }

    mutable KeptRows rows_;
    mutable std::map<int, QAccessible::Id> headers_;
    mutable QAccessible::Id nowhere_ = 0;
};

QList<QAccessibleInterface*> CellAccessible::columnHeaderCells() const {
    auto* table = dynamic_cast<PaintedTableAccessible*>(QAccessible::queryAccessibleInterface(view_.data()));
    if (table == nullptr || !isValid()) return {};
    QAccessibleInterface* header = table->child(columnIndex());
    return header && header->role() == QAccessible::ColumnHeader ? QList<QAccessibleInterface*>{header}
                                                                  : QList<QAccessibleInterface*>{};
}

QAccessibleInterface* factory(const QString&, QObject* object) {
    auto* view = qobject_cast<QAbstractItemView*>(object);
    if (PaintedRows* rows = paintedRows(view); rows == nullptr || !rows->paintsRowControls()) return nullptr;
    if (auto* table = qobject_cast<QTableView*>(view)) return new PaintedTableAccessible(table);
    return new PaintedRowsAccessible(view);
}

void announceCell(QTableView& view, const QModelIndex& index, QAccessible::Event type) {
    if (!QAccessible::isActive() || !index.isValid()) return;
    auto* table = dynamic_cast<PaintedTableAccessible*>(QAccessible::queryAccessibleInterface(&view));
    if (table == nullptr) return;
    QAccessibleInterface* cell = table->cellAt(index.row(), table->columnIndexOf(index.column()));
    if (cell == nullptr || !cell->isValid()) return;
    QAccessibleEvent event(cell, type);
    QAccessible::updateAccessibility(&event);
}

void announceRow(QAbstractItemView& view, const QModelIndex& index, QAccessible::Event type) {
    if (!QAccessible::isActive() || !index.isValid()) return;
    auto* list = dynamic_cast<PaintedRowsAccessible*>(QAccessible::queryAccessibleInterface(&view));
    if (list == nullptr) return;
    QAccessibleInterface* row = list->rowElement(index.row());
    if (row == nullptr) return;
    QAccessibleEvent event(row, type);
    QAccessible::updateAccessibility(&event);
}

}  // namespace

void announceCurrentRow(QAbstractItemView& view, const QModelIndex& current) {
    if (auto* table = qobject_cast<QTableView*>(&view)) return announceCurrentCell(*table, current);
    // As a list view tells it: only while the list has the keyboard focus.
    if (view.hasFocus()) announceRow(view, current, QAccessible::Focus);
}

void announceRowSelection(QAbstractItemView& view, const QItemSelection& selected,
                          const QItemSelection& deselected) {
    if (auto* table = qobject_cast<QTableView*>(&view))
        return announceSelection(*table, selected, deselected);
    if (!selected.isEmpty()) announceRow(view, selected.first().topLeft(), QAccessible::SelectionAdd);
    if (!deselected.isEmpty()) announceRow(view, deselected.first().topLeft(), QAccessible::SelectionRemove);
}

void announceCurrentCell(QTableView& view, const QModelIndex& current) {
    announceCell(view, current, QAccessible::Focus);
}

void announceSelection(QTableView& view, const QItemSelection& selected, const QItemSelection& deselected) {
    // The first cell of each, as QTableView tells them, found without listing every index of a
    // selection that may hold a million rows.
    if (!selected.isEmpty()) announceCell(view, selected.first().topLeft(), QAccessible::SelectionAdd);
    if (!deselected.isEmpty()) announceCell(view, deselected.first().topLeft(), QAccessible::SelectionRemove);
}

void makePaintedRowsAccessible(QAbstractItemView& view, PaintedRows& rows) {
    view.setProperty(rowsProperty, QVariant::fromValue<void*>(&rows));
    makePaintedRowsAccessible(view);
}

void makePaintedRowsAccessible(QAbstractItemView& view) {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
    // Qt made the view's element as soon as its name was set, before it was a whole PaintedRows:
    // dropped, the next question makes the one that reads the painted rows.
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&view);
    if (element != nullptr && dynamic_cast<PaintedRowsAccessible*>(element) == nullptr &&
        dynamic_cast<PaintedTableAccessible*>(element) == nullptr)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(element));
}

}  // namespace kova
