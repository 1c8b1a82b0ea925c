#pragma once

#include "design/Panel.h"
#include "design/RowsOnScreen.h"
#include "features/autodj/AutoDJSource.h"

#include <QListView>

#include <optional>

class QLabel;
class QMenu;
class QPushButton;

namespace kova {

class AppModel;
class AutoDJController;
class AutoDJNote;
class AutoDJQueueDelegate;
class AutoDJQueueModel;
class AutoDJSourceButton;
class EmptyState;
class TokenLabel;

// The queue list: drops of its own rows go to the model, which hands them to the controller; the
// rows move when the new order comes back, so the drag never removes anything itself. The row
// buttons are painted; the keyboard reaches them on the current row (Alt+Up "Move up", Alt+Down
// "Move down", Alt+Home "Play first", Delete "Remove from the queue") and assistive technology
// reads them, with the tempo, the key and the step, as the row's children; of a queue of a hundred
// thousand tracks it hands over the rows on screen.
class AutoDJQueueList : public RowsOnScreen<QListView>, public PaintedRows {
    Q_OBJECT
public:
    explicit AutoDJQueueList(QWidget* parent = nullptr);

    QString accessibleRowName(int row) const override;
    std::vector<PaintedElement> accessibleElements(int row) const override;

protected:
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// The left panel of the Auto DJ screen: the source menu, the summary, the ordering note and the
// queue in play order, or the empty state.
//
// Design: main thread. Holds no state of its own beyond the widgets: it redraws from the
// controller's signals and the model's selection; the list model follows the play order by
// track id and is reset only when the queue was rebuilt from another source.
class AutoDJQueuePanel : public Panel {
    Q_OBJECT
public:
    AutoDJQueuePanel(AppModel& model, AutoDJController& controller, QWidget* parent = nullptr);

    AutoDJQueueList* list() const { return list_; }
    AutoDJQueueModel* queueModel() const { return queueModel_; }
    AutoDJSourceButton* sourceButton() const { return source_; }
    QMenu* sourceMenu() const { return menu_; }
    QPushButton* restoreButton() const { return restore_; }
    TokenLabel* summaryLabel() const { return summary_; }
    AutoDJNote* note() const { return note_; }
    // The empty state shown now, or none while the list is shown.
    EmptyState* shownEmptyState() const;
    // Shown in place of the list while the first smart order of a queue is worked out.
    QWidget* orderingState() const { return ordering_; }
    QLabel* orderingLabel() const { return orderingLabel_; }
    // Fills the source menu as it would open now.
    void rebuildMenu();

private:
    void refresh();
    void syncList();
    void restoreRemoved();

    AppModel& model_;
    AutoDJController& controller_;
    AutoDJSourceButton* source_;
    QMenu* menu_;
    QPushButton* restore_;
    TokenLabel* summary_;
    AutoDJNote* note_;
    AutoDJQueueList* list_;
    AutoDJQueueModel* queueModel_;
    AutoDJQueueDelegate* delegate_;
    EmptyState* emptySelection_;
    EmptyState* emptySource_;
    EmptyState* readFailure_;
    QWidget* ordering_;
    QLabel* orderingLabel_;
    std::optional<AutoDJSource> listedSource_;
};

}  // namespace kova
