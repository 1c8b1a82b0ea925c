/*
 * Supplies the accessible text of a view's plain rows straight from its model. readRowsFromModel
 * attaches a reader to the view and registers it, and the reader then looks up the model, header
 * and cell positions afresh at each question, so a changed model or moved column needs no notice.
 * Lists and tables part ways inside it: a list row is a name and a description, while a table row
 * is mainly its cells.
 */
#include "design/RowsOnScreen.h"

#include <QHeaderView>
#include <QListView>
#include <QTableView>

namespace kova {

namespace {

// The reader of a view's rows, a child of the view, so it lives as long as the view does.
class ModelRowReader : public QObject, public PaintedRows {
public:
    explicit ModelRowReader(QAbstractItemView& view) : QObject(&view), view_(view) {}

    QString accessibleRowName(int row) const override {
        return textOf(row, firstColumn(), Qt::AccessibleTextRole, Qt::DisplayRole);
    }
    QString accessibleRowDescription(int row) const override {
        // A table row gets no description of its own, since its tooltips are handed out per cell
        // as help.
        if (qobject_cast<const QTableView*>(&view_) != nullptr) return {};
        return textOf(row, firstColumn(), Qt::AccessibleDescriptionRole, Qt::ToolTipRole);
    }
    std::vector<PaintedElement> accessibleElements(int row) const override {
        std::vector<PaintedElement> out;
        const QAbstractItemModel* model = view_.model();
        // A list has no painted elements, and a view may be asked before it has a model.
        if (qobject_cast<const QTableView*>(&view_) == nullptr || model == nullptr) return out;
        // Columns come in model order, hidden ones included, and carry their model index in
        // cell.column, whatever order the header shows.
        for (int column = 0; column < model->columnCount(); ++column) {
            PaintedElement cell;
            cell.label = model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
            cell.value = textOf(row, column, Qt::AccessibleTextRole, Qt::DisplayRole);
            cell.help = model->index(row, column).data(Qt::ToolTipRole).toString();
            cell.rect = view_.visualRect(model->index(row, column));
            cell.column = column;
            cell.cell = true;
            out.push_back(std::move(cell));
        }
        return out;
    }

private:
    QString textOf(int row, int column, int role, int otherwise) const {
        if (view_.model() == nullptr) return {};
        const QModelIndex index = view_.model()->index(row, column);
        const QString text = index.data(role).toString();
        // The second role also steps in when the first holds an empty string, not only when the
        // model leaves it unset.
        return text.isEmpty() ? index.data(otherwise).toString() : text;
    }
    // A list shows its model column; a table is named by its first column shown.
    int firstColumn() const {
        if (auto* table = qobject_cast<const QTableView*>(&view_)) {
            const QHeaderView* header = table->horizontalHeader();
            // Walks the header from left to right as shown. If the user has dragged column 2 to
            // the front, the row is named by column 2; if that one is hidden, by the next visible
            // one.
            for (int visual = 0; visual < header->count(); ++visual)
                if (const int logical = header->logicalIndex(visual); !header->isSectionHidden(logical))
                    return logical;
            return 0;
        }
        if (auto* list = qobject_cast<const QListView*>(&view_)) return list->modelColumn();
        return 0;
    }

    QAbstractItemView& view_;
};

}  // namespace

void readRowsFromModel(QAbstractItemView& view) {
    // The reader's constructor makes the view its parent, so the view deletes it and no pointer
    // need be kept.
    makePaintedRowsAccessible(view, *new ModelRowReader(view));
}

}  // namespace kova
