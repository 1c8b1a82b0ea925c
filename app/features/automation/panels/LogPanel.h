#pragma once

#include <QAbstractListModel>
#include <QWidget>

#include <optional>
#include <vector>

#include "session/AutomationHostRecords.h"

class QCheckBox;
class QComboBox;
class QListView;

namespace kova {

class AppModel;
class AutomationStudioState;
class EmptyState;
class LineStretchSelection;
class PanelText;

// The log lines shown, keyed by their ids (which only grow): a refresh removes the rows whose
// lines went and inserts the new ones, so scroll and selection survive it.
class LogLinesModel : public QAbstractListModel {
    Q_OBJECT
public:
    // The automation's name, which its column may shorten.
    static constexpr int automationRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;
    void setLines(const std::vector<AutomationLogLine>& lines);
    const std::vector<AutomationLogLine>& lines() const { return lines_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<AutomationLogLine> lines_;
};

// The log tab: the trace lines of live runs, narrowed by kind and run, following new lines
// while Autoscroll is on, cleared by a mark in the studio.
class LogPanel : public QWidget {
    Q_OBJECT
public:
    LogPanel(AppModel& model, AutomationStudioState& studio, QWidget* parent = nullptr);

    // Lines after the clear mark that pass both filters, in order.
    static std::vector<AutomationLogLine> visibleLines(const std::vector<AutomationLogLine>& lines,
                                                       std::int64_t clearedThrough, std::optional<TraceKind> kind,
                                                       std::optional<std::int64_t> run);
    // The distinct runs of the lines after the clear mark, ascending.
    static std::vector<std::int64_t> runChoices(const std::vector<AutomationLogLine>& lines,
                                                std::int64_t clearedThrough);
    // "host" for 0, "#12" otherwise.
    static QString runLabel(std::int64_t run);
    static const std::vector<TraceKind>& kindChoices();

    void setKind(std::optional<TraceKind> kind);
    void setRun(std::optional<std::int64_t> run);
    void setAutoscroll(bool on);
    std::optional<std::int64_t> run() const { return run_; }
    LogLinesModel& lines() { return lines_; }
    QListView& list() { return *list_; }
    const LineStretchSelection& stretch() const { return *stretch_; }
    void clear();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void refreshRuns();

    AppModel& model_;
    AutomationStudioState& studio_;
    std::optional<TraceKind> kind_;
    std::optional<std::int64_t> run_;
    bool autoscroll_ = true;
    LogLinesModel lines_;
    QComboBox* kindPicker_;
    QComboBox* runPicker_;
    QCheckBox* autoscrollBox_;
    PanelText* count_;
    EmptyState* empty_;
    QListView* list_;
    LineStretchSelection* stretch_;
    QWidget* listArea_;
    std::optional<std::int64_t> lastVisibleID_;
};

}  // namespace kova
