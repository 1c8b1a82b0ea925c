#include "library/RuleListsInFile.h"

#include <sqlite3.h>

#include "library/LibraryError.h"
#include "library/TrackIDBits.h"

namespace kova::RuleListsInFile {

namespace {

using V = SQLiteValue;

// So many lists are kept in the file, the latest stored last: a library's few smart crates each
// keep theirs, and a crate's old rules give way to its new ones.
constexpr std::int64_t kListsKeptInFile = 8;

// Which crate a list belongs to is its rules, not its name or id: a renamed crate keeps its list,
// and an edited one reads its new rules again. The leading number is what the rules mean: a build
// that reads the same rules otherwise counts it on, and no list kept before is taken for its own.
std::string rulesKey(const SmartCrate& crate) {
    return "1\n" + SmartCrate::toString(crate.match) + "\n" + encodeSmartRules(crate.rules);
}

// Format 2: a version byte, how many ids the list holds (8 bytes, little-endian), then the ids as
// the set of bits statements test (TrackIDBits). The count tells a list that was written over
// from one that is whole, which any bits would otherwise pass for.
constexpr std::uint8_t kListFormat = 2;
constexpr std::size_t kListHeader = 9;

std::optional<std::vector<std::uint8_t>> encodeIDs(const std::vector<std::int64_t>& ids) {
    if (!ids.empty() && ids.front() <= 0) return std::nullopt;  // no track has such an id
    const auto bits = TrackIDBits::bitsOf(ids);
    if (!bits) return std::nullopt;
    std::vector<std::uint8_t> out(kListHeader);
    out[0] = kListFormat;
    for (std::size_t i = 0; i < 8; ++i) out[1 + i] = static_cast<std::uint8_t>(ids.size() >> (8 * i));
    out.insert(out.end(), bits->begin(), bits->end());
    return out;
}

// The ids a list holds; none where it is not a whole list of this format (a damaged or foreign
// value), so that it is read again from the rules instead.
std::optional<std::vector<std::int64_t>> decodeIDs(const std::vector<std::uint8_t>& data) {
    if (data.size() < kListHeader || data[0] != kListFormat) return std::nullopt;
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < 8; ++i) count |= static_cast<std::uint64_t>(data[1 + i]) << (8 * i);
    const std::vector<std::uint8_t> bits(data.begin() + kListHeader, data.end());
    if (bits.empty() || (bits[0] & 1) != 0 || static_cast<std::uint64_t>(TrackIDBits::count(bits)) != count)
        return std::nullopt;
    return TrackIDBits::ids(bits);
}

}  // namespace

std::int64_t lastTrackChange(SQLiteDatabase& db) {
    return db.scalarInt("SELECT IFNULL(MAX(seq), 0) FROM track_changes");
}

std::optional<Stored> read(SQLiteDatabase& db, const SmartCrate& crate) {
    const V key = V::text(rulesKey(crate));
    std::optional<std::int64_t> changeSeq;
    LibraryDate now;
    db.forEachRow("SELECT change_seq, reckoned_at FROM smart_crate_lists WHERE rules = ?", {key},
                  [&](const SQLiteRow& row) {
                      changeSeq = row.optionalInt64(0);
                      now = LibraryDate{row.real(1)};
                  });
    if (!changeSeq) return std::nullopt;
    Stored stored;
    stored.now = now;
    stored.lastChange = *changeSeq;
    // The log's changes since, in order: the one right after the list's must still be there, or
    // the log let go of changes the list has not seen. Asked before the list is read, so that a
    // list too far behind costs no read of it (an ask may look for it more than once).
    std::optional<std::int64_t> first;
    db.forEachRow("SELECT seq, track_id FROM track_changes WHERE seq > ? ORDER BY seq LIMIT ?",
                  {V::integer(*changeSeq), V::integer(kMostChangedTracks + 1)}, [&](const SQLiteRow& row) {
                      if (!first) first = row.int64(0);
                      stored.lastChange = row.int64(0);
                      stored.changed.push_back(row.int64(1));
                  });
    if (static_cast<std::int64_t>(stored.changed.size()) > kMostChangedTracks) return std::nullopt;
    if (first && *first != *changeSeq + 1) return std::nullopt;
    // A log behind the list is another history's (a file put back from an older copy of itself).
    if (!first && lastTrackChange(db) != *changeSeq) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> data;
    db.forEachRow("SELECT ids FROM smart_crate_lists WHERE rules = ?", {key},
                  [&](const SQLiteRow& row) { data = row.optionalData(0); });
    auto ids = data ? decodeIDs(*data) : std::nullopt;
    if (!ids || ids->size() > kMostIDs) return std::nullopt;
    stored.ids = std::move(*ids);
    return stored;
}

std::optional<ToKeep> toKeep(const SmartCrate& crate, std::int64_t changeSeq, LibraryDate now,
                             const std::vector<std::int64_t>& ids) {
    // A preview of rules being edited (no saved crate's) is not kept in the file: each draft would
    // be a write, and would push a saved crate's list out.
    if (crate.id <= 0 || ids.size() > kMostIDs) return std::nullopt;
    auto data = encodeIDs(ids);
    if (!data) return std::nullopt;
    return ToKeep{rulesKey(crate), changeSeq, now, std::move(*data)};
}

void keep(SQLiteDatabase& db, const std::vector<ToKeep>& lists) {
    if (lists.empty()) return;
    // Only outside every transaction: an ask reads in one of its own, which has ended here.
    if (db.transactionDepth >= 1 || !db.isOpen() || sqlite3_get_autocommit(db.rawHandle()) == 0) return;
    // Kept only if the file can be written at once: an ask never waits on a writer for this.
    sqlite3_busy_timeout(db.rawHandle(), 0);
    struct TimeoutBack {
        SQLiteDatabase& db;
        ~TimeoutBack() {
            if (db.isOpen()) sqlite3_busy_timeout(db.rawHandle(), SQLiteDatabase::busyTimeoutMs);
        }
    } timeoutBack{db};
    try {
        db.execute("BEGIN IMMEDIATE");
    } catch (const LibraryError&) {
        return;  // a writer holds the file, or it cannot be written
    }
    // The answer is given already: nothing here fails it. A list not kept is read again later.
    try {
        for (const ToKeep& list : lists) {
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

}  // namespace kova::RuleListsInFile
