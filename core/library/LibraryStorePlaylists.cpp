/*
 * Keeps playlists and the ordered entries in them. An entry is a row of its own with its own id,
 * so one track can stand in a playlist more than once. Most edits of the entries follow one path:
 * entryIDs() reads the ids in order, the vector is changed in memory, and writePositions() numbers
 * the rows from 0 again. A position given by a caller is therefore an index into that ordered
 * list, the same one playlistEntries() reports.
 */
#include "library/LibraryStore.h"

#include <algorithm>

namespace kova {

namespace {

// An extended result code, 19 (SQLITE_CONSTRAINT) + 3 * 256 = 787, so the comparison below needs
// code() to give extended codes.
constexpr int foreignKeyConstraintCode = 787;  // SQLITE_CONSTRAINT_FOREIGNKEY

// Must run before insertingTracks(), which reports any foreign key failure as a missing track,
// even one caused by the playlist id. It also catches an unknown playlist when there are no tracks
// to insert.
void requirePlaylist(std::int64_t id, SQLiteDatabase& db) {
    if (db.scalarInt("SELECT COUNT(*) FROM playlists WHERE id = ?", {SQLiteValue::integer(id)}) != 1)
        throw LibraryError::notFound("playlist " + std::to_string(id));
}

// Runs `insert` and reports a track id that names no track as notFound "track".
template <class Insert>
auto insertingTracks(Insert&& insert) {
    try {
        return insert();
    } catch (const LibraryError& e) {
        // Other errors, a busy database among them, pass through unchanged.
        if (e.kind() == LibraryError::Kind::sqlite && e.code() == foreignKeyConstraintCode)
            throw LibraryError::notFound("track");
        throw;
    }
}

}  // namespace

// The id breaks ties between equal positions, which keeps the order stable and the same as in
// playlistEntries().
std::vector<std::int64_t> LibraryStore::entryIDs(std::int64_t playlistID, SQLiteDatabase& db) {
    return db.query("SELECT id FROM playlist_tracks WHERE playlist_id = ? ORDER BY position, id",
                    {SQLiteValue::integer(playlistID)}, [](const SQLiteRow& row) { return row.int64(0); });
}

// Numbers the rows by their place in `ids`: {12, 7, 9} get positions 0, 1 and 2. The list must
// hold the whole playlist, since a row left out keeps its old position and could tie with another.
void LibraryStore::writePositions(const std::vector<std::int64_t>& ids, SQLiteDatabase& db) {
    for (std::size_t i = 0; i < ids.size(); ++i)
        db.run("UPDATE playlist_tracks SET position = ? WHERE id = ?",
               {SQLiteValue::integer(static_cast<std::int64_t>(i)), SQLiteValue::integer(ids[i])});
}

Playlist LibraryStore::createPlaylist(const std::string& name) {
    const std::string cleaned = cleanName(name, "playlist");
    return write([&](SQLiteDatabase& db) {
        // With no playlists MAX is null, IFNULL makes it -1 and the first index is 0. With indexes
        // 0, 1 and 4 the next is 5: gaps are not filled.
        const std::int64_t index = db.scalarInt("SELECT IFNULL(MAX(sort_index), -1) + 1 FROM playlists");
        db.run("INSERT INTO playlists (name, sort_index) VALUES (?, ?)",
               {SQLiteValue::text(cleaned), SQLiteValue::integer(index)});
        return Playlist{db.lastInsertRowID(), cleaned, static_cast<int>(index), 0};
    });
}

std::vector<Playlist> LibraryStore::playlists() {
    return read([](SQLiteDatabase& db) {
        return db.query(
            "SELECT p.id, p.name, p.sort_index, (SELECT COUNT(*) FROM playlist_tracks pt WHERE pt.playlist_id = p.id)\n"
            "FROM playlists p ORDER BY p.sort_index, p.id",
            {}, [](const SQLiteRow& row) {
                return Playlist{row.int64(0), row.string(1), static_cast<int>(row.int64(2)),
                                static_cast<int>(row.int64(3))};
            });
    });
}

void LibraryStore::renamePlaylist(std::int64_t id, const std::string& to) {
    const std::string cleaned = cleanName(to, "playlist");
    write([&](SQLiteDatabase& db) {
        // SQLite counts matched rows, so renaming to the same name still gives 1, and only an
        // unknown id throws.
        if (db.run("UPDATE playlists SET name = ? WHERE id = ?",
                   {SQLiteValue::text(cleaned), SQLiteValue::integer(id)}) != 1)
            throw LibraryError::notFound("playlist " + std::to_string(id));
    });
}

void LibraryStore::deletePlaylist(std::int64_t id) {
    // An unknown id is no error here.
    write([&](SQLiteDatabase& db) { db.run("DELETE FROM playlists WHERE id = ?", {SQLiteValue::integer(id)}); });
}

void LibraryStore::setPlaylistOrder(const std::vector<std::int64_t>& ids) {
    write([&](SQLiteDatabase& db) { setOrder(SidebarTable::playlists, ids, db); });
}

std::vector<PlaylistEntry> LibraryStore::playlistEntries(std::int64_t playlistID) {
    return read([&](SQLiteDatabase& db) {
        // Counted while reading instead of taken from the stored column, so the reported positions
        // run from 0 without gaps whatever the table holds.
        int position = 0;
        return db.query("SELECT id, track_id FROM playlist_tracks WHERE playlist_id = ? ORDER BY position, id",
                        {SQLiteValue::integer(playlistID)}, [&](const SQLiteRow& row) {
                            return PlaylistEntry{row.int64(0), playlistID, row.int64(1), position++};
                        });
    });
}

void LibraryStore::addTracksToPlaylist(const std::vector<std::int64_t>& trackIDs, std::int64_t playlistID,
                                       std::optional<std::int64_t> at) {
    write([&](SQLiteDatabase& db) {
        requirePlaylist(playlistID, db);
        std::vector<std::int64_t> ids = entryIDs(playlistID, db);
        const auto count = static_cast<std::int64_t>(ids.size());
        // No `at` appends. Others are clamped: in a playlist of 3 entries, 10 becomes 3 and -2
        // becomes 0.
        const std::int64_t index = at ? std::clamp<std::int64_t>(*at, 0, count) : count;
        std::vector<std::int64_t> added = insertingTracks([&] {
            std::vector<std::int64_t> newIDs;
            newIDs.reserve(trackIDs.size());
            for (std::int64_t trackID : trackIDs) {
                // Position 0 is only a placeholder until writePositions() below. `ids` was read
                // before these inserts, so it holds just the older entries.
                db.run("INSERT INTO playlist_tracks (playlist_id, track_id, position) VALUES (?, ?, 0)",
                       {SQLiteValue::integer(playlistID), SQLiteValue::integer(trackID)});
                newIDs.push_back(db.lastInsertRowID());
            }
            return newIDs;
        });
        // The new entries go in as one block in the order given: {4, 5} with {8, 9} added at 1
        // becomes {4, 8, 9, 5}.
        ids.insert(ids.begin() + index, added.begin(), added.end());
        writePositions(ids, db);
    });
}

void LibraryStore::setPlaylistTracks(std::int64_t playlistID, const std::vector<std::int64_t>& trackIDs) {
    write([&](SQLiteDatabase& db) {
        requirePlaylist(playlistID, db);
        // The entries are replaced, not matched up with the old ones, so entry ids read earlier
        // must not be used afterwards. An empty list leaves the playlist empty.
        db.run("DELETE FROM playlist_tracks WHERE playlist_id = ?", {SQLiteValue::integer(playlistID)});
        insertingTracks([&] {
            for (std::size_t i = 0; i < trackIDs.size(); ++i)
                db.run("INSERT INTO playlist_tracks (playlist_id, track_id, position) VALUES (?, ?, ?)",
                       {SQLiteValue::integer(playlistID), SQLiteValue::integer(trackIDs[i]),
                        SQLiteValue::integer(static_cast<std::int64_t>(i))});
            return 0;
        });
    });
}

void LibraryStore::removeFromPlaylist(std::int64_t playlistID, const std::set<std::int64_t>& atPositions) {
    write([&](SQLiteDatabase& db) {
        std::vector<std::int64_t> ids = entryIDs(playlistID, db);
        // From the highest position down, so the lower ones stay valid as rows go.
        for (auto it = atPositions.rbegin(); it != atPositions.rend(); ++it) {
            const std::int64_t position = *it;
            // Positions outside the list are skipped. An unknown playlist has an empty list, so
            // nothing is removed and nothing thrown.
            if (position < 0 || position >= static_cast<std::int64_t>(ids.size())) continue;
            db.run("DELETE FROM playlist_tracks WHERE id = ?", {SQLiteValue::integer(ids[position])});
            ids.erase(ids.begin() + position);
        }
        writePositions(ids, db);
    });
}

void LibraryStore::removeTracksFromPlaylist(const std::vector<std::int64_t>& trackIDs, std::int64_t playlistID) {
    write([&](SQLiteDatabase& db) {
        // Removes every entry of the track in this playlist, whereas removeFromPlaylist() takes
        // out single entries by position.
        for (std::int64_t trackID : trackIDs)
            db.run("DELETE FROM playlist_tracks WHERE playlist_id = ? AND track_id = ?",
                   {SQLiteValue::integer(playlistID), SQLiteValue::integer(trackID)});
        // The ids are read after the deletes, so only the remaining rows are numbered and the gaps
        // close.
        writePositions(entryIDs(playlistID, db), db);
    });
}

void LibraryStore::movePlaylistEntries(std::int64_t playlistID, const std::set<std::int64_t>& fromOffsets,
                                       std::int64_t toOffset) {
    write([&](SQLiteDatabase& db) {
        const std::vector<std::int64_t> ids = entryIDs(playlistID, db);
        const auto count = static_cast<std::int64_t>(ids.size());
        std::vector<bool> isMoved(ids.size(), false);
        std::vector<std::int64_t> moved;
        for (std::int64_t offset : fromOffsets) {  // a set iterates in ascending order
            if (offset < 0 || offset >= count) continue;
            isMoved[static_cast<std::size_t>(offset)] = true;
            moved.push_back(ids[static_cast<std::size_t>(offset)]);
        }
        // With no valid offset the stored positions are left untouched.
        if (moved.empty()) return;
        // The destination is a gap in the list as it was before the move, from 0 (the front) to
        // count (the end).
        const std::int64_t destination = std::clamp<std::int64_t>(toOffset, 0, count);
        std::vector<std::int64_t> remaining;
        std::size_t insertAt = 0;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (isMoved[i]) continue;
            // Counts the staying entries ahead of the gap, which turns the old offset into one in
            // `remaining`. For {10, 11, 12, 13} with offsets {0, 2} moved to 3, only 11 stays
            // ahead, so insertAt is 1 and the result is {11, 10, 12, 13}.
            if (static_cast<std::int64_t>(i) < destination) ++insertAt;
            remaining.push_back(ids[i]);
        }
        remaining.insert(remaining.begin() + static_cast<std::ptrdiff_t>(insertAt), moved.begin(), moved.end());
        writePositions(remaining, db);
    });
}

void LibraryStore::movePlaylistEntry(std::int64_t playlistID, std::int64_t from, std::int64_t to) {
    write([&](SQLiteDatabase& db) {
        std::vector<std::int64_t> ids = entryIDs(playlistID, db);
        // A bad `from` throws, as there is no entry to move, while a bad `to` is clamped below.
        if (from < 0 || from >= static_cast<std::int64_t>(ids.size()))
            throw LibraryError::invalidArgument("no playlist position " + std::to_string(from));
        const std::int64_t entry = ids[static_cast<std::size_t>(from)];
        ids.erase(ids.begin() + from);
        // Here `to` is the entry's final position, counted after it was taken out. Moving 0 to 2
        // in {4, 5, 6} gives {5, 6, 4}, where movePlaylistEntries() with the same numbers gives
        // {5, 4, 6}.
        const std::int64_t target = std::clamp<std::int64_t>(to, 0, static_cast<std::int64_t>(ids.size()));
        ids.insert(ids.begin() + target, entry);
        writePositions(ids, db);
    });
}

}  // namespace kova
