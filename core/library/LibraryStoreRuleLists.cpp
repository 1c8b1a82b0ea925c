#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "library/LibraryStore.h"

namespace kova {

using V = SQLiteValue;

namespace {

// So many of the log's changes since a kept list are tested again at most; past that the rules'
// range is read again, which costs about as much as testing ~2,000 tracks one by one.
constexpr std::int64_t kMostChangesTestedAgain = 256;
// So many lists are kept in the file, the latest stored last: a library's few smart crates each
// keep theirs, and a crate's old rules give way to its new ones.
constexpr std::int64_t kListsKeptInFile = 8;
// A longer list (a smart crate holding most of a library of millions) is read again each time.
constexpr std::size_t kMostIDsKeptInFile = 2'000'000;

// Which crate a list belongs to is its rules, not its name or id: a renamed crate keeps its list,
// and an edited one reads its new rules again. The leading number is what the rules mean: a build
// that reads the same rules otherwise counts it on, and no list kept before is taken for its own.
std::string rulesKey(const SmartCrate& crate) {
    return "1\n" + SmartCrate::toString(crate.match) + "\n" + encodeSmartRules(crate.rules);
}

// Format 1: a version byte, then the ids ascending as unsigned LEB128 steps from 0 (the first is
// the id itself); every step is at least 1.
constexpr std::uint8_t kListFormat = 1;

void appendVarint(std::vector<std::uint8_t>& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

std::optional<std::vector<std::uint8_t>> encodeIDs(const std::vector<std::int64_t>& ids) {
    std::vector<std::uint8_t> out;
    out.reserve(1 + ids.size() * 2);
    out.push_back(kListFormat);
    std::int64_t last = 0;
    for (const std::int64_t id : ids) {
        if (id <= last) return std::nullopt;  // not a list of track ids ascending
        appendVarint(out, static_cast<std::uint64_t>(id - last));
        last = id;
    }
    return out;
}

// The ids a list holds; none where it is not a list of this format (a damaged or foreign value),
// so that it is read again from the rules instead.
std::optional<std::vector<std::int64_t>> decodeIDs(const std::vector<std::uint8_t>& data) {
    if (data.empty() || data[0] != kListFormat) return std::nullopt;
    std::vector<std::int64_t> ids;
    ids.reserve(data.size() - 1);
    std::uint64_t last = 0;
    std::size_t at = 1;
    while (at < data.size()) {
        std::uint64_t step = 0;
        int shift = 0;
        for (;;) {
            if (at >= data.size() || shift > 56) return std::nullopt;
            const std::uint8_t byte = data[at++];
            step |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) break;
            shift += 7;
        }
        if (step == 0 || step > static_cast<std::uint64_t>(INT64_MAX) - last) return std::nullopt;
        last += step;
        ids.push_back(static_cast<std::int64_t>(last));
    }
    return ids;
}

}  // namespace

std::int64_t LibraryStore::lastTrackChange(SQLiteDatabase& db) {
    return db.scalarInt("SELECT IFNULL(MAX(seq), 0) FROM track_changes");
}

std::optional<LibraryStore::StoredRuleIDs> LibraryStore::storedRuleIDs(SQLiteDatabase& db, const SmartCrate& crate) {
    if (!ruleListsInFile_) return std::nullopt;
    std::optional<std::int64_t> changeSeq;
    LibraryDate now;
    std::optional<std::vector<std::uint8_t>> data;
    db.forEachRow("SELECT change_seq, reckoned_at, ids FROM smart_crate_lists WHERE rules = ?",
                  {V::text(rulesKey(crate))}, [&](const SQLiteRow& row) {
                      changeSeq = row.optionalInt64(0);
                      now = LibraryDate{row.real(1)};
                      data = row.optionalData(2);
                  });
    if (!changeSeq || !data) return std::nullopt;
    StoredRuleIDs stored;
    stored.now = now;
    stored.lastChange = *changeSeq;
    // The log's changes since, in order: the one right after the list's must still be there, or
    // the log let go of changes the list has not seen.
    std::optional<std::int64_t> first;
    db.forEachRow("SELECT seq, track_id FROM track_changes WHERE seq > ? ORDER BY seq LIMIT ?",
                  {V::integer(*changeSeq), V::integer(kMostChangesTestedAgain + 1)}, [&](const SQLiteRow& row) {
                      if (!first) first = row.int64(0);
                      stored.lastChange = row.int64(0);
                      stored.changed.push_back(row.int64(1));
                  });
    if (static_cast<std::int64_t>(stored.changed.size()) > kMostChangesTestedAgain) return std::nullopt;
    if (first && *first != *changeSeq + 1) return std::nullopt;
    // A log behind the list is another history's (a file put back from an older copy of itself).
    if (!first && lastTrackChange(db) != *changeSeq) return std::nullopt;
    auto ids = decodeIDs(*data);
    if (!ids) return std::nullopt;
    stored.ids = std::move(*ids);
    return stored;
}

void LibraryStore::storeRuleIDs(SQLiteDatabase& db, const SmartCrate& crate, std::int64_t changeSeq, LibraryDate now,
                                const std::vector<std::int64_t>& ids) {
    if (!ruleListsInFile_ || db.transactionDepth >= 1 || onSideConnection() || ids.size() > kMostIDsKeptInFile)
        return;
    // A preview of rules being edited (no saved crate's) is not kept in the file: each draft would
    // be a write, and would push a saved crate's list out.
    if (crate.id <= 0) return;
    auto data = encodeIDs(ids);
    if (!data) return;
    const std::string key = rulesKey(crate);
    std::erase_if(ruleListsToKeep_, [&](const RuleListToKeep& waiting) { return waiting.rules == key; });
    ruleListsToKeep_.push_back({key, changeSeq, now, std::move(*data)});
}

void LibraryStore::keepRuleListsInFile(SQLiteDatabase& db) {
    if (ruleListsToKeep_.empty()) return;
    std::vector<RuleListToKeep> lists;
    lists.swap(ruleListsToKeep_);
    // Only outside every transaction: an ask reads in one of its own, which has ended here.
    if (db.transactionDepth >= 1 || !db.isOpen() || sqlite3_get_autocommit(db.rawHandle()) == 0) return;
    // Kept only if the file can be written at once: an ask never waits on a writer for this.
    sqlite3_busy_timeout(db.rawHandle(), 0);
    struct TimeoutBack {
        SQLiteDatabase& db;
        ~TimeoutBack() {
            if (db.isOpen()) sqlite3_busy_timeout(db.rawHandle(), 5000);
        }
    } timeoutBack{db};
    try {
        db.execute("BEGIN IMMEDIATE");
    } catch (const LibraryError&) {
        return;  // a writer holds the file, or it cannot be written
    }
    // The answer is given already: nothing here fails it. A list not kept is read again later.
    try {
        for (const RuleListToKeep& list : lists) {
            db.run("DELETE FROM smart_crate_lists WHERE rules = ?", {V::text(list.rules)});
            db.run("INSERT INTO smart_crate_lists (rules, change_seq, reckoned_at, ids) VALUES (?, ?, ?, ?)",
                   {V::text(list.rules), V::integer(list.changeSeq), V::date(list.now), V::blob(list.ids)});
        }
        db.run("DELETE FROM smart_crate_lists WHERE rowid NOT IN "
               "(SELECT rowid FROM smart_crate_lists ORDER BY rowid DESC LIMIT ?)",
               {V::integer(kListsKeptInFile)});
        db.execute("COMMIT");
    } catch (const LibraryError&) {
        try {
            db.execute("ROLLBACK");
        } catch (...) {
        }
    }
}

}  // namespace kova
