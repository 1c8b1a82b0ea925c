#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "design/HighlightedSource.h"
#include "library/ScriptRecord.h"

class QListWidget;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace kova {

class AppModel;

// The versions of one stored script, newest first, with a coloured preview; restoring appends
// the old text as the newest version and hands the stored record to `onRestore`.
class ScriptHistorySheet : public QDialog {
    Q_OBJECT
public:
    ScriptHistorySheet(AppModel& model, ScriptRecord record, std::function<void(const ScriptRecord&)> onRestore,
                       QWidget* parent = nullptr);
    // The listed versions, newest first, without their texts: the preview reads the text of
    // the selected version alone.
    const std::vector<ScriptVersion>& versions() const { return versions_; }
    void select(std::optional<std::int64_t> versionID);
    void restore();
    // Whether the list, or the text of the selected version, is still being read or shown.
    bool loading() const { return listPending_ || listed_ < rows_.size() || previewPending_; }

    // A row's texts, made with the list off the interface thread.
    struct VersionRow {
        QString title;
        QString date;
    };
    struct Listing {
        std::vector<ScriptVersion> versions;
        std::vector<VersionRow> rows;
    };

private:
    void load();
    void showVersions(Listing listing);
    void listSome();
    void listUpTo(std::size_t count);
    void showSelection();
    void showPreview(std::int64_t versionID, HighlightedSource::Coloured text);
    const ScriptVersion* selected() const;

    AppModel& model_;
    ScriptRecord record_;
    std::function<void(const ScriptRecord&)> onRestore_;
    std::vector<ScriptVersion> versions_;
    // The rows of `versions_`, put in the list a few milliseconds at a time from the newest.
    std::vector<VersionRow> rows_;
    std::size_t listed_ = 0;
    QTimer* listing_ = nullptr;
    QListWidget* list_ = nullptr;
    QStackedWidget* preview_ = nullptr;
    HighlightedSource* source_ = nullptr;
    QPushButton* restore_ = nullptr;
    // The preview asked for last; a text that arrives for an earlier selection is dropped.
    std::uint64_t previewRequest_ = 0;
    std::optional<std::int64_t> previewed_;
    bool listPending_ = false;
    bool previewPending_ = false;
};

}  // namespace kova
