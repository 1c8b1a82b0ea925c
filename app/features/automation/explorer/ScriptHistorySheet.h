#pragma once

#include <QDialog>

#include <functional>
#include <vector>

#include "library/ScriptRecord.h"

class QListWidget;
class QPushButton;
class QStackedWidget;

namespace kova {

class AppModel;
class HighlightedSource;

// The versions of one stored script, newest first, with a coloured preview; restoring appends
// the old text as the newest version and hands the stored record to `onRestore`.
class ScriptHistorySheet : public QDialog {
    Q_OBJECT
public:
    ScriptHistorySheet(AppModel& model, ScriptRecord record, std::function<void(const ScriptRecord&)> onRestore,
                       QWidget* parent = nullptr);
    const std::vector<ScriptVersion>& versions() const { return versions_; }
    void select(std::optional<std::int64_t> versionID);
    void restore();

private:
    void showSelection();
    const ScriptVersion* selected() const;

    AppModel& model_;
    ScriptRecord record_;
    std::function<void(const ScriptRecord&)> onRestore_;
    std::vector<ScriptVersion> versions_;
    QListWidget* list_ = nullptr;
    QStackedWidget* preview_ = nullptr;
    HighlightedSource* source_ = nullptr;
    QPushButton* restore_ = nullptr;
};

}  // namespace kova
