#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/LibraryDate.h"
#include "library/RuleListsInFile.h"
#include "library/SQLiteDatabase.h"
#include "library/SmartCrateRules.h"
#include "library/TrackIDs.h"

namespace kova {

// Design: what the store's own connection keeps between reads, so that a listing's next pages, its
// count and its other orders do not read again what an earlier ask of the file as it stands read:
// the library sample's counts, id lists (the tracks the search index names for a search's terms, a
// crate's members, the played tracks) and smart crates' tracks (these also in the file, see
// RuleListsInFile). Each stands while the file is as it was read, as the file's data version (other
// connections' commits) and this connection's update hook (its own changes, by table and by track,
// fed through noteRowChange) tell. Everything here runs under the store's lock, which serialises
// every read and write. A read on a side connection, or inside a caller's write transaction (whose
// rows may yet roll back), reads afresh and neither keeps nor trusts anything (Use::keeps false):
// what is kept is checked against the state of the store's own connection.
class KeptLists {
public:
    using Statement = std::pair<std::string, std::vector<SQLiteValue>>;

    // The tracks the trigram index names for a query of it, in id order.
    static constexpr const char* kTrigramIDs = "SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH ? ORDER BY rowid";

    KeptLists() = default;
    KeptLists(const KeptLists&) = delete;
    KeptLists& operator=(const KeptLists&) = delete;

    // A new connection: nothing kept before stands, and its changes count from zero.
    void reset();
    // A row change the store connection's update hook saw.
    void noteRowChange(std::string_view table, std::int64_t rowid);
    // Runs `statement`, which changes no row the update hook does not see but the search index's
    // own (a track row written, which its triggers copy into the index; a transaction's or a
    // savepoint's bounds, where the index writes what it held back), and counts those as seen:
    // the index's tables without rowids would otherwise let every kept list go with each edit of a
    // tag or a title, though no list but the search index's own reads them.
    void runWritingSearchIndex(SQLiteDatabase& db, const std::function<void()>& statement);

    // One read's use of what is kept, on the connection it reads.
    class Use {
    public:
        // `keeps`: the read is on the store's connection, outside a write transaction.
        // `shortTermsListed` and `listsInFile` say what the file holds (schemas 6 and 13).
        Use(KeptLists& kept, SQLiteDatabase& db, bool keeps, bool shortTermsListed, bool listsInFile)
            : kept_(kept), db_(db), keeps_(keeps), shortTermsListed_(shortTermsListed), listsInFile_(listsInFile) {}

        SQLiteDatabase& db() const { return db_; }

        // The numbers of a sample statement's one row (NULL as NaN), kept while the file is as it
        // was; with `roughly`, also through this connection's edits of a few tracks, which move a
        // sample's shares by a few tracks in thousands.
        std::vector<double> sampledRow(const Statement& statement, bool roughly = false);
        // The count of a sample statement's one row.
        std::int64_t sampledCount(const Statement& statement);

        // The ids `sql` selects, in ascending order: kept where the file is as it was when they
        // were read, else read (and kept).
        std::vector<std::int64_t> ids(const std::string& sql, const std::vector<SQLiteValue>& parameters);
        // Whether that list is kept as the file now stands, so that asking for it costs nothing.
        bool holds(const std::string& sql, const std::vector<SQLiteValue>& parameters);

        // The tracks a smart crate's rules select at `now`, in id order: kept from an earlier ask
        // of the same rules (here, or in the file) and brought up to date (the tracks changed since,
        // and those whose date added a date rule's moving bound passed, tested again), else read
        // with `pass` (a statement of the rules, over an index) and kept. With `onlyKept` nothing
        // is read: nothing when no such list is kept.
        TrackIDs::Lent ruleIDs(const SmartCrate& crate, LibraryDate now, const std::string& pass,
                               const std::vector<SQLiteValue>& parameters, bool onlyKept);

    private:
        std::vector<std::int64_t> listed(const std::string& sql, const std::vector<SQLiteValue>& parameters,
                                         bool peekOnly);
        // Sets `ids` (the crate's tracks as the file stood at the log's change `changeSeq` or later)
        // to be kept in the file once the read ends (keepRuleListsInFile).
        void storeRuleIDs(const SmartCrate& crate, std::int64_t changeSeq, LibraryDate now,
                          const std::vector<std::int64_t>& ids);

        KeptLists& kept_;
        SQLiteDatabase& db_;
        bool keeps_;
        bool shortTermsListed_;
        bool listsInFile_;
    };

    // Writes the smart crates' lists the read that has just ended set to be kept in the file.
    void keepRuleListsInFile(SQLiteDatabase& db);
    // A read that failed keeps none of them.
    void dropRuleListsToKeep() { ruleListsToKeep_.clear(); }

private:
    // The counts of the search sample lately taken, with the file's state they were taken in: a
    // listing's pages and counts ask again for the same terms, and an unchanged file gives the
    // same count.
    struct SampleCount {
        std::string sql;
        std::vector<SQLiteValue> parameters;
        std::int64_t dataVersion = 0;        // other connections' commits
        std::int64_t changes = 0;            // this connection's row changes
        std::int64_t hookedChanges = 0;      // of them, those its update hook saw
        std::int64_t trackChangesNoted = 0;  // tracks changed, as trackChangesNoted() counted them
        std::vector<double> values;          // the statement's one row
    };
    std::vector<SampleCount> sampleCounts_;
    // The id lists lately read (the tracks the search index names for a search's terms, a
    // crate's members), kept likewise, the latest asked last: those of the search index while its
    // state is unchanged, the others while the file is, and not past the start of a write.
    struct KeptIDs {
        std::string sql;
        std::vector<SQLiteValue> parameters;
        bool ofSearchIndex = false;
        std::vector<std::uint8_t> indexState;  // the search index's record of its segments
        std::int64_t dataVersion = 0;
        std::int64_t changes = 0;
        // The row changes this connection's update hook had seen, in all and in each table the
        // statement reads, when the list was read.
        std::int64_t hookedChanges = 0;
        std::vector<std::pair<std::string, std::int64_t>> tables;
        std::vector<std::int64_t> ids;
        // Of a list of the search index: the tracks changes noted when it was last true.
        std::int64_t trackChangesNoted = 0;
    };
    std::vector<KeptIDs> keptIDs_;
    // The tracks of a smart crate's rules lately read (Use::ruleIDs), the latest asked last. Each
    // stands while no other connection changed the file and this one made no change its update
    // hook did not see; the tracks changed since are tested again on the next ask.
    struct KeptRuleIDs {
        std::vector<SmartRule> rules;
        SmartCrate::Match match = SmartCrate::Match::all;
        LibraryDate now;  // the moment its date rules' bounds were reckoned from
        std::int64_t dataVersion = 0;
        std::int64_t changes = 0;
        std::int64_t hookedChanges = 0;
        std::int64_t trackChangesNoted = 0;
        // Lent to the asks that read it; brought up to date in place where no ask holds it still.
        std::shared_ptr<std::vector<std::int64_t>> ids;
    };
    std::vector<KeptRuleIDs> keptRuleIDs_;
    std::vector<RuleListsInFile::ToKeep> ruleListsToKeep_;

    // The row changes this connection made, as its update hook sees them: in all, and by table.
    // The hook sees no change of a table without rowids nor of a virtual table, which the
    // connection's count of changes does include: where the two counts part, some change went
    // unseen and no list kept before it stands.
    std::int64_t hookedChanges_ = 0;
    std::map<std::string, std::int64_t, std::less<>> tableChanges_;
    // The ids of the tracks this connection lately inserted, changed or removed (as its update
    // hook sees them), so that a list the search index gave is brought up to date after an edit
    // by asking about those tracks alone. Positions count every id ever noted; the first
    // trackChangesBefore_ were let go, and no list kept before them can be brought up to date.
    // When full, the older half is let go: a list kept a few changes before that moment is still
    // brought up to date, where letting all go would have every kept list read again at once.
    static constexpr std::size_t kTrackChangesNoted = 4096;
    std::vector<std::int64_t> trackChanges_;
    std::int64_t trackChangesBefore_ = 0;
    std::int64_t trackChangesNoted() const {
        return trackChangesBefore_ + static_cast<std::int64_t>(trackChanges_.size());
    }
    // The tracks noted as changed since position `from`, each once, in id order.
    std::vector<std::int64_t> tracksChangedSince(std::int64_t from) const;
};

}  // namespace kova
