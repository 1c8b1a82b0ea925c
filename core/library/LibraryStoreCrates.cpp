/*
 * Stores crates as rows of the crates table and their contents as pairs in crate_tracks, running
 * the SQL inside callables handed to read or write. Names go through cleanName before write is
 * entered, so a refused name never reaches the database. Sidebar order lives in sort_index:
 * createCrate appends at the end and setOrder renumbers. Track counts are computed on each
 * listing, not stored.
 */
#include "library/LibraryStore.h"

#include "files/NameRule.h"

namespace kova {

namespace {

// The extended result code, 19 + 3 * 256; the primary constraint code, 19, would not match.
constexpr int foreignKeyConstraint = 787;  // SQLITE_CONSTRAINT_FOREIGNKEY

bool isForeignKeyFailure(const LibraryError& e) {
    return e.kind() == LibraryError::Kind::sqlite && e.code() == foreignKeyConstraint;
}

}  // namespace

// The NUL check sees the raw name, before trimming. A name that trims to nothing is refused too;
// noun only words that message.
std::string LibraryStore::cleanName(const std::string& name, const std::string& noun) {
    if (NameRule::hasNul(name)) throw LibraryError::invalidArgument(std::string(NameRule::nulRefusal));
    std::string cleaned = LibraryText::trimmed(name);
    if (cleaned.empty()) throw LibraryError::invalidArgument("a " + noun + " needs a name");
    return cleaned;
}

// Each id's position becomes its sort_index: {7, 3, 9} gives 7 index 0, 3 index 1 and 9 index 2.
// Rows not listed keep their old index and may then tie with a listed one; an id given twice ends
// with its later position.
void LibraryStore::setOrder(SidebarTable table, const std::vector<std::int64_t>& ids, SQLiteDatabase& db) {
    // The table name comes from this enumeration only, never from a caller's text.
    const char* sql = nullptr;
    switch (table) {
        case SidebarTable::crates: sql = "UPDATE crates SET sort_index = ? WHERE id = ?"; break;
        case SidebarTable::playlists: sql = "UPDATE playlists SET sort_index = ? WHERE id = ?"; break;
    }
    for (std::size_t i = 0; i < ids.size(); ++i)
        db.run(sql, {SQLiteValue::integer(static_cast<std::int64_t>(i)), SQLiteValue::integer(ids[i])});
}

Crate LibraryStore::createCrate(const std::string& name) {
    const std::string cleaned = cleanName(name, "crate");
    return write([&](SQLiteDatabase& db) {
        // An empty table gives -1 + 1 = 0; a highest index of 4 gives 5.
        const std::int64_t index = db.scalarInt("SELECT IFNULL(MAX(sort_index), -1) + 1 FROM crates");
        db.run("INSERT INTO crates (name, sort_index) VALUES (?, ?)",
               {SQLiteValue::text(cleaned), SQLiteValue::integer(index)});
        return Crate{db.lastInsertRowID(), cleaned, static_cast<int>(index), 0};
    });
}

std::vector<Crate> LibraryStore::crates() {
    return read([](SQLiteDatabase& db) {
        // The subquery keeps a crate without tracks in the list, with count 0; equal sort_index
        // values fall back to id order.
        return db.query(
            "SELECT c.id, c.name, c.sort_index, (SELECT COUNT(*) FROM crate_tracks ct WHERE ct.crate_id = c.id)\n"
            "FROM crates c ORDER BY c.sort_index, c.id",
            {}, [](const SQLiteRow& row) {
                return Crate{row.int64(0), row.string(1), static_cast<int>(row.int64(2)),
                             static_cast<int>(row.int64(3))};
            });
    });
}

void LibraryStore::renameCrate(std::int64_t id, const std::string& to) {
    const std::string cleaned = cleanName(to, "crate");
    write([&](SQLiteDatabase& db) {
        // No row updated means no such crate.
        if (db.run("UPDATE crates SET name = ? WHERE id = ?",
                   {SQLiteValue::text(cleaned), SQLiteValue::integer(id)}) != 1)
            throw LibraryError::notFound("crate " + std::to_string(id));
    });
}

// Unlike renameCrate, an unknown id is not an error.
void LibraryStore::deleteCrate(std::int64_t id) {
    write([&](SQLiteDatabase& db) { db.run("DELETE FROM crates WHERE id = ?", {SQLiteValue::integer(id)}); });
}

void LibraryStore::setCrateOrder(const std::vector<std::int64_t>& ids) {
    write([&](SQLiteDatabase& db) { setOrder(SidebarTable::crates, ids, db); });
}

void LibraryStore::addTracksToCrate(const std::vector<std::int64_t>& trackIDs, std::int64_t crateID) {
    write([&](SQLiteDatabase& db) {
        // Checked first, so that a foreign key failure below can be blamed on the track.
        if (db.scalarInt("SELECT COUNT(*) FROM crates WHERE id = ?", {SQLiteValue::integer(crateID)}) != 1)
            throw LibraryError::notFound("crate " + std::to_string(crateID));
        try {
            for (std::int64_t trackID : trackIDs)
                db.run("INSERT OR IGNORE INTO crate_tracks (crate_id, track_id) VALUES (?, ?)",
                       {SQLiteValue::integer(crateID), SQLiteValue::integer(trackID)});
        } catch (const LibraryError& e) {
            // OR IGNORE skips pairs already present but does not cover foreign keys, so an unknown
            // track id ends up here.
            if (isForeignKeyFailure(e)) throw LibraryError::notFound("track");
            throw;
        }
    });
}

void LibraryStore::removeTracksFromCrate(const std::vector<std::int64_t>& trackIDs, std::int64_t crateID) {
    write([&](SQLiteDatabase& db) {
        // A pair that is not there deletes nothing and raises no error.
        for (std::int64_t trackID : trackIDs)
            db.run("DELETE FROM crate_tracks WHERE crate_id = ? AND track_id = ?",
                   {SQLiteValue::integer(crateID), SQLiteValue::integer(trackID)});
    });
}

// Takes a track id; the result follows crate ids, not sidebar order.
std::vector<std::int64_t> LibraryStore::crateIDs(std::int64_t containing) {
    return read([&](SQLiteDatabase& db) {
        return db.query("SELECT crate_id FROM crate_tracks WHERE track_id = ? ORDER BY crate_id",
                        {SQLiteValue::integer(containing)},
                        [](const SQLiteRow& row) { return row.int64(0); });
    });
}

}  // namespace kova
