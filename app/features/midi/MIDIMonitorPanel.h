#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <cstdint>
#include <vector>

#include "design/Panel.h"
#include "midi/MIDIMonitorBuffer.h"

class QListView;
class QStackedWidget;

namespace kova {

class MIDIController;
class ToggleChip;
class TokenLabel;

// The monitor's rows. Follows the controller's list by identity: a pump pass removes the rows
// that left the top and inserts the new ones at the bottom, never a reset, so the view keeps
// its scroll position and work stays proportional to what changed.
class MIDIMonitorModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { idRole = Qt::UserRole + 1 };
    explicit MIDIMonitorModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    void sync(const std::vector<MIDIMonitorEvent>& events);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const MIDIMonitorEvent& event(int row) const { return rows_[static_cast<std::size_t>(row)]; }

private:
    std::vector<MIDIMonitorEvent> rows_;
};

// Paints one monitor row in the six columns (time, device, type, channel, number, value).
class MIDIMonitorDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    MIDIMonitorDelegate(const MIDIController& controller, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const MIDIController& controller_;
};

// The live message list under the devices panel: header with count, Pause and Clear, column
// titles, and the rows (or an empty state); it follows the newest message.
class MIDIMonitorPanel : public Panel {
    Q_OBJECT
public:
    MIDIMonitorPanel(MIDIController& controller, QWidget* parent = nullptr);
    MIDIMonitorModel& model() { return *model_; }

    // The six columns: title, width (0 = the rest), trailing alignment.
    struct Column {
        const char* title;
        int width;
        bool trailing;
    };
    static const std::vector<Column>& columns();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    MIDIController& controller_;
    MIDIMonitorModel* model_;
    TokenLabel* caption_;
    ToggleChip* pause_;
    QStackedWidget* stack_;
    QListView* list_;
    std::uint64_t lastID_ = 0;
};

}  // namespace kova
