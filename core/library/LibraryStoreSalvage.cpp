// The last step of a repair: the rows a read still reaches in a damaged library, copied into a new
// one of the same schema.
#include "library/LibraryStore.h"

#include "files/AsciiText.h"
#include "library/ImmediateTransaction.h"

#include <limits>
#include <map>
#include <set>

namespace kova {

namespace {
namespace salvage {

// Damage a read can run into: a page that is no b-tree page (overwritten, or past the end of a file
// cut short, which reads as zeros), or a file that is no database at all.
bool isUnreadable(const LibraryError& error) {
    if (error.kind() != LibraryError::Kind::sqlite) return false;
    const int primary = error.code() & 0xFF;
    return primary == 11 /* SQLITE_CORRUPT */ || primary == 26 /* SQLITE_NOTADB */;
}

bool isConstraint(const LibraryError& error) {
    return error.kind() == LibraryError::Kind::sqlite && (error.code() & 0xFF) == 19;
}

constexpr int kPrimaryKeyConflict = 1555;  // SQLITE_CONSTRAINT_PRIMARYKEY

std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

struct Table {
    std::string name;
    bool withoutRowID = false;
    std::vector<std::string> columns;    // those both files have, in the new file's order
    std::vector<std::string> keyColumns; // the primary key's, in key order
    bool rowIDAlias = false;             // an INTEGER PRIMARY KEY carries the row id
    std::set<std::string> parents;       // tables its foreign keys name
};

std::string joined(const std::vector<std::string>& names, const std::string& suffix = "") {
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty()) out += ", ";
        out += quoted(name) + suffix;
    }
    return out;
}

// The new file's ordinary tables (no virtual table, no table a virtual one keeps its data in: the
// search index fills itself from the tracks as they are inserted), parents before the tables
// whose foreign keys name them, so that a row whose parent was lost is refused by its key.
std::vector<Table> tablesToCopy(SQLiteDatabase& fresh, SQLiteDatabase& damaged) {
    std::vector<Table> tables;
    // The tracks' change log and the smart crates' lists kept by it are not copied: they speak of
    // the damaged file's rows, some of which are lost, and the new file's own log starts with the
    // rows copied into it. Its first asks read the crates' lists again.
    fresh.forEachRow("SELECT name, wr FROM pragma_table_list WHERE schema = 'main' AND type = 'table' AND "
                     "name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name NOT IN ('track_changes', 'smart_crate_lists') "
                     "ORDER BY name",
                     {}, [&](const SQLiteRow& row) {
                         Table table;
                         table.name = row.string(0);
                         table.withoutRowID = row.int64(1) != 0;
                         tables.push_back(std::move(table));
                     });
    for (Table& table : tables) {
        std::set<std::string> old;
        damaged.forEachRow("SELECT name FROM pragma_table_info(?)", {SQLiteValue::text(table.name)},
                           [&](const SQLiteRow& row) { old.insert(row.string(0)); });
        std::map<std::int64_t, std::string> key;
        std::string keyType;
        fresh.forEachRow("SELECT name, pk, type FROM pragma_table_info(?)", {SQLiteValue::text(table.name)},
                         [&](const SQLiteRow& row) {
                             const std::string column = row.string(0);
                             if (row.int64(1) > 0) {
                                 key.emplace(row.int64(1), column);
                                 keyType = row.string(2);
                             }
                             if (old.count(column) > 0) table.columns.push_back(column);
                         });
        for (const auto& [position, column] : key) table.keyColumns.push_back(column);
        table.rowIDAlias = !table.withoutRowID && key.size() == 1 && AsciiText::uppercased(keyType) == "INTEGER";
        fresh.forEachRow("SELECT \"table\" FROM pragma_foreign_key_list(?)", {SQLiteValue::text(table.name)},
                         [&](const SQLiteRow& row) {
                             if (row.string(0) != table.name) table.parents.insert(row.string(0));
                         });
    }
    std::vector<Table> ordered;
    std::set<std::string> placed;
    while (!tables.empty()) {
        auto next = std::find_if(tables.begin(), tables.end(), [&](const Table& table) {
            return std::all_of(table.parents.begin(), table.parents.end(), [&](const std::string& parent) {
                return placed.count(parent) > 0 ||
                       std::none_of(tables.begin(), tables.end(), [&](const Table& t) { return t.name == parent; });
            });
        });
        if (next == tables.end()) next = tables.begin();  // a cycle: its rows are refused as they come
        placed.insert(next->name);
        ordered.push_back(std::move(*next));
        tables.erase(next);
    }
    return ordered;
}

// Copies the rows of one table. Rows are read in order of their row id; where a read stops at a
// page it cannot read, the next row id a read reaches is searched for (doubling the step past the
// last row read, then halving back to the first that answers), so one lost page costs only its own
// rows. A table without row ids is read from both ends of its key up to its first page that cannot
// be read. Returns how many rows were copied.
std::int64_t copyTable(SQLiteDatabase& damaged, SQLiteDatabase& fresh, const Table& table) {
    if (table.columns.empty()) return 0;
    // A row id that no column carries is copied as well, so that nothing pointing at it breaks.
    const bool explicitRowID = !table.withoutRowID && !table.rowIDAlias;
    const std::string columnList = (explicitRowID ? "rowid, " : "") + joined(table.columns);
    std::string placeholders;
    for (std::size_t i = 0; i < table.columns.size() + (explicitRowID ? 1 : 0); ++i) placeholders += i == 0 ? "?" : ", ?";
    const std::string insert = "INSERT INTO main." + quoted(table.name) + " (" + columnList + ") VALUES (" + placeholders + ")";
    const std::size_t width = table.columns.size() + (explicitRowID ? 1 : 0);
    std::int64_t copied = 0;
    // The row read as values after column `from`; false when the new file refused it with its
    // primary key (a row already copied).
    const auto copyRow = [&](const SQLiteRow& row, int from) {
        std::vector<SQLiteValue> fields;
        fields.reserve(width);
        for (std::size_t i = 0; i < width; ++i) fields.push_back(row.value(from + static_cast<int>(i)));
        try {
            fresh.run(insert, fields);
            ++copied;
        } catch (const LibraryError& error) {
            if (!isConstraint(error)) throw;
            return error.code() != kPrimaryKeyConflict;  // a row whose parent was lost is left out
        }
        return true;
    };

    if (table.withoutRowID) {
        const std::string select = "SELECT " + columnList + " FROM " + quoted(table.name);
        try {
            damaged.forEachRow(select + " ORDER BY " + joined(table.keyColumns), {},
                               [&](const SQLiteRow& row) { copyRow(row, 0); });
            return copied;
        } catch (const LibraryError& error) {
            if (!isUnreadable(error)) throw;
        }
        struct Met {};
        try {
            damaged.forEachRow(select + " ORDER BY " + joined(table.keyColumns, " DESC"), {}, [&](const SQLiteRow& row) {
                if (!copyRow(row, 0)) throw Met{};
            });
        } catch (const Met&) {
        } catch (const LibraryError& error) {
            if (!isUnreadable(error)) throw;
        }
        return copied;
    }

    const std::string select =
        "SELECT rowid, " + columnList + " FROM " + quoted(table.name) + " WHERE rowid >= ? ORDER BY rowid";
    const std::string probe = "SELECT rowid FROM " + quoted(table.name) + " WHERE rowid >= ? ORDER BY rowid LIMIT 1";
    constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
    // The first row id at or past `from` a read reaches: nothing when the read fails, an empty
    // answer past the last row.
    const auto reach = [&](std::int64_t from) -> std::optional<std::optional<std::int64_t>> {
        try {
            const auto found = damaged.query(probe, {SQLiteValue::integer(from)}, [](const SQLiteRow& row) { return row.int64(0); });
            return found.empty() ? std::optional<std::int64_t>() : std::optional<std::int64_t>(found.front());
        } catch (const LibraryError& error) {
            if (!isUnreadable(error)) throw;
            return std::nullopt;
        }
    };
    std::int64_t next = std::numeric_limits<std::int64_t>::min();
    for (;;) {
        bool ended = false;
        try {
            damaged.forEachRow(select, {SQLiteValue::integer(next)}, [&](const SQLiteRow& row) {
                const std::int64_t rowID = row.int64(0);
                copyRow(row, 1);
                if (rowID == kLast) ended = true;
                else next = rowID + 1;
            });
            return copied;
        } catch (const LibraryError& error) {
            if (!isUnreadable(error)) throw;
        }
        if (ended) return copied;
        const auto here = reach(next);
        if (here) {
            // The row's place is read, its content is not (a lost overflow page): passed over.
            if (!*here || **here == kLast) return copied;
            next = **here + 1;
            continue;
        }
        std::int64_t failing = next;
        std::optional<std::int64_t> answering;
        for (std::int64_t step = 1;; step *= 2) {
            const std::int64_t at = failing > kLast - step ? kLast : failing + step;
            const auto found = reach(at);
            if (found) {
                if (!*found) return copied;
                answering = at;
                break;
            }
            if (at == kLast || step > kLast / 2) return copied;
            failing = at;
        }
        while (*answering - failing > 1) {
            const std::int64_t middle = failing + (*answering - failing) / 2;
            if (reach(middle)) answering = middle;
            else failing = middle;
        }
        next = *answering;
    }
}

}  // namespace salvage
}  // namespace

bool LibraryStore::salvageRows(const std::string& damagedPath, const std::string& into) {
    using namespace salvage;
    SQLiteDatabase damaged(damagedPath);
    std::int64_t version = 0;
    try {
        // A file cut short is refused whole while its header counts the pages it lost; with the
        // schema writable SQLite reads the pages that are there. Nothing is written to it.
        damaged.execute("PRAGMA query_only = ON; PRAGMA writable_schema = ON;");
        version = damaged.scalarInt("PRAGMA user_version");
        damaged.scalarInt("SELECT COUNT(*) FROM sqlite_master");
    } catch (const LibraryError& error) {
        if (!isUnreadable(error)) throw;
        return false;  // not even its schema reads: nothing to keep
    }
    if (version < 1 || version > schemaVersion) return false;
    // Made at the damaged file's own version, so every column it had has its place; the store's
    // open migrates it on from there.
    SQLiteDatabase fresh(into);
    configure(fresh, false);
    migrate(fresh, version);
    std::int64_t copied = 0;
    inImmediateTransaction(fresh, [&](SQLiteDatabase&) {
        std::vector<Table> tables;
        try {
            tables = tablesToCopy(fresh, damaged);
        } catch (const LibraryError& error) {
            if (!isUnreadable(error)) throw;
        }
        for (const Table& table : tables) copied += copyTable(damaged, fresh, table);
        // Ids once given stay given: the sequences go on from the larger of the two files'.
        try {
            damaged.forEachRow("SELECT name, seq FROM sqlite_sequence", {}, [&](const SQLiteRow& row) {
                const std::vector<SQLiteValue> sequence{SQLiteValue::integer(row.int64(1)), SQLiteValue::text(row.string(0))};
                if (fresh.run("UPDATE sqlite_sequence SET seq = MAX(seq, ?) WHERE name = ?", sequence) == 0)
                    fresh.run("INSERT INTO sqlite_sequence (seq, name) VALUES (?, ?)", sequence);
            });
        } catch (const LibraryError& error) {
            if (!isUnreadable(error)) throw;
        }
    });
    return copied > 0;
}

}  // namespace kova
