/*
 * Stores scripts in a table with their version history, and searches, renames, tags, copies,
 * deletes and restores them. The public methods open a read or write call and hand its database
 * handle to the shared helpers, so that a check and the change that rests on it happen under one
 * handle. The folded search text is built from name, tags and source and has to be stored again
 * with a change to one of them, since the search looks nowhere else for its terms. The update date
 * doubles as the token a save must present. A changed source also adds a row to the version
 * history.
 */
#include "library/LibraryStore.h"

#include <unordered_set>

#include <utf8proc.h>

#include "files/NameRule.h"
#include "files/ScriptTextCap.h"
#include "library/SearchTerms.h"

namespace kova {

namespace {

// Tab to carriage return, U+0085, U+2028 and U+2029 are listed by hand because Unicode does not
// put them in category Zs, which holds the spaces proper. A no-break space (U+00A0) is in Zs, so
// it parts terms as well.
bool isSpaceOrLineBreak(utf8proc_int32_t cp) {
    if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029) return true;
    return utf8proc_category(cp) == UTF8PROC_CATEGORY_ZS;
}

// The folded search text split at every white-space or line-break character, empty terms dropped
// and each term kept once: a term typed again asks nothing more.
std::vector<std::string> searchTerms(const std::string& search) {
    // Folding comes before the split, so terms have the form the stored search text has, and two
    // spellings that fold alike count as one term.
    const std::string folded = LibraryText::fold(search);
    std::vector<std::string> terms;
    std::unordered_set<std::string> seen;
    std::string term;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(folded.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(folded.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) n = 1;  // fold() yields valid UTF-8; step over anything else
        // For bytes it cannot decode utf8proc_iterate sets cp to -1; the test for cp >= 0 keeps
        // such a byte out of the category lookup, and it stays part of the term.
        if (n > 0 && cp >= 0 && isSpaceOrLineBreak(cp)) {
            if (!term.empty() && seen.insert(term).second) terms.push_back(std::move(term));
            // A moved-from string has no promised content, so it is emptied before the next term
            // is gathered.
            term.clear();
        } else {
            term.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
        }
        p += n;
        left -= n;
    }
    // The last term has no separator after it to push it. For "a b a" the loop gives a and b, and
    // the second a is turned away here by the set.
    if (!term.empty() && seen.insert(term).second) terms.push_back(std::move(term));
    return terms;
}

// The order of these columns is what decodeScript reads by position, 0 to 7; change the two
// together. Callers append their own WHERE to it.
const std::string scriptColumns =
    "SELECT id, name, source, tags, favorite, created_at, updated_at, origin FROM scripts";

// The parts are joined with spaces, and a search term holds none, so a term cannot match across
// the end of the name into the first tag.
std::string searchText(const std::string& name, const std::vector<std::string>& tags,
                       const std::string& source) {
    std::string joined;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += tags[i];
    }
    return LibraryText::fold(name + " " + joined + " " + source);
}

// Strictly later than the stored value, even within one clock tick, so that every write gives a
// new optimistic-check token.
LibraryDate advanced(LibraryDate stored) {
    const LibraryDate now = LibraryDate::now();
    // The stored date wins when the clock has not moved or was set back: stored 500.000 with now
    // 500.000, or even 400.000, gives 500.001.
    if (now > stored) return now;
    return LibraryDate{stored.secondsSinceReference + 0.001};
}

// The tags column to write: the normalised list, or, when the caller did not replace the tags
// and the stored text could not be read, that text unchanged.
std::string storedTagsText(const ScriptRecord& record, std::int64_t id, SQLiteDatabase& db) {
    // The raw text is read from the row itself, so this has to run before the UPDATE that writes
    // the column.
    if (record.unreadableTags) {
        auto raw = db.query("SELECT tags FROM scripts WHERE id = ?", {SQLiteValue::integer(id)},
                            [](const SQLiteRow& row) { return row.string(0); });
        if (!raw.empty()) return raw.front();
    }
    return LibraryStore::encodeJSON(record.tags);
}

std::string notFoundText(std::int64_t id) { return "script " + std::to_string(id); }

// The store is the last gate of a script's text, whoever calls: a text the compiler would refuse
// for its size is never stored, nor made a version. Counted as stored, so a text with CR LF line
// endings is measured at the size the compiler would be given. A text holding a NUL is refused
// too: the editor would not open what was stored.
void refuseUnstorable(const std::string& source) {
    // Counted in bytes, not characters; a text of exactly maxBytes still passes.
    if (source.size() > ScriptTextCap::maxBytes)
        throw LibraryError::invalidArgument("script not saved: " + std::string(ScriptTextCap::refusal));
    if (ScriptTextCap::hasNul(source))
        throw LibraryError::invalidArgument("script not saved: " + std::string(ScriptTextCap::nulRefusal));
}

}  // namespace

// Rows must come from scriptColumns, as fields are taken by position.
ScriptRecord LibraryStore::decodeScript(const SQLiteRow& row) {
    ScriptRecord r;
    r.id = row.int64(0);
    r.name = row.string(1);
    r.source = row.string(2);
    const std::string tags = row.string(3);
    if (auto list = tryDecodeJSON<std::string>(tags)) {
        r.tags = std::move(*list);
    } else {
        // Tags that do not decode do not fail the row: the list stays empty and the flag tells
        // later writes to keep the stored text instead of replacing it with that empty list.
        r.unreadableTags = true;
    }
    r.favorite = row.boolean(4);
    r.createdAt = row.date(5);
    r.updatedAt = row.date(6);
    // An origin word that is not recognised reads as user. The updates here do not write the
    // origin column, so the stored word stays as it was.
    r.origin = ScriptRecord::originFromString(row.string(7)).value_or(ScriptRecord::Origin::user);
    return r;
}

// Takes the caller's handle, so a change can load the row within the same write call that alters
// it. A missing id is an error here, while script() answers it with nothing.
ScriptRecord LibraryStore::loadScript(std::int64_t id, SQLiteDatabase& db) {
    auto rows = db.query(scriptColumns + " WHERE id = ?", {SQLiteValue::integer(id)}, decodeScript);
    if (rows.empty()) throw LibraryError::notFound(notFoundText(id));
    return std::move(rows.front());
}

// Call it in the same write call as the statement that stores the name, or the name could be taken
// in between. The excluded id lets a script being renamed pass over its own row.
std::string LibraryStore::uniqueScriptName(const std::string& requested, std::int64_t excludingID,
                                           SQLiteDatabase& db) {
    if (NameRule::hasNul(requested)) throw LibraryError::invalidArgument(std::string(NameRule::nulRefusal));
    std::string base = LibraryText::trimmed(requested);
    if (base.empty()) base = "Untitled";
    // Bounded whatever the table answers: each candidate is one query under the store lock.
    const auto free = NameRule::firstFree(base, [&](const std::string& candidate) {
        // The callback answers whether a candidate is taken. NOCASE folds ASCII letters only, so
        // "Mix" and "mix" collide while "É" and "é" do not.
        return db.scalarInt("SELECT COUNT(*) FROM scripts WHERE name = ? COLLATE NOCASE AND id <> ?",
                            {SQLiteValue::text(candidate), SQLiteValue::integer(excludingID)}) != 0;
    });
    if (!free) throw LibraryError::invalidArgument(NameRule::noFreeName(base));
    return *free;
}

// The returned record is built in memory and not read back, so its fields must be kept equal to
// what the INSERT writes. With rawTags given, that text goes into the column unchanged and the
// record carries an empty list and the flag, just as decodeScript would report it.
ScriptRecord LibraryStore::insertScript(const std::string& name, const std::string& source,
                                        const std::vector<std::string>& tags,
                                        const std::optional<std::string>& rawTags, bool favorite,
                                        ScriptRecord::Origin origin, SQLiteDatabase& db) {
    refuseUnstorable(source);
    ScriptRecord r;
    r.name = uniqueScriptName(name, -1, db);
    r.source = source;
    r.tags = rawTags ? std::vector<std::string>{} : normalisedTags(tags);
    r.unreadableTags = rawTags.has_value();
    r.favorite = favorite;
    r.origin = origin;
    // One clock reading serves both dates and the first version's row.
    r.createdAt = LibraryDate::now();
    r.updatedAt = r.createdAt;
    db.run("INSERT INTO scripts (name, source, tags, favorite, created_at, updated_at, origin, search_text) "
           "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
           {SQLiteValue::text(r.name), SQLiteValue::text(r.source),
            SQLiteValue::text(rawTags ? *rawTags : encodeJSON(r.tags)),
            SQLiteValue::integer(r.favorite ? 1 : 0), SQLiteValue::date(r.createdAt),
            SQLiteValue::date(r.updatedAt), SQLiteValue::text(ScriptRecord::toString(r.origin)),
            SQLiteValue::text(searchText(r.name, r.tags, r.source))});
    // Must be read before the next INSERT, which replaces the connection's last row id with that
    // of the version row.
    r.id = db.lastInsertRowID();
    db.run("INSERT INTO script_versions (script_id, version, source, created_at) VALUES (?, ?, ?, ?)",
           {SQLiteValue::integer(r.id), SQLiteValue::integer(1), SQLiteValue::text(r.source),
            SQLiteValue::date(r.createdAt)});
    return r;
}

// Expects a record loaded in the same write call: the row is updated by id alone, so a stale
// record would go unnoticed. Checking the token is left to saveScript.
ScriptRecord LibraryStore::saveSource(const ScriptRecord& current, const std::string& source, SQLiteDatabase& db) {
    // Saving the same text adds no version and keeps the date, so a token already handed out stays
    // good.
    if (source == current.source) return current;
    refuseUnstorable(source);
    ScriptRecord r = current;
    r.source = source;
    r.updatedAt = advanced(current.updatedAt);
    db.run("UPDATE scripts SET source = ?, updated_at = ?, search_text = ? WHERE id = ?",
           {SQLiteValue::text(r.source), SQLiteValue::date(r.updatedAt),
            SQLiteValue::text(searchText(r.name, r.tags, r.source)), SQLiteValue::integer(r.id)});
    // Numbers go on from the highest one kept: 1, 2 and 3 give 4, and a script with no versions
    // gets 1, as MAX over no rows is NULL.
    const std::int64_t version = db.scalarInt(
        "SELECT IFNULL(MAX(version), 0) + 1 FROM script_versions WHERE script_id = ?", {SQLiteValue::integer(r.id)});
    db.run("INSERT INTO script_versions (script_id, version, source, created_at) VALUES (?, ?, ?, ?)",
           {SQLiteValue::integer(r.id), SQLiteValue::integer(version), SQLiteValue::text(r.source),
            SQLiteValue::date(r.updatedAt)});
    return r;
}

ScriptRecord LibraryStore::createScript(const std::string& name, const std::string& source,
                                        const std::vector<std::string>& tags, bool favorite,
                                        ScriptRecord::Origin origin) {
    return write([&](SQLiteDatabase& db) {
        return insertScript(name, source, tags, std::nullopt, favorite, origin, db);
    });
}

std::optional<ScriptRecord> LibraryStore::script(std::int64_t id) {
    return read([&](SQLiteDatabase& db) -> std::optional<ScriptRecord> {
        auto rows = db.query(scriptColumns + " WHERE id = ?", {SQLiteValue::integer(id)}, decodeScript);
        if (rows.empty()) return std::nullopt;
        return std::move(rows.front());
    });
}

std::optional<ScriptRecord> LibraryStore::scriptNamed(const std::string& name) {
    // No script is named with a NUL (NameRule).
    if (NameRule::hasNul(name)) return std::nullopt;
    return read([&](SQLiteDatabase& db) -> std::optional<ScriptRecord> {
        // Compares as uniqueScriptName does, so a name found here is also one that counts as taken
        // there.
        auto rows = db.query(scriptColumns + " WHERE name = ? COLLATE NOCASE", {SQLiteValue::text(name)},
                             decodeScript);
        if (rows.empty()) return std::nullopt;
        return std::move(rows.front());
    });
}

// Conditions and values grow in step: each "?" has its value pushed in the same order. The terms
// "foo" and "bar" with an origin and favoritesOnly give four conditions but three values, since
// the favourite test binds none. All conditions must hold, and an empty search adds none.
std::vector<ScriptRecord> LibraryStore::scripts(const std::string& search,
                                                std::optional<ScriptRecord::Origin> origin,
                                                bool favoritesOnly) {
    std::vector<std::string> conditions;
    std::vector<SQLiteValue> values;
    const std::vector<std::string> terms = searchTerms(search);
    if (terms.size() > SearchTerms::kMostTermsApart) {
        // One condition tests them all, where SQLite refuses a statement of one for each
        // (SearchTerms::kMostTermsApart); no term holds the space that joins them.
        std::string all;
        for (const std::string& term : terms) all += (all.empty() ? "" : " ") + term;
        conditions.push_back("contains_every_folded(search_text, ?)");
        values.push_back(SQLiteValue::text(all));
    } else {
        for (const std::string& term : terms) {
            // The ESCAPE character belongs with likeEscaped: without the pair a typed % or _ would
            // act as a wildcard.
            conditions.push_back("search_text LIKE ? ESCAPE '\\'");
            values.push_back(SQLiteValue::text("%" + LibraryText::likeEscaped(term) + "%"));
        }
    }
    if (origin) {
        conditions.push_back("origin = ?");
        values.push_back(SQLiteValue::text(ScriptRecord::toString(*origin)));
    }
    if (favoritesOnly) conditions.push_back("favorite = 1");
    std::string sql = scriptColumns;
    for (std::size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
    auto rows = read([&](SQLiteDatabase& db) { return db.query(sql, values, decodeScript); });
    // The SQL has no ORDER BY; the order comes from this sort, done after the read is over.
    return sortedByName(std::move(rows), &ScriptRecord::name, &ScriptRecord::id);
}

// The date is compared inside the write call that saves. It is compared before the text is, so a
// stale token is a conflict even when the text is unchanged. The returned record carries the token
// for the next save.
ScriptRecord LibraryStore::saveScript(std::int64_t id, const std::string& source, LibraryDate expectedUpdatedAt) {
    return write([&](SQLiteDatabase& db) {
        const ScriptRecord current = loadScript(id, db);
        if (current.updatedAt != expectedUpdatedAt)
            throw LibraryError::conflict("script \"" + current.name +
                                         "\" was modified elsewhere; reload it before saving");
        return saveSource(current, source, db);
    });
}

ScriptRecord LibraryStore::renameScript(std::int64_t id, const std::string& to) {
    return write([&](SQLiteDatabase& db) {
        ScriptRecord r = loadScript(id, db);
        const std::string name = uniqueScriptName(to, id, db);
        // Compared exactly, so a change of case alone, "mix" to "Mix", is still written: the
        // script's own row does not count as a clash. An equal name leaves the date alone.
        if (name == r.name) return r;
        r.name = name;
        r.updatedAt = advanced(r.updatedAt);
        db.run("UPDATE scripts SET name = ?, updated_at = ?, search_text = ? WHERE id = ?",
               {SQLiteValue::text(r.name), SQLiteValue::date(r.updatedAt),
                SQLiteValue::text(searchText(r.name, r.tags, r.source)), SQLiteValue::integer(id)});
        return r;
    });
}

// An absent argument leaves its field as it is, whereas an empty tag list clears the tags. The
// date moves on even if both are absent, so a saveScript holding the earlier date then meets a
// conflict.
ScriptRecord LibraryStore::updateScript(std::int64_t id, const std::optional<std::vector<std::string>>& tags,
                                        std::optional<bool> favorite) {
    return write([&](SQLiteDatabase& db) {
        ScriptRecord r = loadScript(id, db);
        if (tags) {
            r.tags = normalisedTags(*tags);
            // Without this storedTagsText would write the old unreadable text back over the new
            // tags.
            r.unreadableTags = false;
        }
        if (favorite) r.favorite = *favorite;
        r.updatedAt = advanced(r.updatedAt);
        db.run("UPDATE scripts SET tags = ?, favorite = ?, updated_at = ?, search_text = ? WHERE id = ?",
               {SQLiteValue::text(storedTagsText(r, id, db)), SQLiteValue::integer(r.favorite ? 1 : 0),
                SQLiteValue::date(r.updatedAt), SQLiteValue::text(searchText(r.name, r.tags, r.source)),
                SQLiteValue::integer(id)});
        return r;
    });
}

// The copy starts afresh: a free name derived from the original's, no favourite mark, origin user,
// and a history that begins at version 1 with the current text.
ScriptRecord LibraryStore::duplicateScript(std::int64_t id) {
    return write([&](SQLiteDatabase& db) {
        const ScriptRecord original = loadScript(id, db);
        std::optional<std::string> rawTags;
        if (original.unreadableTags) rawTags = storedTagsText(original, id, db);
        return insertScript(original.name, original.source, original.tags, rawTags, false,
                            ScriptRecord::Origin::user, db);
    });
}

void LibraryStore::deleteScript(std::int64_t id) {
    write([&](SQLiteDatabase& db) {
        // The count of deleted rows tells a missing id from a deletion, with no query beforehand.
        if (db.run("DELETE FROM scripts WHERE id = ?", {SQLiteValue::integer(id)}) != 1)
            throw LibraryError::notFound(notFoundText(id));
    });
}

std::vector<ScriptVersion> LibraryStore::scriptVersions(std::int64_t scriptID) {
    return read([&](SQLiteDatabase& db) {
        return db.query(
            "SELECT id, script_id, version, source, created_at FROM script_versions WHERE script_id = ? "
            "ORDER BY version DESC",
            {SQLiteValue::integer(scriptID)}, [](const SQLiteRow& row) {
                return ScriptVersion{row.int64(0), row.int64(1), static_cast<int>(row.int64(2)), row.string(3),
                                     row.date(4)};
            });
    });
}

// For listing versions without loading their texts: the source is left empty here, which says
// nothing about the stored one. scriptVersionSource fetches a single text when it is wanted.
std::vector<ScriptVersion> LibraryStore::scriptVersionHeaders(std::int64_t scriptID) {
    return read([&](SQLiteDatabase& db) {
        return db.query(
            "SELECT id, script_id, version, created_at FROM script_versions WHERE script_id = ? "
            "ORDER BY version DESC",
            {SQLiteValue::integer(scriptID)}, [](const SQLiteRow& row) {
                return ScriptVersion{row.int64(0), row.int64(1), static_cast<int>(row.int64(2)), std::string(),
                                     row.date(3)};
            });
    });
}

std::optional<std::string> LibraryStore::scriptVersionSource(std::int64_t scriptID, std::int64_t versionID) {
    return read([&](SQLiteDatabase& db) -> std::optional<std::string> {
        // Both ids must match, so a version that belongs to another script gives nothing.
        auto sources = db.query("SELECT source FROM script_versions WHERE id = ? AND script_id = ?",
                                {SQLiteValue::integer(versionID), SQLiteValue::integer(scriptID)},
                                [](const SQLiteRow& row) { return row.string(0); });
        if (sources.empty()) return std::nullopt;
        return std::move(sources.front());
    });
}

ScriptRecord LibraryStore::restoreScriptVersion(std::int64_t scriptID, std::int64_t versionID) {
    return write([&](SQLiteDatabase& db) {
        const ScriptRecord current = loadScript(scriptID, db);
        auto sources = db.query("SELECT source FROM script_versions WHERE id = ? AND script_id = ?",
                                {SQLiteValue::integer(versionID), SQLiteValue::integer(scriptID)},
                                [](const SQLiteRow& row) { return row.string(0); });
        if (sources.empty())
            throw LibraryError::notFound("version " + std::to_string(versionID) + " of script " +
                                         std::to_string(scriptID));
        // A version older than the editor's limits would come back as a text the editor refuses.
        if (const auto why = ScriptTextCap::breach(sources.front()))
            throw LibraryError::invalidArgument("version not restored: " + std::string(*why));
        // Restoring goes forward, not back: with versions 1 to 3, restoring 1 adds a version 4
        // holding its text. If that text is already the current one, nothing is written.
        return saveSource(current, sources.front(), db);
    });
}

}  // namespace kova
