#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "library/HistoryRecords.h"
#include "library/LibraryChangeStream.h"
#include "library/LibraryDate.h"
#include "library/LibraryDocument.h"
#include "library/LibraryError.h"
#include "library/LibraryJSON.h"
#include "library/LibraryText.h"
#include "library/SQLPredicate.h"
#include "library/SQLiteDatabase.h"
#include "library/Track.h"
#include "library/TrackQuery.h"

namespace kova {

// Design: the library database, one object per library file, callable from any thread.
// `lock_` (recursive) is held for the whole of every read and write, so all database work is
// serialised whatever the calling thread, and a write may run inside another write or a read.
// Writes run in one SQLite transaction (BEGIN IMMEDIATE … COMMIT); a nested write runs in a
// savepoint of the enclosing transaction so its failure undoes only its own statements. After
// the outermost write commits, and after `lock_` is released, the observer hub counts the
// change and signals every change stream. Operations throw only LibraryError.
//
// The operations are spread over files by topic: LibraryStore.cpp (lifecycle, transactions),
// LibraryStoreSettings.cpp, LibraryStoreHistory.cpp, LibraryStoreTracks.cpp,
// LibraryStoreQueries.cpp, and the collection files named in the last section.
class LibraryStore {
public:
    // The schema version this build creates and migrates up to (SQLite's user_version).
    static constexpr std::int64_t schemaVersion = 2;
    // migrations()[v] takes a file from version v to v + 1.
    static const std::vector<std::string>& migrations();

    // Opens or creates the library file, setting a damaged file aside (with its -wal and -shm)
    // and starting a fresh one. A file of a newer schema is refused and left untouched.
    explicit LibraryStore(const std::filesystem::path& url);
    LibraryStore(const std::filesystem::path& fileURL, std::optional<std::int64_t> migrationLimit);
    // A store without a file: in memory, or SQLite's private temporary database when
    // `inMemory` is false. No integrity check and no recovery.
    struct InMemory {
        bool inMemory = true;
    };
    explicit LibraryStore(InMemory options);
    ~LibraryStore();
    LibraryStore(const LibraryStore&) = delete;
    LibraryStore& operator=(const LibraryStore&) = delete;

    bool recoveredFromCorruption() const { return recoveredFromCorruption_; }
    const std::optional<std::filesystem::path>& corruptBackupURL() const { return corruptBackupURL_; }
    const std::optional<std::filesystem::path>& url() const { return url_; }

    // Closes the connection and finishes every change stream; every later operation throws
    // LibraryError::closed. Safe to call twice.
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

    // The number of committed outermost writes since the store opened (wrapping).
    std::uint64_t changeCount() const { return hub_->changeCount(); }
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

    LibraryDocument saveDocument(const std::string& kind, const std::string& name,
                                 const std::string& json);
    std::vector<LibraryDocument> documents(const std::string& kind);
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

    std::vector<Track> tracks(const TrackQuery& query);
    // Rows the query's scope and search select, ignoring sort, limit and offset.
    std::int64_t count(const TrackQuery& query);

    // "t.id, t.path, …, t.loops": the 36 columns every track read selects, in Track field order.
    static const std::string& trackSelect();
    // Reads a row positioned on the trackSelect columns.
    static Track decodeTrack(const SQLiteRow& row);

private:
    void writeImpl(const std::function<void(SQLiteDatabase&)>& body);
    void readImpl(const std::function<void(SQLiteDatabase&)>& body);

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
    static std::unique_ptr<SQLiteDatabase> openConfigured(const std::string& path,
                                                          bool checkIntegrity,
                                                          std::optional<std::int64_t> limit);
    static void configure(SQLiteDatabase& db, bool checkIntegrity);
    static std::int64_t migrate(SQLiteDatabase& db, std::optional<std::int64_t> limit);
    static std::filesystem::path moveAside(const std::filesystem::path& fileURL);

    // Track storage internals (LibraryStoreTracks.cpp).
    static std::optional<Track> loadTrack(std::int64_t id, SQLiteDatabase& db);
    static Track requireTrack(std::int64_t id, SQLiteDatabase& db);
    static void store(const Track& track, SQLiteDatabase& db);
    static Track upsert(const Track& track, SQLiteDatabase& db);
    static Track mutate(std::int64_t id, SQLiteDatabase& db,
                        const std::function<void(Track&)>& change);
    static std::vector<std::string> normalisedTags(const std::vector<std::string>& tags);
    static std::vector<CuePoint> normalisedCues(const std::vector<CuePoint>& cues);
    static std::string tagsIndex(const std::vector<std::string>& tags);

    bool recoveredFromCorruption_ = false;
    std::optional<std::filesystem::path> corruptBackupURL_;
    std::optional<std::filesystem::path> url_;
    mutable std::recursive_mutex lock_;
    std::unique_ptr<SQLiteDatabase> db_;
    int writeDepth_ = 0;
    std::shared_ptr<LibraryObserverHub> hub_ = std::make_shared<LibraryObserverHub>();

    // The smart-crate scope of track queries: the predicate of smart crate `id` at `now`, or
    // nothing when no smart crate has that id. Called under the store lock. Defined with the
    // smart crates (LibraryStoreSmartCrates.cpp); until that file exists a stand-in in
    // LibraryStoreQueries.cpp knows no smart crate.
    std::optional<SQLPredicate> smartCratePredicate(SQLiteDatabase& db, std::int64_t id,
                                                    LibraryDate now);

    // ==========================================================================================
    // Crates, playlists, smart crates and scripts (LibraryStoreCollections.cpp, …)
    // This section belongs to the collection operations: crates, playlists, smart crates,
    // script records and script files. Shared helpers above: write()/read(), encodeJSON /
    // tryDecodeJSON / decodeJSON, sortedByName, trackSelect / decodeTrack, LibraryText (fold,
    // likeEscaped, trimmed), SQLPredicate, LibraryDate (timestamps exactly as stored).
    // ==========================================================================================
public:
private:
};

}  // namespace kova
