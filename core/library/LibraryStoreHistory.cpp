/*
 * Records which tracks were played, when and on which deck, and groups the plays into named
 * sessions. recordPlay() updates the track's own play count and last-played date and adds a
 * history row in the same write() call. A session gets its id from beginSession(), which plays may
 * then carry, and stays open until endSession() sets its end date. Listings put the newest first,
 * with the higher id first among equal dates.
 */
#include "library/LibraryStore.h"

namespace kova {

using V = SQLiteValue;

namespace {

// Reads columns by number, so both SELECTs in history() must keep the order id, track_id,
// played_at, deck, session_id. The last one is null for a play outside any session.
HistoryEntry entryFromRow(const SQLiteRow& row) {
    return HistoryEntry{row.int64(0), row.int64(1), row.date(2), row.string(3),
                        row.optionalInt64(4)};
}

}  // namespace

HistorySession LibraryStore::beginSession(const std::string& name, LibraryDate at) {
    return write([&](SQLiteDatabase& db) {
        db.run("INSERT INTO sessions (name, started_at) VALUES (?, ?)", {V::text(name), V::date(at)});
        return HistorySession{db.lastInsertRowID(), name, at, std::nullopt, 0};
    });
}

void LibraryStore::endSession(std::int64_t id, LibraryDate at) {
    write([&](SQLiteDatabase& db) {
        // The number of changed rows shows whether the session exists: an unknown id changes none
        // and throws.
        if (db.run("UPDATE sessions SET ended_at = ? WHERE id = ?", {V::date(at), V::integer(id)}) != 1)
            throw LibraryError::notFound("session " + std::to_string(id));
    });
}

std::vector<HistorySession> LibraryStore::sessions() {
    return read([](SQLiteDatabase& db) {
        // Counting in a subquery keeps a session without plays in the list, with a count of 0.
        return db.query(
            "SELECT s.id, s.name, s.started_at, s.ended_at, (SELECT COUNT(*) FROM history h WHERE "
            "h.session_id = s.id)\nFROM sessions s ORDER BY s.started_at DESC, s.id DESC",
            {}, [](const SQLiteRow& row) {
                return HistorySession{row.int64(0), row.string(1), row.date(2), row.optionalDate(3),
                                      row.int64(4)};
            });
    });
}

std::vector<HistoryEntry> LibraryStore::history(std::optional<std::int64_t> sessionID,
                                                std::optional<std::int64_t> limit) {
    // SQLite takes a negative LIMIT as no limit, so a missing one lists everything, while 0 lists
    // nothing.
    const std::int64_t limitValue = limit.value_or(-1);
    return read([&](SQLiteDatabase& db) {
        // Without a session id the plays of all sessions are listed, along with those that belong
        // to none.
        if (!sessionID) {
            return db.query("SELECT id, track_id, played_at, deck, session_id FROM history ORDER BY "
                            "played_at DESC, id DESC LIMIT ?",
                            {V::integer(limitValue)}, entryFromRow);
        }
        return db.query("SELECT id, track_id, played_at, deck, session_id FROM history WHERE "
                        "session_id = ? ORDER BY played_at DESC, id DESC LIMIT ?",
                        {V::integer(*sessionID), V::integer(limitValue)}, entryFromRow);
    });
}

void LibraryStore::deleteSession(std::int64_t id) {
    // An unknown id deletes nothing and raises no error, unlike in endSession().
    write([&](SQLiteDatabase& db) { db.run("DELETE FROM sessions WHERE id = ?", {V::integer(id)}); });
}

void LibraryStore::clearHistory() {
    write([](SQLiteDatabase& db) {
        // Plays go before sessions, so no history row is left pointing at a deleted session in
        // between.
        db.run("DELETE FROM history");
        db.run("DELETE FROM sessions");
    });
}

HistoryEntry LibraryStore::recordPlay(std::int64_t trackID, const std::string& deck,
                                      std::optional<std::int64_t> sessionID, LibraryDate at) {
    return write([&](SQLiteDatabase& db) {
        // The update also checks that the track exists: no changed row means notFound, before any
        // history row is inserted.
        if (db.run("UPDATE tracks SET play_count = play_count + 1, last_played = ? WHERE id = ?",
                   {V::date(at), V::integer(trackID)}) != 1)
            throw LibraryError::notFound("track " + std::to_string(trackID));
        V session = V::null();
        if (sessionID) {
            // Looked up first so that an unknown session is reported by its id.
            if (db.scalarInt("SELECT COUNT(*) FROM sessions WHERE id = ?", {V::integer(*sessionID)}) == 0)
                throw LibraryError::notFound("session " + std::to_string(*sessionID));
            session = V::integer(*sessionID);
        }
        db.run("INSERT INTO history (track_id, played_at, deck, session_id) VALUES (?, ?, ?, ?)",
               {V::integer(trackID), V::date(at), V::text(deck), session});
        return HistoryEntry{db.lastInsertRowID(), trackID, at, deck, sessionID};
    });
}

}  // namespace kova
