#pragma once

#include <QStyledItemDelegate>

#include "design/PaintedRowAccessibility.h"

#include <vector>

namespace kova {

class AutoDJController;
class AutoDJQueueModel;

// Paints one queue row (position, title and artist, tempo, key, length, the step into the next
// track, the row buttons) and turns clicks on its buttons into the controller's operations. No
// widget per row: the list stays light for a queue of thousands.
class AutoDJQueueDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int rowHeight = 38;

    enum class Button { playFirst, moveUp, moveDown, remove };
    struct RowButton {
        Button button;
        const char* symbol;
        QString label;
        bool disabled;
        QRect rect;
    };
    // The buttons of a row at `index` of `count` in a row rectangle, in order.
    static std::vector<RowButton> buttons(const QRect& row, int index, int count, bool smart);
    // The step column's rectangle and the key column's, for help texts.
    static QRect stepRect(const QRect& row);
    static QRect keyRect(const QRect& row);

    AutoDJQueueDelegate(AutoDJController& controller, AutoDJQueueModel& model, QObject* parent = nullptr);

    // What a click on a row's button does; nothing when the button is disabled or not shown.
    void press(Button button, int row);
    // The row's tempo, key, step and buttons as assistive technology reads them, in a row
    // rectangle of the view.
    std::vector<PaintedElement> elements(const QRect& rowRect, int row);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    AutoDJController& controller_;
    AutoDJQueueModel& model_;
};

}  // namespace kova
