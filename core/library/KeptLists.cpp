#include "library/KeptLists.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include <sqlite3.h>

#include "library/SearchTerms.h"
#include "library/TrackIDs.h"

namespace kova {

namespace {

using V = SQLiteValue;

// A few searches' counts are kept: a listing asks for its pages and its count in turn. And the
// samples of its pages' orders, one for each order a DJ sorts a scope and a search by.
constexpr std::size_t kSampleCountsKept = 64;

// A few id lists are kept, up to so many ids in all (16 MiB): a listing asks for its first page,
// its count, its next pages and its other orders in turn, and each asked again for every track
// the search index names for the terms (100,000 for "deep house" at a million tracks, 35-55 ms
// to list) and for every member of the crate. Eight lists, so that a search's tracks outlive a
// visit to a few other listings, each with its own members and searches, and back.
constexpr std::size_t kIDListsKept = 8;
constexpr std::size_t kMostKeptIDs = 2'000'000;

// A few smart crates' tracks are kept, up to RuleListsInFile::kMostIDs in all: a crate's pages in
// its other orders and searches each ask for them again, and reading them passes a range of an
// index that at a million tracks holds a fifth of the library.
constexpr std::size_t kRuleIDListsKept = 4;

// The search index's own record of its segments, which it writes anew (with a counter raised)
// whenever any track's text enters or leaves it, by this connection or another process's.
std::vector<std::uint8_t> searchIndexState(SQLiteDatabase& db) {
    std::vector<std::uint8_t> state;
    db.forEachRow("SELECT block FROM tracks_fts_data WHERE id = 10", {}, [&](const SQLiteRow& row) {
        state = row.optionalData(0).value_or(std::vector<std::uint8_t>{});
    });
    return state;
}

// The tables a statement reads, as its FROM and JOIN name them.
std::vector<std::string> tablesRead(const std::string& sql) {
    std::vector<std::string> tables;
    for (const char* keyword : {"FROM ", "JOIN "})
        for (std::size_t at = sql.find(keyword); at != std::string::npos; at = sql.find(keyword, at + 1)) {
            const std::size_t from = at + std::char_traits<char>::length(keyword);
            std::size_t to = from;
            while (to < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[to])) || sql[to] == '_')) ++to;
            if (to > from) tables.push_back(sql.substr(from, to - from));
        }
    return tables;
}

// Puts `id` into the ascending list, or takes it out.
void putOrTakeOut(std::vector<std::int64_t>& ids, std::int64_t id, bool in) {
    const auto at = std::lower_bound(ids.begin(), ids.end(), id);
    const bool listed = at != ids.end() && *at == id;
    if (in && !listed)
        ids.insert(at, id);
    else if (!in && listed)
        ids.erase(at);
}

}  // namespace

void KeptLists::reset() {
    sampleCounts_.clear();
    keptIDs_.clear();
    keptRuleIDs_.clear();
    hookedChanges_ = 0;
    tableChanges_.clear();
    trackChanges_.clear();
    trackChangesBefore_ = 0;
}

void KeptLists::noteRowChange(std::string_view table, std::int64_t rowid) {
    ++hookedChanges_;
    if (table == "tracks") {
        if (trackChanges_.size() >= kTrackChangesNoted) {
            const std::size_t older = trackChanges_.size() / 2;
            trackChangesBefore_ += static_cast<std::int64_t>(older);
            trackChanges_.erase(trackChanges_.begin(), trackChanges_.begin() + static_cast<std::ptrdiff_t>(older));
        }
        trackChanges_.push_back(rowid);
    }
    if (const auto found = tableChanges_.find(table); found != tableChanges_.end())
        ++found->second;
    else
        tableChanges_.emplace(table, 1);
}

void KeptLists::runWritingSearchIndex(SQLiteDatabase& db, const std::function<void()>& statement) {
    const std::int64_t changes = sqlite3_total_changes64(db.rawHandle());
    const std::int64_t hooked = hookedChanges_;
    statement();
    const std::int64_t unseen = (sqlite3_total_changes64(db.rawHandle()) - changes) - (hookedChanges_ - hooked);
    hookedChanges_ += unseen;
}

std::vector<std::int64_t> KeptLists::tracksChangedSince(std::int64_t from) const {
    std::vector<std::int64_t> changed(trackChanges_.begin() + static_cast<std::ptrdiff_t>(from - trackChangesBefore_),
                                      trackChanges_.end());
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    return changed;
}

void KeptLists::keepRuleListsInFile(SQLiteDatabase& db) {
    if (ruleListsToKeep_.empty()) return;
    std::vector<RuleListsInFile::ToKeep> lists;
    lists.swap(ruleListsToKeep_);
    RuleListsInFile::keep(db, lists);
}

std::int64_t KeptLists::Use::sampledCount(const Statement& statement) {
    const std::vector<double> row = sampledRow(statement);
    return row.empty() || std::isnan(row.front()) ? 0 : static_cast<std::int64_t>(row.front());
}

std::vector<double> KeptLists::Use::sampledRow(const Statement& statement, bool roughly) {
    const auto& [sql, parameters] = statement;
    const auto read = [&] {
        std::vector<double> values;
        db_.forEachRow(sql, parameters, [&](const SQLiteRow& row) {
            if (!values.empty()) return;
            for (int i = 0; i < row.columnCount(); ++i)
                values.push_back(row.isNull(i) ? std::numeric_limits<double>::quiet_NaN() : row.real(i));
        });
        return values;
    };
    if (!keeps_) return read();
    // Read before the count, so that a commit between the two leaves a count that no later
    // state matches.
    const std::int64_t dataVersion = db_.scalarInt("PRAGMA data_version");
    const std::int64_t changes = sqlite3_total_changes64(db_.rawHandle());
    // So many tracks edited by this connection leave a rough sample as it is.
    constexpr std::int64_t kMostTracksChanged = 256;
    auto& counts = kept_.sampleCounts_;
    const auto stands = [&](const SampleCount& kept, bool rough) {
        if (kept.dataVersion != dataVersion) return false;
        if (!rough) return kept.changes == changes;
        // Every change since was seen by the update hook, and was of a few tracks' rows.
        return changes - kept.changes == kept_.hookedChanges_ - kept.hookedChanges &&
               kept.trackChangesNoted >= kept_.trackChangesBefore_ &&
               kept_.trackChangesNoted() - kept.trackChangesNoted <= kMostTracksChanged;
    };
    for (const SampleCount& kept : counts)
        if (kept.sql == sql && kept.parameters == parameters && stands(kept, roughly)) return kept.values;
    std::erase_if(counts, [&](const SampleCount& kept) { return !stands(kept, true); });
    std::vector<double> values = read();
    std::erase_if(counts, [&](const SampleCount& kept) { return kept.sql == sql && kept.parameters == parameters; });
    if (counts.size() >= kSampleCountsKept) counts.erase(counts.begin());
    counts.push_back(
        {sql, parameters, dataVersion, changes, kept_.hookedChanges_, kept_.trackChangesNoted(), values});
    return values;
}

std::vector<std::int64_t> KeptLists::Use::ids(const std::string& sql, const std::vector<V>& parameters) {
    return listed(sql, parameters, false);
}

bool KeptLists::Use::holds(const std::string& sql, const std::vector<V>& parameters) {
    return !listed(sql, parameters, true).empty();
}

std::vector<std::int64_t> KeptLists::Use::listed(const std::string& sql, const std::vector<V>& parameters,
                                                 bool peekOnly) {
    if (!keeps_) return peekOnly ? std::vector<std::int64_t>{} : TrackIDs::selected(db_, sql, parameters);
    // A list the search index alone gives stands while the index is unchanged, whatever else
    // was written since: a play recorded or a track rated leaves every search's tracks as they
    // were, and listing them again is most of a searched listing's first ask (100,000 tracks
    // for "deep house" at a million). Any other list stands while no other connection changed
    // the file and this one changed none of the tables it reads, as the update hook counts:
    // a crate's members outlive a rating or a play, the played tracks a rating. A change the
    // hook does not see (of a table without rowids, a crate's members) lets every such list go.
    // As sampledRow: each state is read before the list, so a commit between the two leaves a
    // list that no later state matches.
    const bool ofSearchIndex = sql.find("FROM tracks_fts ") != std::string::npos;
    std::vector<std::uint8_t> indexState;
    const std::int64_t dataVersion = db_.scalarInt("PRAGMA data_version");
    std::int64_t changes = 0;
    if (ofSearchIndex)
        indexState = searchIndexState(db_);
    else
        changes = sqlite3_total_changes64(db_.rawHandle());
    // A search's tracks, listed before this connection edited a few tracks (a tag, a title) and
    // nothing else changed the file: every text that left or entered the index since is one of
    // those tracks', so testing them alone brings the list up to date, where listing the search
    // again takes tens of milliseconds at a million tracks.
    constexpr std::int64_t kMostAskedAbout = 256;
    const auto canBringUpToDate = [&](const KeptIDs& kept) {
        return kept.sql == kTrigramIDs && kept.parameters.size() == 1 &&
               std::holds_alternative<std::string>(kept.parameters.front().value) && kept.dataVersion == dataVersion &&
               kept.trackChangesNoted >= kept_.trackChangesBefore_ &&
               kept_.trackChangesNoted() - kept.trackChangesNoted <= kMostAskedAbout;
    };
    const auto bringUpToDate = [&](KeptIDs& kept) {
        const std::optional<std::vector<std::string>> runs =
            shortTermsListed_ ? SearchTerms::runsOfMatch(std::get<std::string>(kept.parameters.front().value))
                              : std::nullopt;
        for (const std::int64_t id : kept_.tracksChangedSince(kept.trackChangesNoted)) {
            bool holds = false;
            if (runs) {
                // The index names a track whose text holds each run of the query (with the two
                // spaces it is fed after the text, every prefix run found in the text has a run of
                // three starting there): a test of the track's own text, where asking the index
                // about one track still reads each run's whole list of tracks.
                db_.forEachRow("SELECT search_text FROM tracks WHERE id = ?", {V::integer(id)}, [&](const SQLiteRow& row) {
                    const std::string text = row.string(0);
                    holds = std::all_of(runs->begin(), runs->end(),
                                        [&](const std::string& run) { return text.find(run) != std::string::npos; });
                });
            } else {
                db_.forEachRow("SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH ? AND rowid = ?",
                               {kept.parameters.front(), V::integer(id)}, [&](const SQLiteRow&) { holds = true; });
            }
            putOrTakeOut(kept.ids, id, holds);
        }
        kept.indexState = indexState;
        kept.trackChangesNoted = kept_.trackChangesNoted();
    };
    const auto changesOf = [&](const std::string& table) {
        const auto found = kept_.tableChanges_.find(table);
        return found == kept_.tableChanges_.end() ? std::int64_t{0} : found->second;
    };
    auto& lists = kept_.keptIDs_;
    std::erase_if(lists, [&](const KeptIDs& kept) {
        if (kept.ofSearchIndex != ofSearchIndex) return false;
        if (ofSearchIndex) return kept.indexState != indexState && !canBringUpToDate(kept);
        if (kept.dataVersion != dataVersion || changes - kept.changes != kept_.hookedChanges_ - kept.hookedChanges)
            return true;
        return std::any_of(kept.tables.begin(), kept.tables.end(),
                           [&](const auto& table) { return changesOf(table.first) != table.second; });
    });
    // A list the index still gives as it is holds whatever changed before now.
    if (ofSearchIndex)
        for (KeptIDs& kept : lists)
            if (kept.ofSearchIndex && kept.indexState == indexState) {
                kept.dataVersion = dataVersion;
                kept.trackChangesNoted = kept_.trackChangesNoted();
            }
    if (peekOnly) {
        return std::any_of(lists.begin(), lists.end(),
                           [&](const KeptIDs& kept) { return kept.sql == sql && kept.parameters == parameters; })
                   ? std::vector<std::int64_t>{1}
                   : std::vector<std::int64_t>{};
    }
    for (auto kept = lists.begin(); kept != lists.end(); ++kept)
        if (kept->sql == sql && kept->parameters == parameters) {
            if (kept->ofSearchIndex && kept->indexState != indexState) bringUpToDate(*kept);
            // The latest asked goes last, the last to be let go.
            std::rotate(kept, kept + 1, lists.end());
            return lists.back().ids;
        }
    std::vector<std::int64_t> ids = TrackIDs::selected(db_, sql, parameters);
    if (ids.size() > kMostKeptIDs) return ids;
    std::size_t total = ids.size();
    for (const KeptIDs& kept : lists) total += kept.ids.size();
    while (!lists.empty() && (lists.size() >= kIDListsKept || total > kMostKeptIDs)) {
        total -= lists.front().ids.size();
        lists.erase(lists.begin());
    }
    std::vector<std::pair<std::string, std::int64_t>> tables;
    if (!ofSearchIndex)
        for (std::string& table : tablesRead(sql)) {
            const std::int64_t tableChanges = changesOf(table);
            tables.emplace_back(std::move(table), tableChanges);
        }
    lists.push_back({sql, parameters, ofSearchIndex, std::move(indexState), dataVersion, changes, kept_.hookedChanges_,
                     std::move(tables), ids, kept_.trackChangesNoted()});
    return ids;
}

TrackIDs::Lent KeptLists::Use::ruleIDs(const SmartCrate& crate, LibraryDate now, const std::string& pass,
                                      const std::vector<V>& parameters, bool onlyKept) {
    if (!keeps_) {
        if (onlyKept) return nullptr;
        return std::make_shared<const std::vector<std::int64_t>>(TrackIDs::selected(db_, pass, parameters));
    }
    // Each state read before the list, so that a commit between the two leaves a list that no
    // later state matches.
    const std::int64_t dataVersion = db_.scalarInt("PRAGMA data_version");
    const std::int64_t changes = sqlite3_total_changes64(db_.rawHandle());
    auto& lists = kept_.keptRuleIDs_;
    std::erase_if(lists, [&](const KeptRuleIDs& kept) {
        return kept.dataVersion != dataVersion || changes - kept.changes != kept_.hookedChanges_ - kept.hookedChanges ||
               kept.trackChangesNoted < kept_.trackChangesBefore_ ||
               kept_.trackChangesNoted() - kept.trackChangesNoted > RuleListsInFile::kMostChangedTracks;
    });
    // Keeps a list, letting the longest unasked go while there are too many or too many ids.
    const auto keep = [&](KeptRuleIDs kept) {
        std::size_t total = kept.ids->size();
        for (const KeptRuleIDs& older : lists) total += older.ids->size();
        while (!lists.empty() && (lists.size() >= kRuleIDListsKept || total > RuleListsInFile::kMostIDs)) {
            total -= lists.front().ids->size();
            lists.erase(lists.begin());
        }
        lists.push_back(std::move(kept));
        return lists.end() - 1;
    };
    auto found = std::find_if(lists.begin(), lists.end(), [&](const KeptRuleIDs& kept) {
        return kept.match == crate.match && kept.rules == crate.rules;
    });
    // Else the list an earlier ask kept in the file (this process's or another's), with the
    // tracks the file's log names as changed since: from any connection, this one's included.
    std::vector<std::int64_t> changedInFile;
    std::optional<std::int64_t> fileChange;
    if (found == lists.end() && listsInFile_)
        if (auto stored = RuleListsInFile::read(db_, crate)) {
            changedInFile = std::move(stored->changed);
            fileChange = stored->lastChange;
            found = keep({crate.rules, crate.match, stored->now, dataVersion, changes, kept_.hookedChanges_,
                          kept_.trackChangesNoted(), std::make_shared<std::vector<std::int64_t>>(std::move(stored->ids))});
        }
    if (found != lists.end()) {
        KeptRuleIDs& kept = *found;
        // The list as this ask brings it up to date: a copy where an earlier ask holds it still.
        const auto ids = [&]() -> std::vector<std::int64_t>& {
            if (kept.ids.use_count() > 1) kept.ids = std::make_shared<std::vector<std::int64_t>>(*kept.ids);
            return *kept.ids;
        };
        const SQLPredicate predicate = crate.predicate(now);
        std::size_t testedAgain = 0;
        // Each track a statement names, in or out as the rules now hold for it.
        const auto retest = [&](const std::string& from, const std::vector<V>& fromParameters) {
            std::vector<V> all = predicate.parameters;
            all.insert(all.end(), fromParameters.begin(), fromParameters.end());
            std::vector<std::pair<std::int64_t, bool>> tested;
            db_.forEachRow("SELECT t.id, CASE WHEN (" + predicate.sql + ") THEN 1 ELSE 0 END FROM " + from, all,
                           [&](const SQLiteRow& row) { tested.emplace_back(row.int64(0), row.int64(1) == 1); });
            testedAgain += tested.size();
            return tested;
        };
        // The tracks this connection inserted, changed or removed since (or the file's log named):
        // a removed one is named by no row, and leaves.
        std::vector<std::int64_t> changed = kept_.tracksChangedSince(kept.trackChangesNoted);
        changed.insert(changed.end(), changedInFile.begin(), changedInFile.end());
        std::sort(changed.begin(), changed.end());
        changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
        if (!changed.empty()) {
            for (const std::int64_t id : changed) putOrTakeOut(ids(), id, false);
            for (const auto& [id, in] :
                 retest("json_each(?) j JOIN tracks t ON t.id = j.value", {V::text(TrackIDs::jsonList(changed))}))
                putOrTakeOut(ids(), id, in);
        }
        // A date rule's bounds count back from the moment asked: only a track whose date added
        // lies between a bound then and the same bound now can have crossed it.
        if (now != kept.now)
            for (const SmartRule& rule : crate.rules) {
                if (rule.field != SmartRule::Field::dateAdded) continue;
                const std::vector<V> before = rule.predicate(kept.now).parameters;
                const std::vector<V> after = rule.predicate(now).parameters;
                for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
                    const auto* from = std::get_if<double>(&before[i].value);
                    const auto* to = std::get_if<double>(&after[i].value);
                    if (!from || !to || *from == *to) continue;
                    for (const auto& [id, in] :
                         retest("tracks t INDEXED BY tracks_date_added WHERE t.date_added BETWEEN ? AND ?",
                                {V::real(std::min(*from, *to)), V::real(std::max(*from, *to))}))
                        putOrTakeOut(ids(), id, in);
                }
            }
        kept.now = now;
        kept.changes = changes;
        kept.hookedChanges = kept_.hookedChanges_;
        kept.trackChangesNoted = kept_.trackChangesNoted();
        // A list from the file that took much testing to bring up to date is kept there again, as
        // the file stood at the last change its log named (or later), so that the next process
        // starts from here.
        if (fileChange && testedAgain > RuleListsInFile::kMostChangedTracks / 4)
            storeRuleIDs(crate, *fileChange, now, *kept.ids);
        // The latest asked goes last, the last to be let go.
        std::rotate(found, found + 1, lists.end());
        return lists.back().ids;
    }
    if (onlyKept) return nullptr;
    // The log's last change read before the list: the list then stands for the file at that change
    // or later, and a track changed in between is only tested again.
    const std::int64_t lastChange = listsInFile_ ? RuleListsInFile::lastTrackChange(db_) : 0;
    auto ids = std::make_shared<std::vector<std::int64_t>>(TrackIDs::selected(db_, pass, parameters));
    if (ids->size() > RuleListsInFile::kMostIDs) return ids;
    // Kept here before it is stored, whose row changes this connection's counts then see alike.
    keep({crate.rules, crate.match, now, dataVersion, changes, kept_.hookedChanges_, kept_.trackChangesNoted(), ids});
    storeRuleIDs(crate, lastChange, now, *ids);
    return ids;
}

void KeptLists::Use::storeRuleIDs(const SmartCrate& crate, std::int64_t changeSeq, LibraryDate now,
                                  const std::vector<std::int64_t>& ids) {
    if (!listsInFile_ || !keeps_) return;
    std::optional<RuleListsInFile::ToKeep> list = RuleListsInFile::toKeep(crate, changeSeq, now, ids);
    if (!list) return;
    auto& waiting = kept_.ruleListsToKeep_;
    std::erase_if(waiting, [&](const RuleListsInFile::ToKeep& other) { return other.rules == list->rules; });
    waiting.push_back(std::move(*list));
}

}  // namespace kova
