/*
 * Keeps the list of saved scripts behind the explorer and carries out the user's changes to them.
 * A read, done at once by reload() or on the task pool by load(), ends in take(), which hands the
 * ordered records to the row model; the model turns the difference from its old rows into remove,
 * reorder, insert and change signals. Filter changes and library revisions are compared through
 * one key, so an unchanged key reads nothing. Edits to a record go through apply(): the library
 * call, then a step on the open documents, then a fresh read.
 */
#include "features/automation/explorer/ScriptExplorerController.h"

#include <algorithm>
#include <exception>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "design/UserText.h"
#include "features/automation/AutomationStudioState.h"
#include "features/automation/explorer/ScriptFiles.h"
#include "features/library/shared/LibraryTags.h"
#include "library/LibraryError.h"
#include "library/LibraryStore.h"
#include "session/DJSession.h"
#include "shell/AppModel.h"

namespace kova {

// ---- Rows

int ScriptRowsModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: Qt asks for the children of a row with a valid parent, and a row has none.
    return parent.isValid() ? 0 : static_cast<int>(records_.size());
}

QVariant ScriptRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const ScriptRecord& record = records_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(record.name);
        case IDRole:
            return QVariant::fromValue<qint64>(record.id);
        default:
            return {};
    }
}

// Works in three passes: drop the rows that left, reorder those that stay, then walk the new list
// and insert or replace. Each pass relies on the one before, and all of them on an id occurring
// once in the new list. records_ changes only between the matching begin and end signals, or
// inside the layout change, so an attached view never sees a row count it was not told about.
void ScriptRowsModel::update(std::vector<ScriptRecord> records) {
    std::unordered_map<std::int64_t, std::size_t> place;  // record id → its row in the new list
    place.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) place.emplace(records[i].id, i);
    // Rows whose record left the list go first, each run of them at once, from the end so the
    // indices stay valid.
    for (int last = rowCount() - 1; last >= 0; --last) {
        if (place.count(records_[static_cast<std::size_t>(last)].id)) continue;
        int first = last;
        while (first > 0 && !place.count(records_[static_cast<std::size_t>(first - 1)].id)) --first;
        // Rows A B C D against a new list A D: the scan stops at C, first walks back to B, and
        // rows 1 to 2 go in one signal.
        beginRemoveRows({}, first, last);
        records_.erase(records_.begin() + first, records_.begin() + last + 1);
        endRemoveRows();
        last = first;
    }
    // The rows that stay take their new order in one layout change: a new sort order reorders
    // thousands of rows at once, where a move per row would cost a pass over the list each.
    const auto placeOf = [&](const ScriptRecord& record) { return place.at(record.id); };
    const auto before = [&](const ScriptRecord& a, const ScriptRecord& b) { return placeOf(a) < placeOf(b); };
    // When the order is unchanged no layout signal goes out, which spares the views a full
    // relayout on an ordinary reload.
    if (!std::is_sorted(records_.begin(), records_.end(), before)) {
        Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        std::vector<int> order(records_.size());  // new row → old row
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            return placeOf(records_[static_cast<std::size_t>(a)]) < placeOf(records_[static_cast<std::size_t>(b)]);
        });
        // The inverse of order. For old rows A B C and the new order C A B, order is 2 0 1 and
        // newRow is 1 2 0: A, once row 0, is now row 1.
        std::vector<int> newRow(records_.size());
        std::vector<ScriptRecord> reordered;
        reordered.reserve(records_.size());
        for (std::size_t row = 0; row < order.size(); ++row) {
            newRow[static_cast<std::size_t>(order[row])] = static_cast<int>(row);
            reordered.push_back(std::move(records_[static_cast<std::size_t>(order[row])]));
        }
        records_ = std::move(reordered);
        // Views hold such things as the current and selected rows as persistent indices. They are
        // mapped to the new rows before layoutChanged(); otherwise they would keep their old row
        // numbers and point at other scripts.
        const QModelIndexList from = persistentIndexList();
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex& old : from) to.append(index(newRow[static_cast<std::size_t>(old.row())]));
        changePersistentIndexList(from, to);
        Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }
    // Taken before any insertion, so it names just the rows that stayed.
    std::unordered_set<std::int64_t> listed;
    for (const ScriptRecord& record : records_) listed.insert(record.id);
    // Then each place in turn takes its record: kept where it is, or inserted, each run of new
    // records at once (the whole list on a first load).
    for (std::size_t i = 0; i < records.size(); ++i) {
        const int row = static_cast<int>(i);
        if (!listed.count(records[i].id)) {
            std::size_t end = i + 1;
            while (end < records.size() && !listed.count(records[end].id)) ++end;
            // Rows A D against a new list A B C D: at i = 1 the run ends at 3, B and C go in as
            // rows 1 to 2, and the loop goes on with D at 3. The records of the run are moved from
            // here on, so their ids are read before this.
            beginInsertRows({}, row, static_cast<int>(end) - 1);
            records_.insert(records_.begin() + row,
                            std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(i)),
                            std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(end)));
            endInsertRows();
            i = end - 1;
            continue;
        }
        // Both sides have the same id here. Only rows whose content differs are signalled, so the
        // others are not refreshed.
        if (!(records_[i] == records[i])) {
            records_[i] = std::move(records[i]);
            Q_EMIT dataChanged(index(row), index(row));
        }
    }
}

// ---- Explorer

ScriptExplorerController::ScriptExplorerController(AppModel& model, AutomationStudioState& studio,
                                                   QObject* parent, bool loadNow)
    : QObject(parent), model_(model), studio_(studio), rows_(new ScriptRowsModel(this)) {
    connect(&model_, &AppModel::libraryRevisionChanged, this, &ScriptExplorerController::reloadIfKeyChanged);
    connect(&model_, &AppModel::documentsChanged, this, &ScriptExplorerController::activeChanged);
    connect(&model_, &AppModel::activeDocumentIDChanged, this, &ScriptExplorerController::activeChanged);
    connect(&studio_, &AutomationStudioState::modeChanged, this, &ScriptExplorerController::activeChanged);
    if (loadNow) reloadIfKeyChanged();
}

// For example "12|drop|date|false". A "|" typed into the search cannot make two states look alike,
// because the revision before it is a number and the two parts after it come from fixed words.
std::string ScriptExplorerController::reloadKey() const {
    return std::to_string(model_.libraryRevision()) + "|" + search_ + "|" + toString(sort_) + "|" +
           (favouritesOnly_ ? "true" : "false");
}

void ScriptExplorerController::reloadIfKeyChanged() {
    const std::string key = reloadKey();
    if (lastKey_ == key) return;
    // Stored before the read, so a slot that gets back here during the reload's signals finds the
    // key already taken. A failed read keeps the key too: the same state is read again only by an
    // explicit reload().
    lastKey_ = key;
    reload();
}

std::string ScriptExplorerController::emptyText() const {
    // Before the first load there is nothing to say yet: the list is about to fill.
    if (!loaded_ || loadError_ || !records().empty()) return {};
    // The filters are tested first, because an empty result under a filter says nothing about
    // whether scripts are saved.
    if (!search_.empty() || favouritesOnly_) return "No script matches.";
    return "No saved script yet. Save the editor's script with Ctrl+S, or open a preset below.";
}

// The field is set first, as both the key and the read take it from there. The reload is
// synchronous, so records() already holds the new answer when the last stateChanged() goes out.
// The other two setters work the same way.
void ScriptExplorerController::setSearch(const std::string& text) {
    if (text == search_) return;
    search_ = text;
    reloadIfKeyChanged();
    Q_EMIT stateChanged();
}

void ScriptExplorerController::setSort(Sort sort) {
    if (sort == sort_) return;
    sort_ = sort;
    reloadIfKeyChanged();
    Q_EMIT stateChanged();
}

void ScriptExplorerController::setFavouritesOnly(bool on) {
    if (on == favouritesOnly_) return;
    favouritesOnly_ = on;
    reloadIfKeyChanged();
    Q_EMIT stateChanged();
}

// Reads on the calling thread and does not look at the key, so it serves changes that must show at
// once. Raising the generation makes a background read still in flight stale, and pending_ is
// cleared here because that read's answer will no longer do it.
void ScriptExplorerController::reload() {
    ++generation_;
    pending_ = 0;
    take(read(model_.session().library(), search_, favouritesOnly_, sort_));
}

void ScriptExplorerController::load() {
    const std::string key = reloadKey();
    if (lastKey_ == key) return;
    lastKey_ = key;
    const std::uint64_t generation = ++generation_;
    pending_ = generation;
    LibraryStore* library = &model_.session().library();
    const bool submitted = model_.runInBackground(
        this,
        [library, search = search_, favouritesOnly = favouritesOnly_, sort = sort_] {
            return read(*library, search, favouritesOnly, sort);
        },
        [this, generation](Read answer) {
            // If load() started generation 1 and a keystroke then made reload() start 2, answer 1
            // is dropped here. pending_ is left alone, since it may by now belong to a newer
            // load().
            if (generation != generation_) return;
            pending_ = 0;
            take(std::move(answer));
        });
    // After shutdown the pool takes no work and nothing will arrive.
    if (!submitted) pending_ = 0;
}

// Static, so it cannot touch the controller's state from the pool. Any exception becomes the
// message in the answer and does not leave the task; the records then stay empty, as they are
// assigned only once both calls have succeeded.
ScriptExplorerController::Read ScriptExplorerController::read(LibraryStore& library, const std::string& search,
                                                              bool favouritesOnly, Sort sort) {
    Read answer;
    try {
        answer.records = ordered(library.scripts(search, std::nullopt, favouritesOnly), sort);
    } catch (...) {
        answer.error = ScriptFiles::messageOf(std::current_exception());
    }
    return answer;
}

// Serves success and failure alike. A success brings no error and so clears an earlier one; a
// failure brings no records and so empties the list. The flags are set before the rows change, so
// a slot on the model's signals already sees the new state.
void ScriptExplorerController::take(Read read) {
    loaded_ = true;
    loadError_ = std::move(read.error);
    rows_->update(std::move(read.records));
    Q_EMIT recordsChanged();
    Q_EMIT stateChanged();
}

std::vector<ScriptRecord> ScriptExplorerController::ordered(std::vector<ScriptRecord> records, Sort sort) {
    if (sort == Sort::date)
        std::stable_sort(records.begin(), records.end(), [](const ScriptRecord& a, const ScriptRecord& b) {
            // The sort must be stable: records A, B, C updated at 5, 9, 5 become B, A, C, with A
            // still before C. An unstable sort could swap such ties between reloads and make rows
            // jump.
            return a.updatedAt.secondsSinceReference > b.updatedAt.secondsSinceReference;
        });
    return records;
}

// Brings the first open document of this record up to date, and does nothing when none is open.
// Without replaceSource only the name and the update time change, so text not yet saved in the tab
// survives a rename or a tag change.
void ScriptExplorerController::refreshOpenDocument(const ScriptRecord& record, bool replaceSource) {
    for (const ScriptDocument& open : model_.documents()) {
        if (!open.recordID || *open.recordID != record.id) continue;
        ScriptDocument document = open;
        document.name = record.name;
        document.recordUpdatedAt = record.updatedAt;
        if (replaceSource) {
            // source and savedSource get the same normalized text, so the two compare equal and
            // the tab holds no unsaved difference.
            document.source = normalizedLineEndings(record.source);
            document.savedSource = document.source;
        }
        // The loop ends right after this call, which may change the list being walked.
        model_.setActiveDocument(document);
        return;
    }
}

template <typename Change, typename Step>
void ScriptExplorerController::apply(Change change, Step step) {
    try {
        auto result = change(model_.session().library());
        step(result);
    } catch (...) {
        model_.showNotice(ScriptFiles::messageOf(std::current_exception()));
        return;
    }
    model_.raiseLibraryRevision();
    reload();
}

bool ScriptExplorerController::isActive(const ScriptRecord& record) const {
    if (studio_.mode() != StudioMode::editor || !model_.activeDocumentID()) return false;
    return std::any_of(model_.documents().begin(), model_.documents().end(), [&](const ScriptDocument& d) {
        // A document without a record has an empty recordID, which equals no id, so an unsaved
        // script never marks a row.
        return d.recordID == record.id && d.id == *model_.activeDocumentID();
    });
}

void ScriptExplorerController::showEditor() {
    if (studio_.mode() != StudioMode::editor) studio_.setMode(StudioMode::editor);
}

void ScriptExplorerController::open(const ScriptRecord& record) {
    model_.open(record);
    showEditor();
}

void ScriptExplorerController::duplicate(const ScriptRecord& record) {
    apply([&](LibraryStore& library) { return library.duplicateScript(record.id); },
          [&](const ScriptRecord& copy) { model_.open(copy); });
}

void ScriptExplorerController::toggleFavourite(const ScriptRecord& record) {
    apply(
        [&](LibraryStore& library) {
            // The new value is the opposite of the record passed in, not of what the library
            // holds, so the caller has to pass the row's present state.
            return library.updateScript(record.id, std::nullopt, !record.favorite);
        },
        [&](const ScriptRecord& updated) { refreshOpenDocument(updated, false); });
}

void ScriptExplorerController::rename(const ScriptRecord& record, const std::string& to) {
    apply([&](LibraryStore& library) { return library.renameScript(record.id, to); },
          [&](const ScriptRecord& renamed) { refreshOpenDocument(renamed, false); });
}

void ScriptExplorerController::setTags(const ScriptRecord& record, const std::string& text) {
    const std::vector<std::string> tags = LibraryTags::parse(text);
    apply([&](LibraryStore& library) { return library.updateScript(record.id, tags, std::nullopt); },
          [&](const ScriptRecord& updated) { refreshOpenDocument(updated, false); });
}

void ScriptExplorerController::remove(const ScriptRecord& record) {
    apply(
        [&](LibraryStore& library) {
            library.deleteScript(record.id);
            // The step needs only the id, returned by value now that the record is gone from the
            // library.
            return record.id;
        },
        [&](std::int64_t id) {
            for (const ScriptDocument& document : model_.documents())
                if (document.recordID == id) {
                    // close() changes the documents being walked, so the loop is left at once.
                    model_.close(document.id);
                    return;
                }
        });
}

// The library already holds the restored version, so there is no change to run through apply(),
// only its follow-up: the open tab first, while the record is sure to be intact, then the revision
// and the list.
void ScriptExplorerController::restored(const ScriptRecord& record) {
    refreshOpenDocument(record, true);
    model_.raiseLibraryRevision();
    reload();
}

void ScriptExplorerController::newScript() {
    model_.newDocument("Untitled", newScriptTemplate, ScriptRecord::Origin::user);
    showEditor();
}

void ScriptExplorerController::importScripts() {
    ScriptFiles::importScripts(model_);
    // Shown whatever the import did, as its outcome is not looked at here.
    showEditor();
}

void ScriptExplorerController::backupAll() {
    ScriptFiles::backupAll(model_);
}

void ScriptExplorerController::exportRecord(const ScriptRecord& record) {
    ScriptFiles::exportRecord(record, model_);
}

// The pointers refer to the elements of PresetLibrary::all() and are valid only as long as that
// list is.
std::vector<const ScriptPreset*> ScriptExplorerController::presets(PresetCategory category) {
    std::vector<const ScriptPreset*> out;
    for (const ScriptPreset& preset : PresetLibrary::all())
        if (preset.category == category) out.push_back(&preset);
    return out;
}

void ScriptExplorerController::toggleExpanded(PresetCategory category) {
    // erase() returns how many it removed: 1 means the category was open and is now closed, 0 that
    // it was closed and has to be added. Transitions starts open, so its first toggle closes it.
    if (!expanded_.erase(category)) expanded_.insert(category);
    Q_EMIT expandedChanged();
}

void ScriptExplorerController::openPreset(const ScriptPreset& preset) {
    studio_.openPreset(preset.name, preset.source, model_);
}

// The tags go in as stored, without the isolation tagLine() adds: this text is for editing and
// comes back through setTags(), where added characters would end up in the tags.
std::string ScriptExplorerController::tagsText(const ScriptRecord& record) {
    std::string text;
    for (const std::string& tag : record.tags) text += (text.empty() ? "" : ", ") + tag;
    return text;
}

std::string ScriptExplorerController::tagLine(const ScriptRecord& record) {
    std::string text;
    for (const std::string& tag : record.tags) text += (text.empty() ? "#" : " #") + UserText::name(tag);
    return text;
}

}  // namespace kova

#include "moc_ScriptExplorerController.cpp"
