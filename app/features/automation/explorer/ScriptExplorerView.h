#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "features/automation/explorer/ScriptExplorerController.h"

class QDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QScrollArea;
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
    // The row's height for a record: one line more when it has tags.
    static int heightFor(const ScriptRecord& record);
    const ScriptRecord& record() const { return record_; }
    void setRecord(const ScriptRecord& record);
    void setActive(bool active);
    bool isActive() const { return active_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {60, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ScriptRecord record_;
    bool active_ = false;
};

// The explorer's rows, made as they scroll into view: the list is as tall as all its rows, but
// only the rows inside the scroll area's viewport (and half a viewport above and below it) are
// widgets, so a library of thousands of scripts opens at once. A row that stays in view keeps
// its widget (and its focus) across reloads; a row leaving the list loses it at once.
class ScriptRowList final : public QWidget {
public:
    ScriptRowList(QScrollArea* scroll, QWidget* parent);

    // Makes a row's widget, connected by the explorer.
    std::function<ScriptRowButton*(const ScriptRecord& record, QWidget* parent)> make;

    // Lays the rows out for the list `rows` holds now. The list is read from the model, never
    // copied; once the model is gone the list is empty.
    void setRecords(ScriptRowsModel* rows);
    ScriptRowButton* row(std::int64_t id) const;
    // The rows made now, by record id.
    const std::map<std::int64_t, ScriptRowButton*>& made() const { return rows_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QScrollArea* scroll_;
    const std::vector<ScriptRecord>& listed() const;

    QPointer<ScriptRowsModel> source_;
    std::vector<int> tops_{0};  // each row's top, and the list's height last
    std::map<std::int64_t, ScriptRowButton*> rows_;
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

protected:
    void showEvent(QShowEvent* event) override;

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
    ScriptRowList* rows_ = nullptr;
    QWidget* presets_ = nullptr;
    QVBoxLayout* presetsLayout_ = nullptr;
    std::vector<QAbstractButton*> presetHeaders_;  // one per category with presets, in order
    std::vector<QAbstractButton*> presetButtons_;  // the presets of the open categories
    QString fieldText_;
};

}  // namespace kova
