#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "library/HistoryRecords.h"
#include "library/LibraryChangeStream.h"
#include "library/LibraryDate.h"
#include "library/LibraryDocument.h"
#include "library/LibraryError.h"
#include "library/LibraryIndexes.h"
#include "library/LibraryJSON.h"
#include "library/KeptLists.h"
#include "library/LibraryText.h"
#include "library/SQLPredicate.h"
#include "library/RouteChoice.h"
#include "library/SQLiteDatabase.h"
#include "library/Track.h"
#include "library/TrackQuery.h"

// The collection records used by the last section of LibraryStore.
#include "library/Crate.h"
#include "library/Playlist.h"
#include "library/ScriptFileFormat.h"
#include "library/ScriptRecord.h"
#include "library/SmartCrateRules.h"

namespace kova {

// Design: the library database, one object per library file, callable from any thread.
// `lock_` (recursive) is held for the whole of every read and write, so all database work is
// serialised whatever the calling thread, and a write may run inside another write or a read.
// Two kinds of read run beside it, each on a read-only connection of its own (`interface_`,
// `listings_`): the interface thread's reads (neverWaitOnThisThread()), so that it never waits
// for another thread's read, however long; and the whole listings other threads read, so that
// `lock_` is never held for seconds.
// Writes run in one SQLite transaction (BEGIN IMMEDIATE … COMMIT); a nested write runs in a
// savepoint of the enclosing transaction so its failure undoes only its own statements. After
// the outermost write commits, and after `lock_` is released, the observer hub counts the
// change and signals every change stream. Operations throw only LibraryError.
// The file may change under the open store (removed, moved, replaced, written over in place by
// another program, cut short): the outermost write looks first, under `lock_`, and writes the
// library its connection still reads back to the file's place, or repairs the file, before it
// writes; the outermost read looks too, for a file written over, whose pages a read would mix
// with this library's. What it did is told to `onIncident_` on that thread once `lock_` is
// released. The store's connection keeps its log and shared memory by descriptors of its own: the
// outermost write also looks for those gone from their names, or others put there, and writes the
// library back before it commits to a log no one would open again. The close does the same for
// anything it finds, as the next write would.
// Another program's write lock is waited for off `lock_` (never on the interface thread); edits
// the user made meanwhile can be kept (writeOrKeep) and are written in order by a thread of the
// store's own, `keptWriter_`, which the close stops and joins.
//
// The operations are spread over files by topic: LibraryStore.cpp (lifecycle, transactions),
// LibraryStoreSalvage.cpp (the repair's copy of the rows a damaged file still gives),
// LibraryStoreFile.cpp and LibraryStoreReplace.cpp (the file under the open store, and its place),
// LibraryStoreKeptWrites.cpp, LibraryStoreSettings.cpp, LibraryStoreHistory.cpp,
// LibraryStoreTracks.cpp, LibraryStoreQueries.cpp, and the collection files named in the last
// section.
class LibraryStore {
public:
    // The schema version this build creates and migrates up to (SQLite's user_version).
    static constexpr std::int64_t schemaVersion = 14;
    // migrations()[v] takes a file from version v to v + 1.
    static const std::vector<std::string>& migrations();

    // Opens or creates the library file, setting a damaged file aside (with its -wal and -shm)
    // and starting a fresh one. A file of a newer schema is refused and left untouched.
    explicit LibraryStore(const std::filesystem::path& url);
    LibraryStore(const std::filesystem::path& fileURL, std::optional<std::int64_t> migrationLimit);
    // How far a migration that rewrites every track has come, from 0 to 1, never going back;
    // called on the opening thread, only when such a migration runs: after each statement that
    // reads every track, and while one runs, at most a few times a second. It must not use the
    // store.
    using MigrationProgress = std::function<void(double fraction)>;
    // Replaces how many SQLite virtual-machine instructions a migration's statement runs between
    // two looks at its progress, and the least time between two reports made while a statement
    // runs. For tests that watch the progress move inside one statement of a small library.
    static void setMigrationReportingForTesting(int instructions, std::chrono::milliseconds gap) {
        migrationReportPeriod_ = instructions;
        migrationReportGap_ = gap;
    }
    LibraryStore(const std::filesystem::path& fileURL, std::optional<std::int64_t> migrationLimit,
                 MigrationProgress progress);
    // A store without a file: in memory, or SQLite's private temporary database when
    // `inMemory` is false. No integrity check and no recovery.
    struct InMemory {
        bool inMemory = true;
    };
    explicit LibraryStore(InMemory options);
    // Opens the file as above, on a thread of its own: the store exists at once, and the check,
    // the migration and any repair run there. Every operation waits until the open has ended and
    // then runs, or fails with the open's error; on a thread marked by neverWaitOnThisThread() it
    // fails at once instead (LibraryError::stillChecking). `gate`, when given, runs on the
    // opening thread before anything is read (a test's way to hold the open back).
    struct InBackground {
        MigrationProgress progress;
        std::function<void()> gate;
    };
    LibraryStore(const std::filesystem::path& fileURL, InBackground options);
    ~LibraryStore();
    LibraryStore(const LibraryStore&) = delete;
    LibraryStore& operator=(const LibraryStore&) = delete;

    // How damage was met, at open or by a later operation that found the file corrupt (the
    // application tells the user which happened). A damaged file is first repaired on a copy by
    // rebuilding its indexes, which loses nothing: `repairedFromCorruption` then says so. Only
    // when that fails is the file set aside and a new library started: `recoveredFromCorruption`
    // and `corruptBackupURL` (where the damaged file went). An operation that met corruption
    // runs once more after a repair; after a set-aside it fails with its error. While an open in
    // the background runs, none of this is known yet.
    bool repairedFromCorruption() const {
        if (isOpening()) return false;
        std::lock_guard guard(outcomeLock_);
        return repairedFromCorruption_;
    }
    bool recoveredFromCorruption() const {
        if (isOpening()) return false;
        std::lock_guard guard(outcomeLock_);
        return recoveredFromCorruption_;
    }
    // The repair had to mend damaged table pages: rows it could not reach may be missing. The
    // damaged file was kept, byte for byte, at `corruptBackupURL`.
    bool repairMayHaveLostRows() const {
        if (isOpening()) return false;
        std::lock_guard guard(outcomeLock_);
        return repairMayHaveLostRows_;
    }
    // Replaces the file copy a repair starts with (a test's way to make it fail as a full disk
    // would). Set before the first operation.
    using CopyFile = std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to,
                                        std::error_code& ec)>;
    static void setRepairCopyForTesting(CopyFile copy) { copyFileOverride_ = std::move(copy); }
    // Runs `step` with the name of each step of a replacement of the library's file as it is
    // reached ("staged", "keptAside", "sidesCleared", "replaced"; a repair first reaches
    // "copied", its copy of the damaged file made), on the replacing thread: a test's way to end
    // the process between two of them. Empty removes it.
    static void setReplacementStepForTesting(std::function<void(std::string_view step)> step) {
        replacementStep_ = std::move(step);
    }
    // Gives every file a replacement keeps its second name as a copy, as a file system without
    // hard links makes it: a test's way to take that road here.
    static void setHardLinksRefusedForTesting(bool refused) { hardLinksRefused_ = refused; }
    std::optional<std::filesystem::path> corruptBackupURL() const {
        if (isOpening()) return std::nullopt;
        std::lock_guard guard(outcomeLock_);
        return corruptBackupURL_;
    }
    const std::optional<std::filesystem::path>& url() const { return url_; }

    // What the store did about its file while it was open, told so that the window can say it:
    // - `repaired`: damage met by an operation was mended without losing a row;
    // - `repairedWithLoss`: mended, but rows it could not read may be missing; `keptAt` holds the
    //   damaged original, byte for byte;
    // - `setAside`: nothing could be read, the file went to `keptAt` and a new library started;
    // - `writtenBack`: the file was removed, moved or replaced under the open store, or another
    //   library written over it in place, and the store wrote the library it holds back to its
    //   place; `keptAt` is where the file found in that place went, when there was one;
    // - `logWrittenBack`: the write-ahead log or the shared memory beside the file was removed, or
    //   another put in its place, and the store wrote the library it holds (its log's changes
    //   included) back to its place, with a log of its own; a log found there is kept beside it;
    // - `notWrittenBack`: that write failed (`reason`); the store goes on with the library it holds
    //   and tries again at the next write.
    // A write-back made by the close is told to `onIncident_` when one is set, else at the next
    // start (startIncident()).
    // And at the open, of what an earlier run left when it ended before it had put a new file in
    // the library's place (startIncident()):
    // - `resumed`: the library that run had written whole was put in place; `keptAt` is where the
    //   file found in that place went, when there was one;
    // - `takenIn`: no library was at its place, and the newest whole library kept beside it,
    //   `keptAt`, which stays there, was copied in.
    // A repair's new file put in place so is told as `repairedWithLoss`, a new empty library as
    // `setAside`, with the damaged original at `keptAt`.
    struct Incident {
        enum class Kind {
            repaired,
            repairedWithLoss,
            setAside,
            writtenBack,
            logWrittenBack,
            notWrittenBack,
            resumed,
            takenIn
        };
        Kind kind = Kind::repaired;
        std::optional<std::filesystem::path> keptAt;
        std::string reason;
    };
    // `tell` runs on the thread whose operation met the incident, with none of the store's locks
    // held; an incident met during the open is not told here (the flags above say it).
    void setOnIncident(std::function<void(const Incident&)> tell) {
        std::lock_guard guard(outcomeLock_);
        onIncident_ = std::move(tell);
    }

    // What the open did about files an earlier run left in the middle of replacing the library's
    // file, or what the last close wrote back with no one left to tell; nothing while an open in
    // the background runs.
    std::optional<Incident> startIncident() const {
        if (isOpening()) return std::nullopt;
        std::lock_guard guard(outcomeLock_);
        return startIncident_;
    }

    // Whether an open in the background is still running; never waits.
    bool isOpening() const { return opening_.load(std::memory_order_acquire); }
    // Runs `then` once the open has ended, whether it succeeded or not: at once when it has,
    // else on the opening thread after the store's change streams were told of the change.
    void whenOpened(std::function<void()> then);
    // The open's failure, once an open in the background has ended; empty while it runs.
    std::optional<std::string> openFailure() const;
    // The calling thread (the interface's) never waits for an open in the background.
    static void neverWaitOnThisThread();
    // Quitting while the open runs: the statement it runs is interrupted (a migration rolls
    // back, nothing is written), the open ends as failed without telling anyone, and every
    // operation waiting for it fails at once. The opening thread may still be leaving (a test's
    // gate, a file copy); letGo() then lets the store go without waiting for it. Nothing happens
    // once the open has ended.
    void abandonOpen();
    bool openAbandoned() const { return abandoned_.load(std::memory_order_acquire); }
    // A store opened in the background whose last owner never waits for an abandoned open: the
    // store is then destroyed on a thread of its own, which waits for the opening thread.
    static std::shared_ptr<LibraryStore> sharedInBackground(const std::filesystem::path& fileURL,
                                                            InBackground options);

    // Closes the connection and finishes every change stream; every later operation throws
    // LibraryError::closed. Safe to call twice. What it does about the file first (a file moved,
    // removed, replaced or written over, its log gone) is told to the listener (setOnIncident), or
    // at the next start when none is set; the destruction's close tells the next start.
    void close();
    std::int64_t currentSchemaVersion();

    // ---- Transactions and change notification ------------------------------------------------

    // Runs `body(db)` in one write transaction (or in a savepoint of the open one) and returns
    // its value. Any error rolls back and is rethrown as LibraryError (foreign errors become
    // LibraryError::io with their text). Observers are signalled once per committed outermost
    // write, whether or not a row changed.
    template <class Body>
    auto write(Body&& body) -> std::invoke_result_t<Body&, SQLiteDatabase&> {
        using Result = std::invoke_result_t<Body&, SQLiteDatabase&>;
        if constexpr (std::is_void_v<Result>) {
            writeImpl([&](SQLiteDatabase& db) { body(db); });
        } else {
            std::optional<Result> result;
            writeImpl([&](SQLiteDatabase& db) { result.emplace(body(db)); });
            return std::move(*result);
        }
    }

    // Another connection (another program) holding the library's write lock: a write waits for it
    // up to SQLiteDatabase::busyTimeoutMs, with the store's lock let go meanwhile, so that every
    // other thread's reads and writes go on; on the interface thread (neverWaitOnThisThread()) it
    // waits not at all. Either way it then fails with LibraryError::sqlite of SQLite's busy code
    // (LibraryError::isBusy()), nothing of it written.
    //
    // A write the user asked for that met such a lock, kept: `body` runs again, from its start, on
    // a thread of the store's own once the lock goes, after every write kept before it, and
    // `done` is then called there with its outcome (none: written). Runs `body` at once where no
    // kept write waits, and answers `written` when it succeeded; a failure other than the lock is
    // thrown as a write's is. `body` must be safe to run again after a part of it ran. At the close
    // each kept write is tried once more, waiting for the lock as long as any write does; one still
    // not written is told to `done` as not written.
    enum class WriteOutcome { written, kept };
    WriteOutcome writeOrKeep(std::function<void(LibraryStore&)> body,
                             std::function<void(const std::optional<LibraryError>& failure)> done);
    // Whether writes are kept, waiting for another connection's lock.
    bool keepsWrites() const;
    // Runs `hook` on the writing thread each time a write waits for another connection's write
    // lock, with none of the store's locks held (a test's way to hold a write at that moment).
    // Empty removes it.
    static void setLockWaitHookForTesting(std::function<void()> hook) { lockWaitHook_ = std::move(hook); }

    // The number of committed outermost writes since the store opened (wrapping).
    std::uint64_t changeCount() const { return hub_->changeCount(); }
    // A number that moves whenever another connection to the file (another store, another
    // process) commits; this store's own writes move `changeCount` instead.
    std::int64_t othersCommits();
    // A new stream of change signals for one observer.
    LibraryChangeStream changes() { return hub_->makeStream(hub_); }

    // ---- JSON list columns -------------------------------------------------------------------

    // "[]" for an empty list; "[]" too if a value cannot be encoded (callers that must not lose
    // data validate first).
    template <class T>
    static std::string encodeJSON(const std::vector<T>& list) {
        if (list.empty()) return "[]";
        try {
            nlohmann::json array = nlohmann::json::array();
            for (const T& v : list) array.push_back(v);
            return libraryjson::dump(array);
        } catch (const std::exception&) {
            return "[]";
        }
    }
    // The list, or nothing when the text is not a JSON array of T ("" and "[]" are empty).
    template <class T>
    static std::optional<std::vector<T>> tryDecodeJSON(std::string_view text) {
        if (text.empty() || text == "[]") return std::vector<T>{};
        try {
            const nlohmann::json j = libraryjson::parse(text);
            if (!j.is_array()) return std::nullopt;
            std::vector<T> out;
            out.reserve(j.size());
            for (const auto& element : j) out.push_back(element.template get<T>());
            return out;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    // The list, or an empty list when the text does not decode.
    template <class T>
    static std::vector<T> decodeJSON(std::string_view text) {
        auto list = tryDecodeJSON<T>(text);
        return list ? std::move(*list) : std::vector<T>{};
    }

    // ---- Settings and documents --------------------------------------------------------------

    // A present value is stored, an absent one deletes the key.
    void setSetting(const std::string& key, const std::optional<std::string>& value);
    std::optional<std::string> setting(const std::string& key);
    std::map<std::string, std::string> allSettings();

    // A kind or name holding a NUL is refused (NameRule), never stored under the text before it.
    LibraryDocument saveDocument(const std::string& kind, const std::string& name,
                                 const std::string& json);
    std::vector<LibraryDocument> documents(const std::string& kind);
    // No document is named with a NUL: such a name finds and deletes nothing.
    std::optional<LibraryDocument> document(const std::string& kind, const std::string& name);
    bool deleteDocument(const std::string& kind, const std::string& name);
    bool deleteDocument(std::int64_t id);

    // Orders records by the folded form of their name, equal keys by id; no locale collation.
    template <class Record, class NameOf, class IDOf>
    static std::vector<Record> sortedByName(std::vector<Record> records, NameOf nameOf, IDOf idOf) {
        std::vector<std::pair<std::string, std::size_t>> keys;
        keys.reserve(records.size());
        for (std::size_t i = 0; i < records.size(); ++i)
            keys.emplace_back(LibraryText::fold(std::invoke(nameOf, records[i])), i);
        std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
            if (a.first == b.first)
                return std::invoke(idOf, records[a.second]) < std::invoke(idOf, records[b.second]);
            return a.first < b.first;  // UTF-8 byte order is code point order
        });
        std::vector<Record> out;
        out.reserve(records.size());
        for (const auto& k : keys) out.push_back(std::move(records[k.second]));
        return out;
    }

    // ---- Play history ------------------------------------------------------------------------

    HistorySession beginSession(const std::string& name, LibraryDate at);
    void endSession(std::int64_t id, LibraryDate at);
    // Newest first.
    std::vector<HistorySession> sessions();
    // Newest first; no limit when `limit` is absent.
    std::vector<HistoryEntry> history(std::optional<std::int64_t> sessionID,
                                      std::optional<std::int64_t> limit);
    void deleteSession(std::int64_t id);
    // Removes every play and session; track play counts stay.
    void clearHistory();
    HistoryEntry recordPlay(std::int64_t trackID, const std::string& deck,
                            std::optional<std::int64_t> sessionID, LibraryDate at);

    // ---- Tracks ------------------------------------------------------------------------------

    // Inserts a new path, or merges the file's facts into the existing track of that path,
    // keeping what the user and the analysis added. `artwork`: empty bytes delete the stored
    // artwork, other bytes replace it, absent leaves it.
    Track upsertTrack(const Track& track,
                      const std::optional<std::vector<std::uint8_t>>& artwork = std::nullopt);
    // All in one transaction; the first failure rolls the whole list back.
    std::vector<Track> upsertTracks(const std::vector<Track>& tracks);
    Track updateTrack(const Track& track);
    std::optional<Track> track(std::int64_t id);
    std::optional<Track> trackByPath(const std::string& path);
    // In the order of `ids`, absent ids skipped, duplicates kept.
    std::vector<Track> tracks(const std::vector<std::int64_t>& ids);
    Track setRating(std::int64_t trackID, int rating);
    Track setFavorite(std::int64_t trackID, bool favorite);
    Track setTags(std::int64_t trackID, const std::vector<std::string>& tags);
    Track setCues(std::int64_t trackID, const std::vector<CuePoint>& cues);
    Track setSavedLoops(std::int64_t trackID, const std::vector<SavedLoop>& loops);
    // An absent argument clears its field.
    Track setBeatGrid(std::int64_t trackID, std::optional<double> bpm,
                      std::optional<double> firstBeat, std::optional<int> downbeatIndex);
    Track setAnalysis(std::int64_t trackID, const TrackAnalysis& analysis);
    std::optional<std::vector<std::uint8_t>> analysisBlob(std::int64_t trackID);
    // Present bytes (empty ones too) are stored; absent deletes.
    void setAnalysisBlob(const std::optional<std::vector<std::uint8_t>>& data, std::int64_t trackID);
    std::optional<std::vector<std::uint8_t>> artwork(std::int64_t trackID);
    // Absent or empty bytes delete; other bytes replace.
    void setArtwork(const std::optional<std::vector<std::uint8_t>>& data, std::int64_t trackID);
    // Returns how many tracks were deleted; audio files are never touched.
    std::int64_t removeTracks(const std::vector<std::int64_t>& ids);
    void markMissing(const std::vector<std::int64_t>& trackIDs, bool missing);
    // Points a track at a file that now lives at `to` (which must exist).
    Track relocate(std::int64_t trackID, const std::filesystem::path& to);

    // ---- Track queries -----------------------------------------------------------------------

    // A page is found by a plan reckoned from the library's samples and the lists the store keeps
    // (PagePlanner.h), each of its routes giving the same rows in the same order.
    std::vector<Track> tracks(const TrackQuery& query);
    // The same, for a reader that may no longer want the answer: nothing once `stop` answers
    // true, which it is asked every few hundred rows read and must go on answering from then.
    std::optional<std::vector<Track>> tracks(const TrackQuery& query, const std::function<bool()>& stop);
    // The same by `route` wherever that route serves the query (RouteChoice.h), for tests that
    // compare the routes.
    std::vector<Track> tracks(const TrackQuery& query, RouteChoice route);
    // Runs `hook` with the query again and again while a page's ids are selected (a few
    // microseconds apart, from inside the statements), on the reading thread; for tests that hold
    // a read at that step. Empty removes it.
    static void setIDSelectionHookForTesting(std::function<void(const TrackQuery&)> hook);
    // Runs `hook` with the number of ids again and again while the tracks of a page's ids are
    // made ready to be read (their ids put in the table's order, room made for the tracks), on
    // the reading thread; for tests that hold a read at that step. Empty removes it.
    static void setRowPlacementHookForTesting(std::function<void(std::size_t rows)> hook);
    // Rows the query's scope and search select, ignoring sort, limit and offset.
    std::int64_t count(const TrackQuery& query);
    // The same counted by `route` wherever that route serves the query, for tests.
    std::int64_t count(const TrackQuery& query, RouteChoice route);

    // "t.id, t.path, …, t.loops": the 36 columns every track read selects, in Track field order.
    static const std::string& trackSelect();
    // Reads a row positioned on the trackSelect columns.
    static Track decodeTrack(const SQLiteRow& row);

private:
    enum class Recovery { none, repaired, setAside };

    void writeImpl(const std::function<void(SQLiteDatabase&)>& body);
    void readImpl(const std::function<void(SQLiteDatabase&)>& body);
    // The close; `listener`: what it did is told to `onIncident_` (else at the next start).
    void closeTelling(bool listener);
    // False, nothing run, when another connection held the write lock (its message in `lockedBy`).
    bool writeOnce(const std::function<void(SQLiteDatabase&)>& body, std::string& lockedBy);
    // BEGIN IMMEDIATE on the store's connection, which waits for another connection's write lock
    // only `inPlace` (SQLite's own wait, the store's lock held); false when that lock is held.
    static bool beginImmediate(SQLiteDatabase& db, bool inPlace, std::string& lockedBy);
    // The writes kept by writeOrKeep, and the thread that writes them (LibraryStoreKeptWrites.cpp).
    struct KeptWrite {
        std::function<void(LibraryStore&)> body;
        std::function<void(const std::optional<LibraryError>&)> done;
    };
    void writeKept();
    void stopKeptWrites();
    mutable std::mutex keptLock_;
    std::condition_variable keptChanged_;
    std::vector<KeptWrite> keptWrites_;
    bool keptStopping_ = false;
    std::thread keptWriter_;
    static inline std::function<void()> lockWaitHook_;
    void readOnce(const std::function<void(SQLiteDatabase&)>& body);
    // A read of a whole listing: on a thread other than the interface's, on `listings_`.
    void readWholeListing(const std::function<void(SQLiteDatabase&)>& body);
    // A second connection to the file, for reads only (see `interface_` and `listings_`), opened
    // by its first read with a page cache of so many kibibytes.
    struct SideConnection {
        std::recursive_mutex lock;
        std::unique_ptr<SQLiteDatabase> db;
        bool closed = false;
        int cacheKiB = 0;
        // It could not be opened: reads stay on the store's connection until the file is replaced.
        bool unavailable = false;
    };
    // Runs a read on that connection; false when it cannot be had, and the read is left to the
    // store's connection.
    bool readOnSideConnection(SideConnection& side, const std::function<void(SQLiteDatabase&)>& body);
    std::unique_ptr<SQLiteDatabase> openSideConnection(int cacheKiB) const;
    // Lets the side connections go (a repair or a new file replaced what they read); the next
    // read of each opens it again.
    void dropSideConnections();
    // Whether the calling thread is running a read on a side connection, which keeps no counts
    // or lists between reads: those of the store belong to its own connection, whose state they
    // are checked against.
    static bool onSideConnection();
    // After an operation failed: repairs or sets aside a file found corrupt, when no enclosing
    // operation still uses the connection.
    Recovery afterFailure(const LibraryError& error);
    Recovery recoverFromCorruption();
    // Before an operation (LibraryStoreFile.cpp): when the file at the store's place is no longer
    // the one its connection has open (removed, moved, replaced), or another program wrote another
    // library into it in place, the open library is written back there and the store goes on with
    // it; when it is the store's own, but shorter than the store has seen it (cut short), it is
    // repaired as damage is. Throws when the write must not go on. A read (`beforeRead`) goes on
    // with the library held whatever the write-back does, and after one that failed leaves the
    // file to the next write.
    void checkFile(bool beforeRead = false);
    // Why the library the connection holds is written back to its place:
    // - `moved`: the file at the place is not the one it opened (removed, moved, replaced);
    // - `writtenOver`: it is, but another library was written over it in place;
    // - `sidesChanged`: it is, but its write-ahead log or shared memory at the place is not the one
    //   the connection uses (removed, or another put there): the connection's commits would go to a
    //   log no one opens again, and whoever opens the file would read another's log as its own.
    enum class Follow { moved, writtenOver, sidesChanged };
    // The write-back of the cases above; throws when it cannot be done, so that the write is not
    // reported done.
    void followFile(Follow why = Follow::moved);
    // Whether the file at the store's place is the one its connection opened.
    bool fileIsTheOpenOne() const;
    // Whether the write-ahead log and the shared memory at the file's place are the ones its
    // connection opened (true for each it opened none of).
    bool sidesAreTheOpenOnes() const;
    // At the close: the library written back as the next write would do it, so that nothing of it
    // stays in a log beside no file or beside another file.
    void followFileAtClose();
    // What an incident met at the close leaves for the next start to tell, kept in the library
    // itself; and at the open, what the last close left (into `startIncident_`).
    void keepForNextStart(const Incident& incident);
    void takeWhatTheLastCloseLeft();
    // Notes the file the store's connection `db` has just opened at `file_`.
    void noteOpenFile(SQLiteDatabase& db);
    // What became of the file since the store last saw it, the file being the one it opened.
    // Changes its own connection or another connection to the library made are taken as seen.
    enum class FileChange { none, cutShort, writtenOver };
    FileChange fileChange();
    // Whether the file looks as the store last saw it (true when it cannot be looked at).
    bool fileLooksAsSeen() const;
    // Notes how the file looks after the store's own connection, `handle`, wrote to it; what is
    // read of it is read through that connection's own descriptor.
    void noteFileAsSeen(sqlite3* handle);
    // Notes the connection's data version as the outermost operation leaves it, its own commits
    // counted. Costs no statement.
    void noteDataVersion();
    // Notes, as the outermost operation ends, the frames the store's own commits added to the log
    // and a log its own write started over, so that only another connection's fold is taken for
    // one; where the file was written meanwhile, what the next look needs to tell a fold from a
    // write over is kept. Costs no statement.
    void noteLogAfterOperation();
    // Whether a connection other than the store's folded the log into the file between `seen` and
    // `now`.
    static bool foldedSince(const std::optional<SQLiteDatabase::LogState>& seen,
                            const std::optional<SQLiteDatabase::LogState>& now);
    // The outermost operation ends: its data version and its log noted.
    void endOperation();
    // The store connection's write-ahead log hook: it folds the log into the file, as SQLite's
    // own would, only while the file is as the store last saw it.
    static int afterCommit(void* store, sqlite3* handle, const char* schema, int pages);
    // Makes an empty file at `path` with the permission bits `mode`, for SQLite to fill, before it
    // takes the library's place; a file already there is an error.
    static void makeFileWithMode(const std::string& path, std::uint32_t mode);
    // The permission bits of whatever is at `path`; nothing when it cannot be read.
    static std::optional<std::uint32_t> modeOf(const std::string& path);
    // ---- The library's place (LibraryStoreReplace.cpp) ----
    // What putInPlace keeps of what it finds in the library's place: the file, when `keepFile`,
    // and each of its side files (log, shared memory, journal) but those `ownSide` names the
    // store's own, whose content the new file holds; all under one name, the library's path +
    // `mark` + a time stamp (+ "-n" when taken).
    struct Found {
        const char* mark = ".corrupt-";
        bool keepFile = true;
        std::function<bool(const char* suffix)> ownSide;
    };
    // Puts the whole library at `staging`, written and closed, in the place of the library file
    // `path` in one rename, so that `path` names a whole library at every moment whatever ends the
    // process. What is kept of what was there gets its second name (a hard link, or a copy where
    // the file system has none) before anything leaves the place; then the side files go from the
    // place, as SQLite would read them as the new file's. Returns the name the file found there
    // was kept under, when it was kept (side files kept alone are not told). Throws
    // LibraryError::io with the place as it was.
    static std::optional<std::filesystem::path> putInPlace(const std::string& path,
                                                           const std::string& staging, const Found& found);
    // A new empty library, made whole beside the damaged file at `path` and put in its place; the
    // damaged file is kept, with its side files, under a ".corrupt-" name, which is returned.
    static std::optional<std::filesystem::path> startFreshLibrary(const std::string& path,
                                                                  std::optional<std::int64_t> limit);
    // Whether the file at `path` reads as a whole library of a schema this build opens.
    static bool holdsWholeLibrary(const std::string& path);
    // Whether the file at `path` can be a library, as its own schema says, read as the file stands
    // without writing a byte or opening anything beside it: empty, a database with nothing in it
    // yet and no other program's application id, or one with a schema version and every table the
    // library's first version made; true when nothing is there. `itsOwnLog`: the write-ahead log
    // beside it is the file's own (not the store's, beside another file put in the library's
    // place), so a file empty as it stands whose log holds anything is no library this can tell:
    // its schema is in that log, which is not read.
    static bool mayBeLibrary(const std::string& path, bool itsOwnLog);
    // Before a repair or a write-back builds its new file: each staging file an earlier one left
    // beside the library `path` is kept under a set-aside name when it may hold rows, else removed.
    static void setLeftoversAside(const std::string& path);
    static void setLeftoverAside(const std::string& staging, const std::string& path, bool whole);
    // At the open, before the file is read: finishes a replacement an earlier run left half done
    // (a staging file written whole goes in), and with no library at all takes the newest whole
    // one kept beside it in; says so in `startIncident_`.
    void finishInterruptedReplacement(const std::filesystem::path& file);
    // Puts a copy of the library at `path`, its log included, in its place, so that it no longer
    // shares its file with `kept`, a second name of that file kept beside it; `kept` keeps the
    // file and its log as they were. Throws LibraryError::io.
    static void partFromKeptName(const std::string& path, const std::string& kept);
    // Writes the whole database `from` reads (its log included) into a new file at `to`, page by
    // page, reading no b-tree.
    static void backupDatabase(SQLiteDatabase& from, const std::string& to);
    void tell(Incident incident);
    void tellIncidents();
    // Tells what the operation met once it ends, unless it ran inside another of this thread's.
    struct TellAfter {
        LibraryStore& store;
        ~TellAfter();
    };
    // Rebuilds the indexes of a corrupt file on a copy and, when the copy then passes the full
    // integrity check, puts it in the file's place. Not mended leaves the file untouched; a
    // repair that had to mend table pages first sets the original aside (`backup`).
    struct RepairOutcome {
        bool mended = false;
        bool possibleLoss = false;
        std::optional<std::filesystem::path> backup;
        std::optional<std::string> writeFailure;  // the copy could not be written; file untouched
    };
    // `live`, when given, is the store's own connection to the file: the repair starts from what
    // it reads (its cache and log included), and closes it.
    static RepairOutcome repairInPlace(const std::filesystem::path& fileURL, SQLiteDatabase* live = nullptr);
    // Copies every row a read still reaches in the damaged library `damaged` into a new library
    // made at `into` with the same schema version; false, with nothing worth keeping at `into`,
    // when no row could be read (LibraryStoreSalvage.cpp).
    static bool salvageRows(const std::string& damaged, const std::string& into);
    static bool copyFile(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);
    void noteRepair(const RepairOutcome& repair);
    static inline CopyFile copyFileOverride_;
    static inline std::function<void(std::string_view)> replacementStep_;
    static inline std::atomic<bool> hardLinksRefused_{false};
    static void reached(std::string_view step) {
        if (replacementStep_) replacementStep_(step);
    }
    static inline std::atomic<int> migrationReportPeriod_{1000};
    static inline std::atomic<std::chrono::milliseconds> migrationReportGap_{std::chrono::milliseconds(200)};

    // Runs `body(db)` under the store lock without a transaction; errors mapped as in write.
    template <class Body>
    auto read(Body&& body) -> std::invoke_result_t<Body&, SQLiteDatabase&> {
        using Result = std::invoke_result_t<Body&, SQLiteDatabase&>;
        if constexpr (std::is_void_v<Result>) {
            readImpl([&](SQLiteDatabase& db) { body(db); });
        } else {
            std::optional<Result> result;
            readImpl([&](SQLiteDatabase& db) { result.emplace(body(db)); });
            return std::move(*result);
        }
    }

    void openWithRecovery(const std::filesystem::path& fileURL,
                          std::optional<std::int64_t> migrationLimit);
    std::unique_ptr<SQLiteDatabase> openConfigured(const std::string& path, bool checkIntegrity,
                                                   std::optional<std::int64_t> limit);
    static void configure(SQLiteDatabase& db, bool checkIntegrity);
    // The functions and the search index's tokenizer every connection's statements use.
    static void registerFunctions(SQLiteDatabase& db);
    // `stop`, when given, interrupts the running statement once it turns true.
    static std::int64_t migrate(SQLiteDatabase& db, std::optional<std::int64_t> limit,
                                const MigrationProgress& progress = {}, const std::atomic<bool>* stop = nullptr);
    // Fills the search index from the rows the file holds, in steps; `indexedText` is the SQL
    // expression of a track's text the index is fed.
    static void fillSearchIndex(SQLiteDatabase& db, const MigrationProgress& progress,
                                const std::string& indexedText);

    // Track storage internals (LibraryStoreTracks.cpp).
    // Which stored list a change replaces on purpose; any other list whose stored text cannot
    // be read is written back unchanged instead of being overwritten with an empty list.
    enum class ReplacedList { none, tags, cues, loops };
    static std::optional<Track> loadTrack(std::int64_t id, SQLiteDatabase& db);
    // The tracks of `ids` in that order, a track listed twice read once; an id without a row
    // is left out. Once `stop` answers true the work ends early and gives nothing.
    static std::vector<Track> loadTracks(const std::vector<std::int64_t>& ids, SQLiteDatabase& db,
                                         const std::function<bool()>* stop = nullptr);
    static Track requireTrack(std::int64_t id, SQLiteDatabase& db);
    void store(const Track& track, SQLiteDatabase& db, ReplacedList replaced = ReplacedList::none);
    // A copy of `incoming` as upsert stores it (lists normalised), made outside the write lock.
    static Track normalisedForUpsert(const Track& incoming);
    // Inserts or merges a track already normalised by normalisedForUpsert.
    Track upsert(Track fresh, SQLiteDatabase& db);
    Track mutate(std::int64_t id, SQLiteDatabase& db, const std::function<void(Track&)>& change,
                 ReplacedList replaced = ReplacedList::none);
    static void normalise(Track& track);
    static std::vector<std::string> normalisedTags(const std::vector<std::string>& tags);
    static std::vector<CuePoint> normalisedCues(const std::vector<CuePoint>& cues);
    static std::string tagsIndex(const std::vector<std::string>& tags);

    bool repairedFromCorruption_ = false;
    std::optional<Incident> startIncident_;
    bool repairMayHaveLostRows_ = false;
    bool recoveredFromCorruption_ = false;
    std::optional<std::int64_t> migrationLimit_;
    MigrationProgress migrationProgress_;
    int operationDepth_ = 0;  // reads and writes running on the locking thread
    // What the open file's schema holds, set by each open of the store's connection (a repair's
    // too, while the interface thread reads on its own connection: hence atomic).
    // The open file has the trigram search index and the unanalysed tracks' order indexes
    // (schema 5 on); one opened with a lower migration limit has not.
    std::atomic<bool> trigramIndex_{false};
    // The search index answers terms of one and two characters too, and the favourite and
    // missing tracks have indexes of their ids (schema 6 on).
    std::atomic<bool> paddedSearchIndex_{false};
    // The smart crates' scan index has a copy led by the date added, and each flag scope a
    // search index of its own tracks (schema 7 on).
    std::atomic<bool> scopeIndexes_{false};
    // The search index keeps the runs' positions, so it answers a term of any length exactly, as
    // a phrase (schema 8 on).
    std::atomic<bool> exactSearchIndex_{false};
    // The tempo and the search text have an index of their own (schema 9 on).
    std::atomic<bool> tempoSearchIndex_{false};
    // The tracks played at least once have an index of their ids, and the smart crates' scan
    // indexes copies without the search text and the tags (schema 10 on).
    std::atomic<bool> playedIndex_{false};
    // The title order has an index that holds the flags and the search text too (schema 11 on).
    std::atomic<bool> titleSearchIndex_{false};
    // The artist order has such an index as well (schema 11, where the file has it: a file made
    // at schema 11 before it was added goes without).
    std::atomic<bool> artistSearchIndex_{false};
    // The genre and album orders have such indexes too (schema 12 on).
    std::atomic<bool> genreAlbumSearchIndexes_{false};
    // The file logs each change of a track and keeps smart crates' tracks between processes
    // (schema 13 on).
    std::atomic<bool> ruleListsInFile_{false};
    // The flag scopes' indexes of the texts hold the genre as well (schema 14 on).
    std::atomic<bool> scopeGenreIndexes_{false};
    // What the store's connection keeps between reads (KeptLists.h): the library sample's counts,
    // id lists and smart crates' tracks. Emptied with each connection opened.
    KeptLists kept_;
    // Runs `statement`, which changes no row the update hook does not see but the search index's
    // own (a track row written, which its triggers copy into the index; a transaction's or a
    // savepoint's bounds, where the index writes what it held back), and counts those as seen:
    // the index's tables without rowids would otherwise let every kept list go with each edit of a
    // tag or a title, though no list but the search index's own reads them.
    void runWritingSearchIndex(SQLiteDatabase& db, const std::function<void()>& statement);
    std::optional<std::filesystem::path> corruptBackupURL_;
    std::optional<std::filesystem::path> url_;
    mutable std::recursive_mutex lock_;
    std::unique_ptr<SQLiteDatabase> db_;
    // The file the store's connection has open; none for a store without a file. Set by the open
    // before any other thread can ask for it.
    std::optional<std::filesystem::path> file_;
    // The store's path is a link, and `file_` the file it leads to, in a folder of the user's own:
    // nothing there that is no library is set aside or replaced.
    bool throughLink_ = false;
    // The device and inode of the file, its write-ahead log and its shared memory as the store's
    // connection opened them, so that a file put in their place is told from them.
    struct FileIdentity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    };
    std::optional<FileIdentity> fileIdentity_;
    // How the file looked when the store last saw it, after its own writes (guarded by
    // outcomeLock_, as its identity is): another program that writes it in place (a copy over it)
    // changes its change time; where the file system's times are too coarse to show that write,
    // its size or its first bytes, the database header, still tell.
    struct FileLook {
        std::int64_t size = 0;
        std::int64_t modifiedNs = 0;
        std::int64_t changedNs = 0;
        friend bool operator==(const FileLook&, const FileLook&) = default;
    };
    FileLook fileSeen_;
    std::string fileHeaderSeen_;  // the first 100 bytes: the database header
    // The log as the store last saw it (under `lock_`): a fold by another connection writes the
    // file without a commit of its own, and without changing the library either connection reads.
    // Noted with the file's look, and after each operation of the store's own, whose commits add
    // frames and whose first write after a whole fold starts the log over.
    std::optional<SQLiteDatabase::LogState> logSeen_;
    std::uint32_t fileModeSeen_ = 0;
    // The store connection's data version (SQLite's pager counts its own commits and those of
    // other connections it has seen) when its last operation ended: one that moved since is
    // another connection's commit, and what that connection folded into the file is not taken for
    // another program's. Read and written under `lock_` only.
    unsigned int dataVersionSeen_ = 0;
    // Whether the store's connection keeps the file with a write-ahead log, so that the file is
    // written only when the log is folded into it.
    bool writeAheadLog_ = false;
    // The look of a file written over whose write-back failed: reads leave it to the next write.
    std::optional<FileLook> writeBackFailedFor_;
    std::optional<FileIdentity> walIdentity_;
    std::optional<FileIdentity> shmIdentity_;
    // Incidents met under `lock_`, told once it is released (guarded by outcomeLock_).
    std::vector<Incident> untoldIncidents_;
    std::function<void(const Incident&)> onIncident_;
    // Two connections to the same file beside the store's own, each under a lock of its own, so
    // that `lock_` is held only for short work (in the file's write-ahead log a read of one
    // connection never waits for another's read or write):
    // - `interface_`: the interface thread's reads. One never waits for a reading thread's read,
    //   however long, nor is waited for by one. Its lock is taken only by that thread, and by
    //   whoever closes or drops the connection.
    // - `listings_`: the whole listings other threads read (a query without a limit: seconds for
    //   a million tracks), which no longer keep the store's connection from the pages, counts,
    //   edits and every other read meanwhile.
    // Writes stay on the store's connection, and so does every read made inside one of its
    // operations, which must see what that operation wrote.
    SideConnection interface_{{}, {}, false, 16384, false};
    SideConnection listings_{{}, {}, false, 65536, false};
    // An open in the background: running until `opening_` falls, then its failure, if any.
    std::atomic<bool> opening_{false};
    std::atomic<bool> abandoned_{false};
    mutable std::mutex openLock_;
    // Guards how damage was met (the corruption flags and the backup's place), apart from the
    // store's lock: the window asks for it when an open ends, and must not wait for a long read
    // another thread runs.
    mutable std::mutex outcomeLock_;
    mutable std::condition_variable openEnded_;
    std::exception_ptr openError_;
    std::vector<std::function<void()>> whenOpened_;
    std::thread opener_;
    // Waits for an open in the background (or fails at once on a thread that never waits, unless
    // `evenHere`), then rethrows its failure.
    void awaitOpen(bool evenHere = false) const;
    int writeDepth_ = 0;
    std::shared_ptr<LibraryObserverHub> hub_ = std::make_shared<LibraryObserverHub>();

    // A page of `query`; a smart crate scope takes `rules` (when given) instead of the stored
    // crate's, for the editor's preview of rules not yet saved.
    std::vector<Track> tracksOf(const TrackQuery& query, const SmartCrate* rules,
                                const std::function<bool()>* stop = nullptr, RouteChoice route = {});
    // What the open file's schema holds, as one ask reads it.
    LibraryIndexes indexes() const;

    // ==========================================================================================
    // Crates, playlists, smart crates and scripts (LibraryStoreCollections.cpp, …)
    // This section belongs to the collection operations: crates, playlists, smart crates,
    // script records and script files. Shared helpers above: write()/read(), encodeJSON /
    // tryDecodeJSON / decodeJSON, sortedByName, trackSelect / decodeTrack, LibraryText (fold,
    // likeEscaped, trimmed), SQLPredicate, LibraryDate (timestamps exactly as stored).
    // ==========================================================================================
public:
    // ---- Crates (LibraryStoreCrates.cpp) -------------------------------------------------------

    Crate createCrate(const std::string& name);
    // In sidebar order: sortIndex, then id.
    std::vector<Crate> crates();
    void renameCrate(std::int64_t id, const std::string& to);
    // A missing id is not an error; memberships go with the crate, tracks stay.
    void deleteCrate(std::int64_t id);
    // Gives the listed crates the indexes 0, 1, …; crates not listed keep theirs.
    void setCrateOrder(const std::vector<std::int64_t>& ids);
    // A track already in the crate is skipped; an unknown track fails the whole call.
    void addTracksToCrate(const std::vector<std::int64_t>& trackIDs, std::int64_t crateID);
    void removeTracksFromCrate(const std::vector<std::int64_t>& trackIDs, std::int64_t crateID);
    // Ascending ids, not sidebar order.
    std::vector<std::int64_t> crateIDs(std::int64_t containing);

    // ---- Playlists (LibraryStorePlaylists.cpp) -------------------------------------------------
    // After every change of a playlist's entries their positions are exactly 0 … n-1.

    Playlist createPlaylist(const std::string& name);
    std::vector<Playlist> playlists();
    void renamePlaylist(std::int64_t id, const std::string& to);
    void deletePlaylist(std::int64_t id);
    void setPlaylistOrder(const std::vector<std::int64_t>& ids);
    // Positions are the entries' indexes in playlist order, whatever numbers are stored.
    std::vector<PlaylistEntry> playlistEntries(std::int64_t playlistID);
    // Inserts at `at` clamped to 0 … count, or appends when absent.
    void addTracksToPlaylist(const std::vector<std::int64_t>& trackIDs, std::int64_t playlistID,
                             std::optional<std::int64_t> at = std::nullopt);
    // Replaces every entry; each gets a new entry id.
    void setPlaylistTracks(std::int64_t playlistID, const std::vector<std::int64_t>& trackIDs);
    // Positions outside the list are skipped.
    void removeFromPlaylist(std::int64_t playlistID, const std::set<std::int64_t>& atPositions);
    // Removes every occurrence of each track.
    void removeTracksFromPlaylist(const std::vector<std::int64_t>& trackIDs, std::int64_t playlistID);
    // Moves the rows at `fromOffsets` as a block to the gap `toOffset` of the list as it was
    // (0 = before the first row, count = after the last); bad offsets are skipped.
    void movePlaylistEntries(std::int64_t playlistID, const std::set<std::int64_t>& fromOffsets,
                             std::int64_t toOffset);
    // Moves one row so that it ends at index `to` (clamped).
    void movePlaylistEntry(std::int64_t playlistID, std::int64_t from, std::int64_t to);

    // ---- Smart crates (LibraryStoreSmartCrates.cpp) --------------------------------------------

    SmartCrate createSmartCrate(const std::string& name, SmartCrate::Match match,
                                const std::vector<SmartRule>& rules);
    // A crate whose stored rules cannot be read is listed with `rulesError` set.
    std::vector<SmartCrate> smartCrates();
    std::optional<SmartCrate> smartCrate(std::int64_t id);
    // Also the only way to change a smart crate's sort index. A crate passed back with
    // `rulesError` still set keeps its stored rules text.
    void updateSmartCrate(const SmartCrate& crate);
    void deleteSmartCrate(std::int64_t id);
    // The editor's preview of rules not yet saved, in title, artist, id order; no limit when
    // absent (a negative limit also means none).
    std::vector<Track> tracksMatching(const std::vector<SmartRule>& rules, SmartCrate::Match match,
                                      std::optional<std::int64_t> limit = std::nullopt);

    // ---- Scripts (LibraryStoreScripts.cpp) -----------------------------------------------------
    // Names are trimmed and made unique by numbering (" 2", " 3", …) instead of failing, unless
    // every number up to NameRule::maxCandidates is taken. A name holding a NUL is refused.

    ScriptRecord createScript(const std::string& name, const std::string& source,
                              const std::vector<std::string>& tags = {}, bool favorite = false,
                              ScriptRecord::Origin origin = ScriptRecord::Origin::user);
    std::optional<ScriptRecord> script(std::int64_t id);
    // The name compared under NOCASE, untrimmed; a name holding a NUL names no script.
    std::optional<ScriptRecord> scriptNamed(const std::string& name);
    // Every term of `search` must occur in the folded name, tags or source; in name order.
    std::vector<ScriptRecord> scripts(const std::string& search = "",
                                      std::optional<ScriptRecord::Origin> origin = std::nullopt,
                                      bool favoritesOnly = false);
    // Fails with a conflict unless `expectedUpdatedAt` is exactly the stored updatedAt. A changed
    // source appends a version; an unchanged one writes nothing.
    ScriptRecord saveScript(std::int64_t id, const std::string& source, LibraryDate expectedUpdatedAt);
    ScriptRecord renameScript(std::int64_t id, const std::string& to);
    // Absent values stay; updatedAt advances in every case.
    ScriptRecord updateScript(std::int64_t id, const std::optional<std::vector<std::string>>& tags,
                              std::optional<bool> favorite);
    // A non-favourite user copy with the next free numbered name and its own version 1.
    ScriptRecord duplicateScript(std::int64_t id);
    void deleteScript(std::int64_t id);
    // Highest version first.
    std::vector<ScriptVersion> scriptVersions(std::int64_t scriptID);
    // The same list without the versions' texts (each `source` empty): what a list of versions
    // shows, read in the same time however long the texts are.
    std::vector<ScriptVersion> scriptVersionHeaders(std::int64_t scriptID);
    // The text of one version of the script; nothing when the script has no such version.
    std::optional<std::string> scriptVersionSource(std::int64_t scriptID, std::int64_t versionID);
    // `versionID` is the version's row id. Saves that source, appending a version if it differs.
    ScriptRecord restoreScriptVersion(std::int64_t scriptID, std::int64_t versionID);

    // ---- Script files (LibraryStoreScriptFiles.cpp) --------------------------------------------

    static constexpr std::string_view scriptFileExtension = ScriptFileFormat::extension;
    static std::string scriptFileContents(const ScriptRecord& record);
    void exportScript(std::int64_t id, const std::filesystem::path& to);
    // Stored as a new script (numbered name, version 1, dates of the import). Once `stop` is
    // requested the file's read ends, also where the file system holds it for good, with
    // LibraryError::cancelled.
    ScriptRecord importScript(const std::filesystem::path& from, std::stop_token stop = {});
    // One file per script, in name order; a file that cannot be written is reported in the
    // result and the others are still written.
    ScriptBackup backupScripts(const std::filesystem::path& to);

private:
    enum class SidebarTable { crates, playlists };

    // Trimmed name, or invalidArgument "a {noun} needs a name" (or the NUL refusal).
    static std::string cleanName(const std::string& name, const std::string& noun);
    static void setOrder(SidebarTable table, const std::vector<std::int64_t>& ids, SQLiteDatabase& db);
    static std::vector<std::int64_t> entryIDs(std::int64_t playlistID, SQLiteDatabase& db);
    static void writePositions(const std::vector<std::int64_t>& entryIDs, SQLiteDatabase& db);
    static std::optional<SmartCrate> loadSmartCrate(std::int64_t id, SQLiteDatabase& db);
    static ScriptRecord decodeScript(const SQLiteRow& row);
    static ScriptRecord loadScript(std::int64_t id, SQLiteDatabase& db);
    static std::string uniqueScriptName(const std::string& requested, std::int64_t excludingID,
                                        SQLiteDatabase& db);
    static ScriptRecord insertScript(const std::string& name, const std::string& source,
                                     const std::vector<std::string>& tags,
                                     const std::optional<std::string>& rawTags, bool favorite,
                                     ScriptRecord::Origin origin, SQLiteDatabase& db);
    static ScriptRecord saveSource(const ScriptRecord& current, const std::string& source,
                                   SQLiteDatabase& db);
};

}  // namespace kova
