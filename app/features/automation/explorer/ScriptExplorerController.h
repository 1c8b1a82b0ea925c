#pragma once

#include <QAbstractListModel>
#include <QObject>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library/ScriptRecord.h"
#include "script/tools/ScriptPresets.h"

namespace kova {

class AppModel;
class AutomationStudioState;
class LibraryStore;

// The explorer's rows. A reload updates them in place by record id (rows removed, reordered,
// inserted or changed, never reset), so the rows that stay keep their widgets, scroll place and
// focus.
class ScriptRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IDRole = Qt::UserRole + 1 };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const std::vector<ScriptRecord>& records() const { return records_; }
    void update(std::vector<ScriptRecord> records);

private:
    std::vector<ScriptRecord> records_;
};

// The rules of the script explorer, without widgets: the filters, the reload on every change of
// library revision, search, sort or favourites, and every change the explorer makes to the library
// (one notice on failure; on success the open document's step, the revision raised, a reload).
//
// Design: everything runs on the main thread but load()'s library read, which runs on the model's
// task pool and comes back queued, tagged with the generation it answers. Every reload() starts a
// new generation, so a read that a keystroke or a change overtook is dropped on arrival and the
// list never steps back to an older answer.
class ScriptExplorerController : public QObject {
    Q_OBJECT
public:
    enum class Sort { name, date };
    static std::string toString(Sort sort) { return sort == Sort::name ? "name" : "date"; }

    // Loads the list at once, unless `loadNow` is false: then the first load() (or a change of
    // the reload key) fills it.
    ScriptExplorerController(AppModel& model, AutomationStudioState& studio, QObject* parent = nullptr,
                             bool loadNow = true);

    const std::vector<ScriptRecord>& records() const { return rows_->records(); }
    ScriptRowsModel* rows() const { return rows_; }
    const std::string& search() const { return search_; }
    Sort sort() const { return sort_; }
    bool favouritesOnly() const { return favouritesOnly_; }
    const std::optional<std::string>& loadError() const { return loadError_; }
    // The text in place of an empty list, or empty while there are rows, a load error or no load
    // yet.
    std::string emptyText() const;
    std::string reloadKey() const;

    void setSearch(const std::string& text);
    void setSort(Sort sort);
    void setFavouritesOnly(bool on);

    void reload();
    // Reads the list on the task pool unless the list already holds (or a read in flight will
    // bring) what the reload key names; the rows arrive on a later turn. The explorer's first
    // show uses it: reading and ordering thousands of scripts takes longer than a frame.
    void load();
    // A background read is on its way.
    bool isLoading() const { return pending_ != 0; }
    // The library's name order, or by date: newest first, equal times keeping the name order.
    static std::vector<ScriptRecord> ordered(std::vector<ScriptRecord> records, Sort sort);
    void refreshOpenDocument(const ScriptRecord& record, bool replaceSource);

    // The row's state and actions.
    bool isActive(const ScriptRecord& record) const;
    void open(const ScriptRecord& record);
    void duplicate(const ScriptRecord& record);
    void toggleFavourite(const ScriptRecord& record);
    // The dialogs' actions, each for the record its dialog was opened with.
    void rename(const ScriptRecord& record, const std::string& to);
    void setTags(const ScriptRecord& record, const std::string& text);
    void remove(const ScriptRecord& record);
    // A version restored in the history sheet: the open tab takes its text as saved.
    void restored(const ScriptRecord& record);

    // Header commands.
    void newScript();
    void importScripts();
    void backupAll();
    void exportRecord(const ScriptRecord& record);

    // Presets list.
    static std::vector<const ScriptPreset*> presets(PresetCategory category);
    bool isExpanded(PresetCategory category) const { return expanded_.count(category) != 0; }
    void toggleExpanded(PresetCategory category);
    void openPreset(const ScriptPreset& preset);

    // Fills for the dialogs: the name, and the tags joined by ", ".
    static std::string tagsText(const ScriptRecord& record);
    // "#drop #live set", each tag isolated from its direction controls (UserText::name).
    static std::string tagLine(const ScriptRecord& record);

Q_SIGNALS:
    // A load or reload has brought the list up to date, once per load however many rows changed.
    void recordsChanged();
    // Search, sort, favourites, load error or empty text changed.
    void stateChanged();
    // The active row may have changed (documents, active tab, studio mode).
    void activeChanged();
    void expandedChanged();

private:
    void reloadIfKeyChanged();
    // The answer of one read: the ordered list, or the failure's message.
    struct Read {
        std::vector<ScriptRecord> records;
        std::optional<std::string> error;
    };
    static Read read(LibraryStore& library, const std::string& search, bool favouritesOnly, Sort sort);
    void take(Read read);
    void showEditor();
    // Runs a library change: failure → one notice; success → `step`, revision + 1, reload.
    template <typename Change, typename Step>
    void apply(Change change, Step step);

    AppModel& model_;
    AutomationStudioState& studio_;
    ScriptRowsModel* rows_;
    std::string search_;
    Sort sort_ = Sort::name;
    bool favouritesOnly_ = false;
    std::optional<std::string> loadError_;
    std::optional<std::string> lastKey_;
    bool loaded_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t pending_ = 0;  // the generation a background read answers, 0 when none
    std::set<PresetCategory> expanded_{PresetCategory::transitions};
};

}  // namespace kova
