/*
 * Keeps two kinds of small records in the library database: settings stored by key, and JSON
 * documents. Every operation runs its SQL in a callback handed to read or write, with the values
 * bound as parameters. A document is identified by its kind and name together, and its text is
 * checked before the write begins, so a refused document never reaches the database. Document rows
 * come back through one shared decoder, which relies on the selects naming their columns in a
 * fixed order.
 */
#include "library/LibraryStore.h"

#include "files/NameRule.h"

namespace kova {

using V = SQLiteValue;

namespace {

// Columns are read by position, so each select that uses this has to list id, kind, name, json and
// updated_at in that order.
LibraryDocument documentFromRow(const SQLiteRow& row) {
    return LibraryDocument{row.int64(0), row.string(1), row.string(2), row.string(3), row.date(4)};
}

}  // namespace

// An absent value deletes the key, while an empty string is stored as a value of its own. Deleting
// a key that has no row changes nothing.
void LibraryStore::setSetting(const std::string& key, const std::optional<std::string>& value) {
    write([&](SQLiteDatabase& db) {
        if (value) {
            db.run("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET "
                   "value = excluded.value",
                   {V::text(key), V::text(*value)});
        } else {
            db.run("DELETE FROM settings WHERE key = ?", {V::text(key)});
        }
    });
}

std::optional<std::string> LibraryStore::setting(const std::string& key) {
    return read([&](SQLiteDatabase& db) -> std::optional<std::string> {
        auto rows = db.query("SELECT value FROM settings WHERE key = ?", {V::text(key)},
                             [](const SQLiteRow& row) { return row.string(0); });
        if (rows.empty()) return std::nullopt;
        return std::move(rows.front());
    });
}

std::map<std::string, std::string> LibraryStore::allSettings() {
    return read([](SQLiteDatabase& db) {
        std::map<std::string, std::string> out;
        // The upsert in setSetting depends on key being unique, so emplace, which would keep the
        // first of two equal keys, has no duplicate to drop here.
        db.forEachRow("SELECT key, value FROM settings", {},
                      [&](const SQLiteRow& row) { out.emplace(row.string(0), row.string(1)); });
        return out;
    });
}

LibraryDocument LibraryStore::saveDocument(const std::string& kind, const std::string& name,
                                           const std::string& json) {
    if (kind.empty() || name.empty())
        throw LibraryError::invalidArgument("a document needs a kind and a name");
    // No document is named with a NUL (NameRule).
    if (NameRule::hasNul(kind) || NameRule::hasNul(name))
        throw LibraryError::invalidArgument(std::string(NameRule::nulRefusal));
    // Over the cap the text is never read, so it is not called invalid: it is too large.
    if (json.size() > libraryjson::maxTextBytes)
        throw LibraryError::invalidArgument("document " + kind + "/" + name + " is too large (over 16 MB)");
    // The parsed result is thrown away: parsing only proves that the text is JSON, and the text as
    // given is what gets stored.
    try {
        libraryjson::parse(json);
    } catch (const std::exception&) {
        throw LibraryError::invalidArgument("document " + kind + "/" + name + " is not valid JSON");
    }
    return write([&](SQLiteDatabase& db) {
        const LibraryDate now = LibraryDate::now();
        db.run("INSERT INTO documents (kind, name, json, updated_at) VALUES (?, ?, ?, ?)\n"
               "ON CONFLICT(kind, name) DO UPDATE SET json = excluded.json, updated_at = "
               "excluded.updated_at",
               {V::text(kind), V::text(name), V::text(json), V::date(now)});
        // The id is looked up because SQLite does not change its last insert rowid when the upsert
        // updates an existing row.
        const std::int64_t id = db.scalarInt("SELECT id FROM documents WHERE kind = ? AND name = ?",
                                             {V::text(kind), V::text(name)});
        return LibraryDocument{id, kind, name, json, now};
    });
}

std::vector<LibraryDocument> LibraryStore::documents(const std::string& kind) {
    auto rows = read([&](SQLiteDatabase& db) {
        return db.query("SELECT id, kind, name, json, updated_at FROM documents WHERE kind = ?",
                        {V::text(kind)}, documentFromRow);
    });
    // The sort runs after the read has returned, so the read lasts no longer than the query.
    return sortedByName(std::move(rows), &LibraryDocument::name, &LibraryDocument::id);
}

std::optional<LibraryDocument> LibraryStore::document(const std::string& kind,
                                                      const std::string& name) {
    // saveDocument refuses such names, so the answer is known without a query.
    if (NameRule::hasNul(kind) || NameRule::hasNul(name)) return std::nullopt;
    return read([&](SQLiteDatabase& db) -> std::optional<LibraryDocument> {
        auto rows = db.query(
            "SELECT id, kind, name, json, updated_at FROM documents WHERE kind = ? AND name = ?",
            {V::text(kind), V::text(name)}, documentFromRow);
        if (rows.empty()) return std::nullopt;
        return std::move(rows.front());
    });
}

bool LibraryStore::deleteDocument(const std::string& kind, const std::string& name) {
    if (NameRule::hasNul(kind) || NameRule::hasNul(name)) return false;
    return write([&](SQLiteDatabase& db) {
        return db.run("DELETE FROM documents WHERE kind = ? AND name = ?",
                      {V::text(kind), V::text(name)}) >= 1;
    });
}

bool LibraryStore::deleteDocument(std::int64_t id) {
    return write([&](SQLiteDatabase& db) {
        return db.run("DELETE FROM documents WHERE id = ?", {V::integer(id)}) > 0;
    });
}

}  // namespace kova
