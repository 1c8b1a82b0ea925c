/*
 * Turns tracks into rows of the tracks table and back, and builds the library's track reads, edits
 * and removals on that. One column list produces the insert, update and select texts, and both the
 * decoder and the list of bound values must follow its order. The single-field setters load the
 * row, change it, normalise it and store the whole row again within one write. List columns hold
 * JSON, and a list that cannot be decoded is marked on the track so that an unrelated edit keeps
 * its text. Bulk loading reads in table order, then restores the caller's order.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <unordered_set>

#include "library/FileBookmark.h"
#include "library/FreeAside.h"
#include "library/LibraryStore.h"

namespace kova {

using V = SQLiteValue;
namespace fs = std::filesystem;

namespace {

// One list drives the insert, the update and the select, so the three cannot disagree.
constexpr const char* kTrackColumns[] = {
    "path", "bookmark", "title", "artist", "album", "genre", "year", "comment", "duration",
    "sample_rate", "channels", "bit_rate", "format", "file_size", "date_added", "date_modified",
    "last_played", "play_count", "rating", "favorite", "tags", "bpm", "bpm_confidence",
    "grid_first_beat", "grid_downbeat_index", "key", "camelot", "key_confidence",
    "loudness_lufs", "peak_dbfs", "gain_db", "analysis_version", "missing", "cues", "loops",
    "title_f", "artist_f", "album_f", "genre_f", "tags_index", "search_text"};
constexpr std::size_t kColumnCount = std::size(kTrackColumns);
constexpr std::size_t kReadColumnCount = 35;  // path … loops; the derived columns are never read
// A column added or removed also has to be matched in rowValues, and in decodeTrack if it lies
// within the read part. The assert stops the build until the count is looked at again, but it
// cannot notice two columns that changed places.
static_assert(kColumnCount == 41);

// Stands between tags in the tags_index column. normalisedTags turns it into a space inside a tag,
// so a tag cannot bring a border of its own.
constexpr char kUnitSeparator = '\x1f';

const std::string& insertTrackSQL() {
    static const std::string sql = [] {
        std::string names;
        std::string marks;
        for (std::size_t i = 0; i < kColumnCount; ++i) {
            names += (i ? ", " : "") + std::string(kTrackColumns[i]);
            marks += i ? ", ?" : "?";
        }
        return "INSERT INTO tracks (" + names + ") VALUES (" + marks + ")";
    }();
    return sql;
}

// The id is the 42nd parameter, after the 41 column values. store appends it to what rowValues
// returns.
const std::string& updateTrackSQL() {
    static const std::string sql = [] {
        std::string text = "UPDATE tracks SET ";
        for (std::size_t i = 0; i < kColumnCount; ++i)
            text += (i ? ", " : "") + std::string(kTrackColumns[i]) + " = ?";
        return text + " WHERE id = ?";
    }();
    return sql;
}

const std::string& loadByIDSQL() {
    static const std::string sql =
        "SELECT " + LibraryStore::trackSelect() + " FROM tracks t WHERE t.id = ?";
    return sql;
}

const std::string& loadByPathSQL() {
    static const std::string sql =
        "SELECT " + LibraryStore::trackSelect() + " FROM tracks t WHERE t.path = ?";
    return sql;
}

template <class T>
V optionalReal(const std::optional<T>& v) {
    return v ? V::real(static_cast<double>(*v)) : V::null();
}

V optionalText(const std::optional<std::string>& v) { return v ? V::text(*v) : V::null(); }

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
    return out;
}

// The list texts a store writes. A stored text that cannot be read is written back as it is
// unless the change replaced that list on purpose, or the new list is not empty (the caller
// then evidently set it): a rating change must never erase the cues it could not read.
struct ListTexts {
    std::string tags;
    std::string cues;
    std::string loops;
};

template <class T>
std::string keptOrEncoded(const std::vector<T>& list, const std::optional<std::string>& stored,
                          bool replaced) {
    // An empty list alone is ambiguous: the track may have no entries, or its text could not be
    // decoded. Only the second case keeps the stored text. The decode comes last in the test, so
    // it is not run when a cheaper condition has already settled the matter.
    if (stored && !replaced && list.empty() && !LibraryStore::tryDecodeJSON<T>(*stored))
        return *stored;
    return LibraryStore::encodeJSON(list);
}

}  // namespace

// The id takes position 0, so the name at index i of the column list is read at position i + 1:
// path is at 1 and loops, at index 34, is at 35. A query using this text has to call the tracks
// table t.
const std::string& LibraryStore::trackSelect() {
    static const std::string select = [] {
        std::string text = "t.id";
        for (std::size_t i = 0; i < kReadColumnCount; ++i) text += ", t." + std::string(kTrackColumns[i]);
        return text;
    }();
    return select;
}

// The positions are those of trackSelect, so a row from a select that does not begin with that
// text would be decoded into the wrong fields.
Track LibraryStore::decodeTrack(const SQLiteRow& row) {
    Track t;
    t.id = row.int64(0);
    t.path = row.string(1);
    t.bookmark = row.optionalData(2);
    t.title = row.string(3);
    t.artist = row.string(4);
    t.album = row.string(5);
    t.genre = row.string(6);
    t.year = static_cast<int>(row.int64(7));
    t.comment = row.string(8);
    t.duration = row.real(9);
    t.sampleRate = row.real(10);
    t.channels = static_cast<int>(row.int64(11));
    t.bitRate = row.int64(12);
    t.format = row.string(13);
    t.fileSize = row.int64(14);
    t.dateAdded = row.date(15);
    t.dateModified = row.date(16);
    t.lastPlayed = row.optionalDate(17);
    t.playCount = static_cast<int>(row.int64(18));
    t.rating = static_cast<int>(row.int64(19));
    t.favorite = row.boolean(20);
    // Text that does not decode leaves the list empty and puts the column's name in
    // unreadableLists. That mark is how a caller tells such a list from one that really is empty.
    // Cues and loops below work the same way.
    if (auto tags = tryDecodeJSON<std::string>(row.string(21))) {
        t.tags = std::move(*tags);
    } else {
        t.unreadableLists.emplace_back("tags");
    }
    t.bpm = row.optionalDouble(22);
    t.bpmConfidence = row.optionalDouble(23);
    t.gridFirstBeat = row.optionalDouble(24);
    if (auto i = row.optionalInt64(25)) t.gridDownbeatIndex = static_cast<int>(*i);
    t.key = row.optionalString(26);
    t.camelot = row.optionalString(27);
    t.keyConfidence = row.optionalDouble(28);
    t.loudnessLUFS = row.optionalDouble(29);
    t.peakDBFS = row.optionalDouble(30);
    t.gainDB = row.optionalDouble(31);
    t.analysisVersion = static_cast<int>(row.int64(32));
    t.missing = row.boolean(33);
    if (auto cues = tryDecodeJSON<CuePoint>(row.string(34))) {
        t.cues = std::move(*cues);
    } else {
        t.unreadableLists.emplace_back("cues");
    }
    if (auto loops = tryDecodeJSON<SavedLoop>(row.string(35))) {
        t.savedLoops = std::move(*loops);
    } else {
        t.unreadableLists.emplace_back("loops");
    }
    return t;
}

// ---- Normalisation ----------------------------------------------------------------------------

std::vector<std::string> LibraryStore::normalisedTags(const std::vector<std::string>& tags) {
    std::vector<std::string> kept;
    // A hash set: a file may carry hundreds of thousands of tags, and each is looked up once.
    std::unordered_set<std::string> keys;
    keys.reserve(tags.size());
    for (std::string tag : tags) {
        // A separator left inside a tag would look like the border between two tags in tags_index.
        for (char& c : tag)
            if (c == kUnitSeparator) c = ' ';
        tag = LibraryText::trimmed(tag);
        if (tag.empty()) continue;
        // Tags that are equal after folding count as one: the first spelling is kept and later
        // ones are dropped. The order of the remaining tags is unchanged.
        if (!keys.insert(LibraryText::fold(tag)).second) continue;
        kept.push_back(std::move(tag));
    }
    return kept;
}

std::vector<CuePoint> LibraryStore::normalisedCues(const std::vector<CuePoint>& cues) {
    // A cue goes to slot index + 1, so index -1 lands in slot 0 and index 7 in slot 8. Walking the
    // slots afterwards returns the cues in ascending index order, whatever order they came in.
    std::optional<CuePoint> byIndex[9];  // index -1 … 7
    for (const CuePoint& cue : cues) {
        // This has to run before the slot is computed, as any other index would reach outside the
        // array. A cue without a finite time is dropped quietly, whereas a loop with such a value
        // makes rowValues throw.
        if (cue.index < -1 || cue.index > 7 || !std::isfinite(cue.seconds)) continue;
        byIndex[cue.index + 1] = cue;  // a later cue with the same index wins
    }
    std::vector<CuePoint> out;
    for (auto& cue : byIndex)
        if (cue) out.push_back(std::move(*cue));
    return out;
}

namespace {

// Every folded tag between two unit separators, so a whole tag can be found with LIKE.
std::string tagsIndexOf(const std::vector<std::string>& tags) {
    // No tags give an empty string, not a lone separator. Two tags give separator, first,
    // separator, second, separator, so the first and last tags are enclosed just like those in the
    // middle.
    if (tags.empty()) return {};
    std::string index(1, kUnitSeparator);
    for (const std::string& tag : tags) {
        index += LibraryText::fold(tag);
        index += kUnitSeparator;
    }
    return index;
}

}  // namespace

std::string LibraryStore::tagsIndex(const std::vector<std::string>& tags) { return tagsIndexOf(tags); }

// Out-of-range numbers are corrected, not refused: a rating of 7 becomes 5 and one of -2 becomes
// 0. Saved loops are left alone here, since rowValues checks them. It has to run before rowValues,
// which builds the tag index and the search text from the tags as it finds them.
void LibraryStore::normalise(Track& t) {
    t.rating = std::clamp(t.rating, 0, 5);
    if (t.playCount < 0) t.playCount = 0;
    t.tags = normalisedTags(t.tags);
    t.cues = normalisedCues(t.cues);
    t.format = LibraryText::lowercased(t.format);
}

// ---- Row values -------------------------------------------------------------------------------

namespace {

// The values are bound by position, so the pushes must keep the order of kTrackColumns from path
// to search_text. The three list texts are passed in because store may decide to keep a stored
// text, while the derived columns at the end are computed from the track itself.
std::vector<V> rowValues(const Track& t, const ListTexts& lists) {
    // Throwing here means that neither the insert nor the update statement has run yet when a loop
    // is refused.
    for (const SavedLoop& loop : t.savedLoops) {
        if (!std::isfinite(loop.startSeconds) || !std::isfinite(loop.lengthBeats))
            throw LibraryError::invalidArgument("a saved loop needs a finite start and length");
    }
    // The spaces keep the last word of one field from running into the first word of the next,
    // which would create matches that no field contains.
    const std::string searchText =
        LibraryText::fold(t.title + " " + t.artist + " " + t.album + " " + t.genre + " " +
                          joined(t.tags, " ") + " " + t.comment);
    std::vector<V> v;
    // One place more than there are columns, for the id that store appends for the update's WHERE
    // clause.
    v.reserve(kColumnCount + 1);
    v.push_back(V::text(t.path));
    v.push_back(t.bookmark ? V::blob(*t.bookmark) : V::null());
    v.push_back(V::text(t.title));
    v.push_back(V::text(t.artist));
    v.push_back(V::text(t.album));
    v.push_back(V::text(t.genre));
    v.push_back(V::integer(t.year));
    v.push_back(V::text(t.comment));
    v.push_back(V::real(t.duration));
    v.push_back(V::real(t.sampleRate));
    v.push_back(V::integer(t.channels));
    v.push_back(V::integer(t.bitRate));
    v.push_back(V::text(t.format));
    v.push_back(V::integer(t.fileSize));
    v.push_back(V::date(t.dateAdded));
    v.push_back(V::date(t.dateModified));
    v.push_back(t.lastPlayed ? V::date(*t.lastPlayed) : V::null());
    v.push_back(V::integer(t.playCount));
    v.push_back(V::integer(t.rating));
    v.push_back(V::integer(t.favorite ? 1 : 0));
    v.push_back(V::text(lists.tags));
    v.push_back(optionalReal(t.bpm));
    v.push_back(optionalReal(t.bpmConfidence));
    v.push_back(optionalReal(t.gridFirstBeat));
    v.push_back(t.gridDownbeatIndex ? V::integer(*t.gridDownbeatIndex) : V::null());
    v.push_back(optionalText(t.key));
    v.push_back(optionalText(t.camelot));
    v.push_back(optionalReal(t.keyConfidence));
    v.push_back(optionalReal(t.loudnessLUFS));
    v.push_back(optionalReal(t.peakDBFS));
    v.push_back(optionalReal(t.gainDB));
    v.push_back(V::integer(t.analysisVersion));
    v.push_back(V::integer(t.missing ? 1 : 0));
    v.push_back(V::text(lists.cues));
    v.push_back(V::text(lists.loops));
    v.push_back(V::text(LibraryText::fold(t.title)));
    v.push_back(V::text(LibraryText::fold(t.artist)));
    v.push_back(V::text(LibraryText::fold(t.album)));
    v.push_back(V::text(LibraryText::fold(t.genre)));
    v.push_back(V::text(tagsIndexOf(t.tags)));
    v.push_back(V::text(searchText));
    return v;
}

}  // namespace

// ---- Load and store ---------------------------------------------------------------------------

std::optional<Track> LibraryStore::loadTrack(std::int64_t id, SQLiteDatabase& db) {
    std::optional<Track> found;
    db.forEachRow(loadByIDSQL(), {V::integer(id)}, [&](const SQLiteRow& row) {
        if (!found) found = decodeTrack(row);
    });
    return found;
}

std::optional<std::vector<Track>> LibraryStore::tracks(const TrackQuery& query, const std::function<bool()>& stop) {
    std::vector<Track> found = tracksOf(query, nullptr, &stop);
    // What a stopped read left is incomplete; and the reader no longer wants it anyway.
    if (stop()) return std::nullopt;
    return found;
}

namespace {

// The lock and the hook are local statics made on first use, so neither depends on the order in
// which globals are initialised.
std::mutex& placementHookLock() {
    static std::mutex lock;
    return lock;
}
std::function<void(std::size_t)>& placementHook() {
    static std::function<void(std::size_t)> hook;
    return hook;
}
// Read on every check of every placement: the lock is taken only when a test set a hook.
std::atomic<bool> placementHooked{false};

// The hook is copied under the lock and called after the lock is released. A hook can therefore
// set or clear the hook itself without deadlocking.
void runPlacementHook(std::size_t rows) {
    std::function<void(std::size_t)> hook;
    {
        std::lock_guard guard(placementHookLock());
        hook = placementHook();
    }
    if (hook) hook(rows);
}

// Rows placed between two asks whether the reader still wants them: a few milliseconds' work.
constexpr std::size_t kPlacementStep = 8192;

}  // namespace

// The flag is changed under the same lock as the hook, so two callers cannot leave the flag of one
// beside the hook of the other. An empty function clears both.
void LibraryStore::setRowPlacementHookForTesting(std::function<void(std::size_t rows)> hook) {
    std::lock_guard guard(placementHookLock());
    placementHooked.store(static_cast<bool>(hook));
    placementHook() = std::move(hook);
}

// Returns the tracks in the order of ids, repeats included, and leaves out ids that have no row. A
// stopped load returns an empty vector, which looks the same as finding nothing, so a caller that
// passes a stop function has to ask it again afterwards, as tracks(query, stop) does.
std::vector<Track> LibraryStore::loadTracks(const std::vector<std::int64_t>& ids, SQLiteDatabase& db,
                                            const std::function<bool()>* stop) {
    // Putting a million ids in the table's order and making room for their tracks takes seconds
    // on a busy laptop, before a row is read: a reader that no longer wants them is asked
    // between steps of that as well as while rows are read.
    const bool hooked = placementHooked.load();
    // The hook runs before stop is asked, so a test can change the answer at that very check.
    // Without a stop function the result stays false and the load runs to its end.
    const auto stopped = [&] {
        if (hooked) runPlacementHook(ids.size());
        return stop && (*stop)();
    };
    // Read in the table's own order, each track then put where the list has it: in a listing's
    // order (by title, say) every row is a descent of the table's tree to a page picked at
    // random, and once the table outgrows the page cache each of those is a read of the file.
    std::vector<std::pair<std::int64_t, std::size_t>> byID;  // id, place in `ids`
    byID.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) byID.emplace_back(ids[i], i);
    if (stopped()) return {};
    // Pairs sort by id and then by place, so among equal ids the earliest place comes first. For
    // ids 7, 3, 7 the order becomes (3, 1), (7, 0), (7, 2) and the list below becomes [3,7]. The
    // row of 3 then goes to place 1, the row of 7 to place 0, and a copy of it to place 2.
    std::sort(byID.begin(), byID.end());
    // The ids travel as one JSON array in a single bound parameter, so the statement text is the
    // same for any number of them and SQLite's limit on parameters does not matter.
    std::string list = "[";
    for (std::size_t i = 0; i < byID.size(); ++i) {
        if (i % kPlacementStep == 0 && stopped()) return {};
        // A repeated id is listed once, or the join would return its row again. After the sort,
        // equal ids are neighbours, so comparing with the previous one is enough.
        if (i > 0 && byID[i].first == byID[i - 1].first) continue;
        if (list.size() > 1) list += ',';
        list += std::to_string(byID[i].first);
    }
    list += ']';
    // Sized once: growing a vector of a million tracks moves every track it holds, many times.
    // Its tracks are made a step at a time within that room.
    std::vector<Track> listed;
    listed.reserve(ids.size());
    for (std::size_t made = 0; made < ids.size();) {
        if (stopped()) {
            // A stopped read frees its tracks under the store's lock: a million take from a tenth
            // of a second to a second, which the read replacing it would wait for.
            if (listed.size() >= kFreeAsideRows) freeAside(std::move(listed));
            return {};
        }
        // For 20000 ids the vector grows to 8192, 16384 and then 20000, with the reader asked
        // before each step.
        made = std::min(ids.size(), made + kPlacementStep);
        listed.resize(made);
    }
    // A place whose id has no row still holds a default-made Track, so this record is what tells
    // the two apart later.
    std::vector<bool> found(ids.size(), false);
    // This place in byID only moves forward, across all rows. That works because ordering by j.key
    // returns the rows in the order of the array, which is ascending by id.
    std::size_t next = 0;
    const auto readAll = [&] {
        db.forEachRow(
            "SELECT " + trackSelect() + " FROM json_each(?) j JOIN tracks t ON t.id = j.value ORDER BY j.key",
            {V::text(std::move(list))}, [&](const SQLiteRow& row) {
                // Ids smaller than this row's were asked for but have no track, so they are passed
                // over and their places stay unmarked.
                const std::int64_t id = row.int64(0);
                while (next < byID.size() && byID[next].first < id) ++next;
                if (next == byID.size() || byID[next].first != id) return;
                const std::size_t first = byID[next].second;
                listed[first] = decodeTrack(row);
                found[first] = true;
                // Further entries of the same track (a playlist's, the history's) are copies.
                for (++next; next < byID.size() && byID[next].first == id; ++next) {
                    listed[byID[next].second] = listed[first];
                    found[byID[next].second] = true;
                }
            });
    };
    if (stop) {
        // What a stopped read left is incomplete: nobody wants it packed.
        if (!db.runInterruptible(*stop, readAll)) {
            // A stopped read frees its tracks under the store's lock: a million take from a tenth
            // of a second to a second, which the read replacing it would wait for.
            if (listed.size() >= kFreeAsideRows) freeAside(std::move(listed));
            return {};
        }
    } else {
        readAll();
    }
    // The gaps are closed only if some id had no row. With ids 4, 9, 6 and no track 9, places 0
    // and 2 are marked, track 6 moves to place 1 and the size drops to 2. The order of the tracks
    // stays as it was.
    if (std::find(found.begin(), found.end(), false) != found.end()) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < listed.size(); ++i)
            if (found[i]) {
                // Until the first gap both positions are equal, and the test avoids moving a track
                // onto itself.
                if (kept != i) listed[kept] = std::move(listed[i]);
                ++kept;
            }
        listed.resize(kept);
    }
    return listed;
}

Track LibraryStore::requireTrack(std::int64_t id, SQLiteDatabase& db) {
    auto track = loadTrack(id, db);
    if (!track) throw LibraryError::notFound("track " + std::to_string(id));
    return std::move(*track);
}

// Every column is rewritten, so the track passed in has to be complete: a field left at its
// default replaces what was stored. The stored list texts are read first, to decide which of them
// to keep. Callers run this inside a write, so that the texts read and the update belong together.
void LibraryStore::store(const Track& track, SQLiteDatabase& db, ReplacedList replaced) {
    std::optional<std::string> storedTags, storedCues, storedLoops;
    db.forEachRow("SELECT tags, cues, loops FROM tracks WHERE id = ?", {V::integer(track.id)},
                  [&](const SQLiteRow& row) {
                      storedTags = row.string(0);
                      storedCues = row.string(1);
                      storedLoops = row.string(2);
                  });
    // Any row found sets storedTags, so its absence means that no track has this id.
    if (!storedTags) throw LibraryError::notFound("track " + std::to_string(track.id));
    const ListTexts lists{
        keptOrEncoded(track.tags, storedTags, replaced == ReplacedList::tags),
        keptOrEncoded(track.cues, storedCues, replaced == ReplacedList::cues),
        keptOrEncoded(track.savedLoops, storedLoops, replaced == ReplacedList::loops)};
    std::vector<V> values = rowValues(track, lists);
    values.push_back(V::integer(track.id));
    std::int64_t updated = 0;
    runWritingSearchIndex(db, [&] { updated = db.run(updateTrackSQL(), values); });
    if (updated != 1) throw LibraryError::notFound("track " + std::to_string(track.id));
}

Track LibraryStore::normalisedForUpsert(const Track& incoming) {
    Track fresh = incoming;
    // These marks describe the texts of a stored row. An insert encodes all three lists anew and
    // returns this same track, so marks brought in from elsewhere would be wrong there.
    fresh.unreadableLists.clear();
    normalise(fresh);
    return fresh;
}

// The path decides which row is meant; the incoming id is not looked at. A new path is inserted as
// it is. For a known path the facts about the file and its text fields are taken over, while
// rating, favorite, play count, tags, cues, loops and the date added stay as stored. The track is
// expected to have been through normalisedForUpsert already.
Track LibraryStore::upsert(Track fresh, SQLiteDatabase& db) {
    if (fresh.path.empty()) throw LibraryError::invalidArgument("a track needs a file path");
    std::optional<std::int64_t> existingID;
    db.forEachRow("SELECT id FROM tracks WHERE path = ?", {V::text(fresh.path)},
                  [&](const SQLiteRow& row) {
                      if (!existingID) existingID = row.int64(0);
                  });
    if (!existingID) {
        const ListTexts lists{encodeJSON(fresh.tags), encodeJSON(fresh.cues),
                              encodeJSON(fresh.savedLoops)};
        runWritingSearchIndex(db, [&] { db.run(insertTrackSQL(), rowValues(fresh, lists)); });
        fresh.id = db.lastInsertRowID();
        return fresh;
    }
    Track merged = requireTrack(*existingID, db);
    // Only a bookmark that is present replaces the stored one. The text fields below have no such
    // test, so an empty title does replace a stored title.
    if (fresh.bookmark) merged.bookmark = fresh.bookmark;
    merged.title = fresh.title;
    merged.artist = fresh.artist;
    merged.album = fresh.album;
    merged.genre = fresh.genre;
    merged.year = fresh.year;
    merged.comment = fresh.comment;
    merged.duration = fresh.duration;
    merged.sampleRate = fresh.sampleRate;
    merged.channels = fresh.channels;
    merged.bitRate = fresh.bitRate;
    merged.format = fresh.format;
    merged.fileSize = fresh.fileSize;
    merged.dateModified = fresh.dateModified;
    // Cleared for a known path whatever the incoming track says.
    merged.missing = false;
    // With a stored analysis version of 1, an incoming bpm is ignored. With version 0 it is taken
    // if present, and an absent one leaves the stored value.
    if (merged.analysisVersion == 0) {
        // Tag values fill in for a track that was never analysed.
        if (fresh.bpm) merged.bpm = fresh.bpm;
        if (fresh.key) merged.key = fresh.key;
        if (fresh.camelot) merged.camelot = fresh.camelot;
    }
    store(merged, db);
    return merged;
}

// The change sees the whole stored track and may set values freely, because normalise runs after
// it and before the store. The returned track therefore shows the corrected values, not the ones
// the caller passed. It has to be called within a write, as the setters below do.
Track LibraryStore::mutate(std::int64_t id, SQLiteDatabase& db,
                           const std::function<void(Track&)>& change, ReplacedList replaced) {
    Track track = requireTrack(id, db);
    change(track);
    normalise(track);
    store(track, db, replaced);
    // The list replaced on purpose now has a newly encoded text in the row, so its mark no longer
    // applies. Marks of the other lists stay.
    switch (replaced) {
    case ReplacedList::tags:
        std::erase(track.unreadableLists, "tags");
        break;
    case ReplacedList::cues:
        std::erase(track.unreadableLists, "cues");
        break;
    case ReplacedList::loops:
        std::erase(track.unreadableLists, "loops");
        break;
    case ReplacedList::none:
        break;
    }
    return track;
}

// ---- Public operations ------------------------------------------------------------------------

Track LibraryStore::upsertTrack(const Track& track,
                                const std::optional<std::vector<std::uint8_t>>& artwork) {
    // Normalised before the write lock: readers of the library wait only for the rows.
    Track fresh = normalisedForUpsert(track);
    return write([&](SQLiteDatabase& db) {
        Track stored = upsert(fresh, db);  // a copy: the body runs again when the write is retried
        // Three cases: absent artwork leaves the stored image alone, empty artwork deletes it, and
        // anything else replaces it.
        if (artwork) {
            if (artwork->empty()) {
                db.run("DELETE FROM track_artwork WHERE track_id = ?", {V::integer(stored.id)});
            } else {
                db.run("INSERT INTO track_artwork (track_id, data) VALUES (?, ?) ON "
                       "CONFLICT(track_id) DO UPDATE SET data = excluded.data",
                       {V::integer(stored.id), V::blob(*artwork)});
            }
        }
        return stored;
    });
}

// All tracks go through one write, and the results are in the order of the input. If two entries
// share a path, the second is merged into the row the first one made or updated, and both still
// get a result.
std::vector<Track> LibraryStore::upsertTracks(const std::vector<Track>& tracks) {
    std::vector<Track> fresh;
    fresh.reserve(tracks.size());
    for (const Track& track : tracks) fresh.push_back(normalisedForUpsert(track));
    return write([&](SQLiteDatabase& db) {
        std::vector<Track> out;
        out.reserve(fresh.size());
        for (const Track& track : fresh) out.push_back(upsert(track, db));  // copies, as above
        return out;
    });
}

// The row is found by the track's id, so the path itself can be changed here. The result is read
// back instead of returning the copy, because store may have kept an unreadable list text that the
// copy knows nothing about.
Track LibraryStore::updateTrack(const Track& track) {
    Track copy = track;
    normalise(copy);
    return write([&](SQLiteDatabase& db) {
        try {
            store(copy, db);
        } catch (const LibraryError& error) {
            // Only a second track on the same path is a conflict; other constraint failures
            // keep their own SQLite text.
            if (error.kind() == LibraryError::Kind::sqlite && error.code() == 2067 /* UNIQUE */)
                throw LibraryError::conflict("another track already uses " + copy.path);
            throw;
        }
        // What the next read of this track will show.
        return requireTrack(copy.id, db);
    });
}

std::optional<Track> LibraryStore::track(std::int64_t id) {
    return read([&](SQLiteDatabase& db) { return loadTrack(id, db); });
}

std::optional<Track> LibraryStore::trackByPath(const std::string& path) {
    return read([&](SQLiteDatabase& db) {
        std::optional<Track> found;
        db.forEachRow(loadByPathSQL(), {V::text(path)}, [&](const SQLiteRow& row) {
            if (!found) found = decodeTrack(row);
        });
        return found;
    });
}

// Looks up one id at a time within a single read, so the order and any repeats are kept and
// unknown ids are left out.
std::vector<Track> LibraryStore::tracks(const std::vector<std::int64_t>& ids) {
    return read([&](SQLiteDatabase& db) {
        std::vector<Track> out;
        out.reserve(ids.size());
        for (const std::int64_t id : ids)
            if (auto t = loadTrack(id, db)) out.push_back(std::move(*t));
        return out;
    });
}

// A value out of range is not an error: 9 is stored and returned as 5. An unknown id throws not
// found, as it does in the other setters that go through mutate.
Track LibraryStore::setRating(std::int64_t trackID, int rating) {
    return write([&](SQLiteDatabase& db) {
        return mutate(trackID, db, [&](Track& t) { t.rating = rating; });
    });
}

Track LibraryStore::setFavorite(std::int64_t trackID, bool favorite) {
    return write([&](SQLiteDatabase& db) {
        return mutate(trackID, db, [&](Track& t) { t.favorite = favorite; });
    });
}

// Naming the list as replaced matters when the new one is empty. Without it, clearing tags whose
// stored text cannot be decoded would keep that text.
Track LibraryStore::setTags(std::int64_t trackID, const std::vector<std::string>& tags) {
    return write([&](SQLiteDatabase& db) {
        return mutate(trackID, db, [&](Track& t) { t.tags = tags; }, ReplacedList::tags);
    });
}

// The returned cues can be fewer than those given and in another order, since normalise keeps one
// for each index and sorts by index.
Track LibraryStore::setCues(std::int64_t trackID, const std::vector<CuePoint>& cues) {
    return write([&](SQLiteDatabase& db) {
        return mutate(trackID, db, [&](Track& t) { t.cues = cues; }, ReplacedList::cues);
    });
}

// Loops are checked, not corrected: one with a start or length that is not finite makes the store
// throw before the row is updated.
Track LibraryStore::setSavedLoops(std::int64_t trackID, const std::vector<SavedLoop>& loops) {
    return write([&](SQLiteDatabase& db) {
        return mutate(trackID, db, [&](Track& t) { t.savedLoops = loops; }, ReplacedList::loops);
    });
}

// An absent argument clears its column instead of leaving the old value, so a caller changing one
// of the three has to pass the other two as well.
Track LibraryStore::setBeatGrid(std::int64_t trackID, std::optional<double> bpm,
                                std::optional<double> firstBeat, std::optional<int> downbeatIndex) {
    return write([&](SQLiteDatabase& db) {
        return mutate(trackID, db, [&](Track& t) {
            t.bpm = bpm;
            t.gridFirstBeat = firstBeat;
            t.gridDownbeatIndex = downbeatIndex;
        });
    });
}

// Values the analysis lacks clear the stored ones. A version above 0 is also what keeps a later
// upsert from putting tag values over bpm, key and camelot.
Track LibraryStore::setAnalysis(std::int64_t trackID, const TrackAnalysis& a) {
    return write([&](SQLiteDatabase& db) {
        Track stored = mutate(trackID, db, [&](Track& t) {
            t.bpm = a.bpm;
            t.bpmConfidence = a.bpmConfidence;
            t.gridFirstBeat = a.gridFirstBeat;
            t.gridDownbeatIndex = a.gridDownbeatIndex;
            t.key = a.key;
            t.camelot = a.camelot;
            t.keyConfidence = a.keyConfidence;
            t.loudnessLUFS = a.loudnessLUFS;
            t.peakDBFS = a.peakDBFS;
            t.gainDB = a.gainDB;
            // A negative version is stored as 0, which upsert takes to mean never analysed.
            t.analysisVersion = std::max(a.analysisVersion, 0);
        });
        // Absent data leaves an earlier blob in place; removing one is left to setAnalysisBlob. An
        // unknown track has already made mutate throw by this point.
        if (a.data) {
            db.run("INSERT INTO track_analysis (track_id, data) VALUES (?, ?) ON CONFLICT(track_id) "
                   "DO UPDATE SET data = excluded.data",
                   {V::integer(trackID), V::blob(*a.data)});
        }
        return stored;
    });
}

namespace {

// No row gives nullopt, while a row whose data is NULL gives an empty vector, so a caller can tell
// the two cases apart.
std::optional<std::vector<std::uint8_t>> blobOf(SQLiteDatabase& db, const std::string& sql,
                                                std::int64_t trackID) {
    std::optional<std::vector<std::uint8_t>> found;
    db.forEachRow(sql, {V::integer(trackID)}, [&](const SQLiteRow& row) {
        if (!found) found = row.optionalData(0).value_or(std::vector<std::uint8_t>{});
    });
    return found;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> LibraryStore::analysisBlob(std::int64_t trackID) {
    return read([&](SQLiteDatabase& db) {
        return blobOf(db, "SELECT data FROM track_analysis WHERE track_id = ?", trackID);
    });
}

void LibraryStore::setAnalysisBlob(const std::optional<std::vector<std::uint8_t>>& data,
                                   std::int64_t trackID) {
    write([&](SQLiteDatabase& db) {
        // Called only for its not-found error. Without it, deleting the blob of an unknown track
        // would pass as a success.
        requireTrack(trackID, db);
        if (data) {
            db.run("INSERT INTO track_analysis (track_id, data) VALUES (?, ?) ON CONFLICT(track_id) "
                   "DO UPDATE SET data = excluded.data",
                   {V::integer(trackID), V::blob(*data)});
        } else {
            db.run("DELETE FROM track_analysis WHERE track_id = ?", {V::integer(trackID)});
        }
    });
}

std::optional<std::vector<std::uint8_t>> LibraryStore::artwork(std::int64_t trackID) {
    return read([&](SQLiteDatabase& db) {
        return blobOf(db, "SELECT data FROM track_artwork WHERE track_id = ?", trackID);
    });
}

void LibraryStore::setArtwork(const std::optional<std::vector<std::uint8_t>>& data,
                              std::int64_t trackID) {
    write([&](SQLiteDatabase& db) {
        requireTrack(trackID, db);
        // Empty data deletes the row just as absent data does. This differs from setAnalysisBlob,
        // which stores an empty blob.
        if (!data || data->empty()) {
            db.run("DELETE FROM track_artwork WHERE track_id = ?", {V::integer(trackID)});
        } else {
            db.run("INSERT INTO track_artwork (track_id, data) VALUES (?, ?) ON CONFLICT(track_id) "
                   "DO UPDATE SET data = excluded.data",
                   {V::integer(trackID), V::blob(*data)});
        }
    });
}

// The result counts rows actually deleted, so unknown and repeated ids add nothing: ids 4, 4, 9
// with only track 4 present give 1.
std::int64_t LibraryStore::removeTracks(const std::vector<std::int64_t>& ids) {
    return write([&](SQLiteDatabase& db) {
        std::int64_t removed = 0;
        for (const std::int64_t id : ids)
            removed += db.run("DELETE FROM tracks WHERE id = ?", {V::integer(id)});
        return removed;
    });
}

// Updates the one column directly instead of going through mutate, so the lists and derived
// columns are not rewritten. Ids without a row are passed over silently.
void LibraryStore::markMissing(const std::vector<std::int64_t>& trackIDs, bool missing) {
    write([&](SQLiteDatabase& db) {
        for (const std::int64_t id : trackIDs)
            db.run("UPDATE tracks SET missing = ? WHERE id = ?",
                   {V::integer(missing ? 1 : 0), V::integer(id)});
    });
}

// Points an existing track at another file. The stored row is loaded and only the fields that
// describe the file are replaced, so rating, tags, cues and analysis values carry over.
Track LibraryStore::relocate(std::int64_t trackID, const fs::path& to) {
    // File checks first, outside the lock.
    fs::path standardised = fs::absolute(to).lexically_normal();
    // A path ending in a separator has no filename, and its parent is the same path without that
    // separator: /music/a.flac/ becomes /music/a.flac.
    if (!standardised.has_filename() && standardised.has_parent_path())
        standardised = standardised.parent_path();
    const std::string path = standardised.string();
    std::error_code ec;
    // With the error code passed, a path that cannot be examined counts as absent and gives this
    // error instead of a filesystem exception.
    if (!fs::exists(standardised, ec)) throw LibraryError::io("no file at " + path);
    const auto bookmark = FileBookmark::make(standardised);
    std::optional<std::int64_t> size;
    std::optional<LibraryDate> modified;
    // Without a bookmark both values stay absent, and the track keeps its stored bookmark, size
    // and modification date.
    if (bookmark) {
        size = bookmark->size;
        // Nanoseconds are turned into seconds first, so 1500000000 becomes 1.5, and the offset
        // then moves the result to the reference point of LibraryDate.
        modified = LibraryDate{static_cast<double>(bookmark->modifiedNanoseconds) / 1e9 -
                               LibraryDate::unixSecondsAtReference};
    }
    // The extension comes with its dot, which substr removes: Song.FLAC gives flac. A file without
    // an extension gives an empty string, and the stored format is then kept.
    const std::string extension = LibraryText::lowercased(
        standardised.has_extension() ? standardised.extension().string().substr(1) : "");
    return write([&](SQLiteDatabase& db) {
        // Asking first reports a clash as a conflict, before SQLite's own constraint would. The
        // track's own row is left out of the count, so relocating a track to the path it already
        // has is allowed.
        if (db.scalarInt("SELECT COUNT(*) FROM tracks WHERE path = ? AND id <> ?",
                         {V::text(path), V::integer(trackID)}) > 0)
            throw LibraryError::conflict("another track already uses " + path);
        Track track = requireTrack(trackID, db);
        track.path = path;
        if (bookmark) track.bookmark = bookmark->serialised();
        track.missing = false;
        if (size) track.fileSize = *size;
        if (modified) track.dateModified = *modified;
        if (!extension.empty()) track.format = extension;
        store(track, db);
        return track;
    });
}

}  // namespace kova
