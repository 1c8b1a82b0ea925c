#include "library/LibraryStore.h"

namespace kova {

namespace {

const char* const smartCrateColumns = "SELECT id, name, sort_index, match, rules FROM smart_crates";

SmartCrate decodeSmartCrate(const SQLiteRow& row) {
    SmartCrate crate;
    crate.id = row.int64(0);
    crate.name = row.string(1);
    crate.sortIndex = static_cast<int>(row.int64(2));
    crate.match = row.optionalString(3).value_or("") == "any" ? SmartCrate::Match::any : SmartCrate::Match::all;
    // Rules that cannot be read would otherwise mean "no rules", which selects the whole
    // library; the crate is marked instead so that it matches nothing and says why.
    try {
        crate.rules = decodeSmartRules(row.string(4));
    } catch (const std::exception& e) {
        crate.rules.clear();
        crate.rulesError = e.what();
    }
    return crate;
}

// Throws the translation error of invalid rules before anything is locked or written.
void validate(SmartCrate::Match match, const std::vector<SmartRule>& rules) {
    SmartCrate probe(0, "", 0, match, rules);
    (void)probe.predicate(LibraryDate::now());
}

}  // namespace

std::optional<SmartCrate> LibraryStore::loadSmartCrate(std::int64_t id, SQLiteDatabase& db) {
    auto rows = db.query(std::string(smartCrateColumns) + " WHERE id = ?", {SQLiteValue::integer(id)},
                         decodeSmartCrate);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

SmartCrate LibraryStore::createSmartCrate(const std::string& name, SmartCrate::Match match,
                                          const std::vector<SmartRule>& rules) {
    const std::string cleaned = cleanName(name, "smart crate");
    validate(match, rules);
    return write([&](SQLiteDatabase& db) {
        const std::int64_t index = db.scalarInt("SELECT IFNULL(MAX(sort_index), -1) + 1 FROM smart_crates");
        db.run("INSERT INTO smart_crates (name, sort_index, match, rules) VALUES (?, ?, ?, ?)",
               {SQLiteValue::text(cleaned), SQLiteValue::integer(index),
                SQLiteValue::text(SmartCrate::toString(match)), SQLiteValue::text(encodeSmartRules(rules))});
        return SmartCrate(db.lastInsertRowID(), cleaned, static_cast<int>(index), match, rules);
    });
}

std::vector<SmartCrate> LibraryStore::smartCrates() {
    return read([](SQLiteDatabase& db) {
        return db.query(std::string(smartCrateColumns) + " ORDER BY sort_index, id", {}, decodeSmartCrate);
    });
}

std::optional<SmartCrate> LibraryStore::smartCrate(std::int64_t id) {
    return read([&](SQLiteDatabase& db) { return loadSmartCrate(id, db); });
}

void LibraryStore::updateSmartCrate(const SmartCrate& crate) {
    const std::string cleaned = cleanName(crate.name, "smart crate");
    // A crate handed back with its read error still set carries no rules of its own: keep the
    // stored text rather than replace it with an empty list that would match everything.
    const bool keepStoredRules = crate.rulesError.has_value();
    if (!keepStoredRules) validate(crate.match, crate.rules);
    write([&](SQLiteDatabase& db) {
        std::int64_t changed = 0;
        if (keepStoredRules) {
            changed = db.run("UPDATE smart_crates SET name = ?, sort_index = ?, match = ? WHERE id = ?",
                             {SQLiteValue::text(cleaned), SQLiteValue::integer(crate.sortIndex),
                              SQLiteValue::text(SmartCrate::toString(crate.match)),
                              SQLiteValue::integer(crate.id)});
        } else {
            changed = db.run(
                "UPDATE smart_crates SET name = ?, sort_index = ?, match = ?, rules = ? WHERE id = ?",
                {SQLiteValue::text(cleaned), SQLiteValue::integer(crate.sortIndex),
                 SQLiteValue::text(SmartCrate::toString(crate.match)),
                 SQLiteValue::text(encodeSmartRules(crate.rules)), SQLiteValue::integer(crate.id)});
        }
        if (changed != 1) throw LibraryError::notFound("smart crate " + std::to_string(crate.id));
    });
}

void LibraryStore::deleteSmartCrate(std::int64_t id) {
    write([&](SQLiteDatabase& db) { db.run("DELETE FROM smart_crates WHERE id = ?", {SQLiteValue::integer(id)}); });
}

std::vector<Track> LibraryStore::tracksMatching(const std::vector<SmartRule>& rules, SmartCrate::Match match,
                                                std::optional<std::int64_t> limit) {
    const SmartCrate probe(0, "", 0, match, rules);
    validate(match, rules);
    // Found as a saved crate's first page is, in its title order: walking that order while the
    // matches come quickly, else in one pass over the crate's covering index. SQLite's own plan
    // read every track of a tempo range from the table to sort them.
    if (limit && *limit < 0) limit.reset();
    return tracksOf(TrackQuery{"", TrackQuery::SmartCrate{0}, std::nullopt, true, limit, 0, {}}, &probe);
}

}  // namespace kova
