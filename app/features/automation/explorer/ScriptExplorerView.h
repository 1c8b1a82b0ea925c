#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <map>
#include <optional>

#include "features/automation/explorer/ScriptExplorerController.h"

class QDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace kova {

class AppModel;
class AutomationStudioState;
class ScriptHistorySheet;
class SegmentedPicker;
class ToggleChip;

// One stored script in the explorer: favourite or script icon, name, time and origin, tag line.
class ScriptRowButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ScriptRowButton(const ScriptRecord& record, QWidget* parent = nullptr);
    const ScriptRecord& record() const { return record_; }
    void setRecord(const ScriptRecord& record);
    void setActive(bool active);
    bool isActive() const { return active_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {60, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ScriptRecord record_;
    bool active_ = false;
};

// The studio's script library column: header commands, filters, one row per stored script and
// the bundled presets; it hosts the rename, tag and delete dialogs of the rows.
class ScriptExplorerView : public QWidget {
    Q_OBJECT
public:
    ScriptExplorerView(AppModel& model, AutomationStudioState& studio, QWidget* parent = nullptr);

    ScriptExplorerController& controller() const { return *controller_; }
    ScriptRowButton* row(std::int64_t id) const;
    // The row's context menu, built for its record as it is now (eight items, two dividers).
    QMenu* menuFor(const ScriptRecord& record);

    // The dialogs, each acting on the record it was opened with; open while the returned dialog is.
    QDialog* openRename(const ScriptRecord& record);
    QDialog* openTags(const ScriptRecord& record);
    QDialog* openDelete(const ScriptRecord& record);
    ScriptHistorySheet* openHistory(const ScriptRecord& record);

private:
    void syncRows();
    void updateActive();
    void updateState();
    void rebuildPresets();
    QDialog* fieldDialog(const QString& name, const QString& title, const QString& message,
                         const std::optional<QString>& placeholder, const QString& confirm, bool destructive);

    AppModel& model_;
    ScriptExplorerController* controller_;
    QLineEdit* search_ = nullptr;
    QToolButton* clear_ = nullptr;
    SegmentedPicker* sort_ = nullptr;
    ToggleChip* favourites_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* empty_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QWidget* presets_ = nullptr;
    QVBoxLayout* presetsLayout_ = nullptr;
    std::map<std::int64_t, ScriptRowButton*> rows_;
    QString fieldText_;
};

}  // namespace kova
