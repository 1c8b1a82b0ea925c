#include "library/LibraryStore.h"

namespace kova {

namespace {

// Version 1: tracks with their side tables, crates, playlists, smart crates, play history and
// settings.
constexpr const char* kVersion1 = R"SQL(
CREATE TABLE tracks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    path TEXT NOT NULL UNIQUE,
    bookmark BLOB,
    title TEXT NOT NULL DEFAULT '',
    artist TEXT NOT NULL DEFAULT '',
    album TEXT NOT NULL DEFAULT '',
    genre TEXT NOT NULL DEFAULT '',
    year INTEGER NOT NULL DEFAULT 0,
    comment TEXT NOT NULL DEFAULT '',
    duration REAL NOT NULL DEFAULT 0,
    sample_rate REAL NOT NULL DEFAULT 0,
    channels INTEGER NOT NULL DEFAULT 0,
    bit_rate INTEGER NOT NULL DEFAULT 0,
    format TEXT NOT NULL DEFAULT '',
    file_size INTEGER NOT NULL DEFAULT 0,
    date_added REAL NOT NULL,
    date_modified REAL NOT NULL,
    last_played REAL,
    play_count INTEGER NOT NULL DEFAULT 0,
    rating INTEGER NOT NULL DEFAULT 0,
    favorite INTEGER NOT NULL DEFAULT 0,
    tags TEXT NOT NULL DEFAULT '[]',
    bpm REAL,
    bpm_confidence REAL,
    grid_first_beat REAL,
    grid_downbeat_index INTEGER,
    key TEXT,
    camelot TEXT,
    key_confidence REAL,
    loudness_lufs REAL,
    peak_dbfs REAL,
    gain_db REAL,
    analysis_version INTEGER NOT NULL DEFAULT 0,
    missing INTEGER NOT NULL DEFAULT 0,
    cues TEXT NOT NULL DEFAULT '[]',
    loops TEXT NOT NULL DEFAULT '[]',
    title_f TEXT NOT NULL DEFAULT '',
    artist_f TEXT NOT NULL DEFAULT '',
    album_f TEXT NOT NULL DEFAULT '',
    genre_f TEXT NOT NULL DEFAULT '',
    tags_index TEXT NOT NULL DEFAULT '',
    search_text TEXT NOT NULL DEFAULT ''
);
CREATE INDEX tracks_title ON tracks(title_f);
CREATE INDEX tracks_artist ON tracks(artist_f);
CREATE INDEX tracks_bpm ON tracks(bpm);
CREATE INDEX tracks_date_added ON tracks(date_added);
CREATE TABLE track_analysis (
    track_id INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,
    data BLOB NOT NULL
);
CREATE TABLE track_artwork (
    track_id INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,
    data BLOB NOT NULL
);
CREATE TABLE crates (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    sort_index INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE crate_tracks (
    crate_id INTEGER NOT NULL REFERENCES crates(id) ON DELETE CASCADE,
    track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    PRIMARY KEY (crate_id, track_id)
) WITHOUT ROWID;
CREATE INDEX crate_tracks_track ON crate_tracks(track_id);
CREATE TABLE playlists (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    sort_index INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE playlist_tracks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    playlist_id INTEGER NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
    track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    position INTEGER NOT NULL
);
CREATE INDEX playlist_tracks_order ON playlist_tracks(playlist_id, position);
CREATE INDEX playlist_tracks_track ON playlist_tracks(track_id);
CREATE TABLE smart_crates (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    sort_index INTEGER NOT NULL DEFAULT 0,
    match TEXT NOT NULL DEFAULT 'all',
    rules TEXT NOT NULL DEFAULT '[]'
);
CREATE TABLE sessions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL DEFAULT '',
    started_at REAL NOT NULL,
    ended_at REAL
);
CREATE TABLE history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    played_at REAL NOT NULL,
    deck TEXT NOT NULL DEFAULT '',
    session_id INTEGER REFERENCES sessions(id) ON DELETE CASCADE
);
CREATE INDEX history_played ON history(played_at);
CREATE INDEX history_session ON history(session_id, played_at);
CREATE INDEX history_track ON history(track_id);
CREATE TABLE settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
) WITHOUT ROWID;
)SQL";

// Version 2: script records with their versions, and documents.
constexpr const char* kVersion2 = R"SQL(
CREATE TABLE scripts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    source TEXT NOT NULL DEFAULT '',
    tags TEXT NOT NULL DEFAULT '[]',
    favorite INTEGER NOT NULL DEFAULT 0,
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL,
    origin TEXT NOT NULL DEFAULT 'user',
    search_text TEXT NOT NULL DEFAULT ''
);
CREATE UNIQUE INDEX scripts_name ON scripts(name COLLATE NOCASE);
CREATE TABLE script_versions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    script_id INTEGER NOT NULL REFERENCES scripts(id) ON DELETE CASCADE,
    version INTEGER NOT NULL,
    source TEXT NOT NULL,
    created_at REAL NOT NULL,
    UNIQUE (script_id, version)
);
CREATE TABLE documents (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    kind TEXT NOT NULL,
    name TEXT NOT NULL,
    json TEXT NOT NULL,
    updated_at REAL NOT NULL,
    UNIQUE (kind, name)
);
)SQL";

// Version 3: one index per track order, so a sorted page walks an index and stops once the page
// is full instead of sorting the whole library. Each index lists exactly the terms of its ORDER
// BY text (expressions included) up to the id; an order whose terms all run one way is served
// by one index in both directions, the others (NULLs or ties always ascending) by one index per
// direction, each declared so that a walk one way or the other yields its order. After the
// id each carries the flag columns the scopes filter on, so a favourites, missing or unanalysed
// page is found in the index alone however few tracks the scope holds. The search index holds
// just what a search of the whole library or of a flag reads, so a search that matches few
// tracks scans it instead of the much wider table.
constexpr const char* kVersion3 = R"SQL(
DROP INDEX tracks_title;
CREATE INDEX tracks_title ON tracks(title_f, artist_f, id, favorite, missing, analysis_version);
DROP INDEX tracks_artist;
CREATE INDEX tracks_artist ON tracks(artist_f, album_f, title_f, id, favorite, missing,
    analysis_version);
CREATE INDEX tracks_album_order ON tracks(album_f, title_f, id, favorite, missing,
    analysis_version);
CREATE INDEX tracks_genre_order ON tracks(genre_f, artist_f, title_f, id, favorite, missing,
    analysis_version);
CREATE INDEX tracks_bpm_order ON tracks(bpm IS NULL, bpm, id, favorite, missing,
    analysis_version);
CREATE INDEX tracks_bpm_order_desc ON tracks(bpm IS NULL DESC, bpm, id, favorite, missing,
    analysis_version);
CREATE INDEX tracks_key_order ON tracks(
    (camelot IS NULL OR camelot = '') AND (key IS NULL OR key = ''),
    (camelot IS NULL OR camelot = ''), CAST(camelot AS INTEGER), UPPER(camelot), key, id,
    camelot, favorite, missing, analysis_version);
CREATE INDEX tracks_key_order_desc ON tracks(
    (camelot IS NULL OR camelot = '') AND (key IS NULL OR key = '') DESC,
    (camelot IS NULL OR camelot = '') DESC, CAST(camelot AS INTEGER), UPPER(camelot), key, id,
    camelot, favorite, missing, analysis_version);
CREATE INDEX tracks_duration_order ON tracks(duration, id, favorite, missing, analysis_version);
DROP INDEX tracks_date_added;
CREATE INDEX tracks_date_added ON tracks(date_added, id, favorite, missing, analysis_version);
CREATE INDEX tracks_rating_order ON tracks(rating, title_f, id, favorite, missing,
    analysis_version);
CREATE INDEX tracks_rating_order_desc ON tracks(rating DESC, title_f, id, favorite, missing,
    analysis_version);
CREATE INDEX tracks_last_played_order ON tracks(last_played IS NULL, last_played, id, favorite,
    missing, analysis_version);
CREATE INDEX tracks_last_played_order_desc ON tracks(last_played IS NULL DESC, last_played, id,
    favorite, missing, analysis_version);
CREATE INDEX tracks_play_count_order ON tracks(play_count, title_f, id, favorite, missing,
    analysis_version);
CREATE INDEX tracks_play_count_order_desc ON tracks(play_count DESC, title_f, id, favorite,
    missing, analysis_version);
CREATE INDEX tracks_search ON tracks(search_text, favorite, missing, analysis_version);
)SQL";

// Version 4: a covering index of every column a smart crate's rules, a search or a sort key
// reads, so a smart crate's pass over the whole library reads this index alone instead of the
// tracks table, whose rows also carry paths, bookmarks, cues and loops. It leads with the BPM,
// the commonest rule, so that a BPM range is found as a range of it; that makes the index of
// the BPM alone redundant.
constexpr const char* kVersion4 = R"SQL(
DROP INDEX IF EXISTS tracks_bpm;
CREATE INDEX tracks_scan ON tracks(bpm, search_text, rating, favorite, year, duration, date_added,
    play_count, last_played, analysis_version, genre_f, title_f, artist_f, album_f, tags_index,
    key, camelot, format);
)SQL";

// Version 5: a trigram index of the search text, which finds the tracks holding a search term of
// three or more characters without reading every track's text. It stores no copy of the text and
// no positions, only which tracks hold each run of three characters, so it is a fraction of the
// size of the text; a search still confirms every term on the tracks it names. The triggers keep
// it in step with every write of a track's search text. The migration fills it from the rows a
// file already holds (fillSearchIndex), in the same transaction.
//
// Under the tempo and key orders the tracks not yet analysed, having neither, sit together at
// the end, so a walk of those orders' indexes for the unanalysed scope passed every analysed
// track first. Partial copies of those indexes that hold the unanalysed tracks alone give that
// scope its pages at once, whatever its share of the library. Each also lists the flag it is
// limited to, so that a walk reads it alone.
constexpr const char* kVersion5 = R"SQL(
CREATE INDEX tracks_unanalysed_bpm_order ON tracks(bpm IS NULL, bpm, id, analysis_version)
    WHERE analysis_version = 0;
CREATE INDEX tracks_unanalysed_bpm_order_desc ON tracks(bpm IS NULL DESC, bpm, id, analysis_version)
    WHERE analysis_version = 0;
CREATE INDEX tracks_unanalysed_key_order ON tracks(
    (camelot IS NULL OR camelot = '') AND (key IS NULL OR key = ''),
    (camelot IS NULL OR camelot = ''), CAST(camelot AS INTEGER), UPPER(camelot), key, id, camelot,
    analysis_version) WHERE analysis_version = 0;
CREATE INDEX tracks_unanalysed_key_order_desc ON tracks(
    (camelot IS NULL OR camelot = '') AND (key IS NULL OR key = '') DESC,
    (camelot IS NULL OR camelot = '') DESC, CAST(camelot AS INTEGER), UPPER(camelot), key, id, camelot,
    analysis_version) WHERE analysis_version = 0;
CREATE VIRTUAL TABLE tracks_fts USING fts5(search_text, content = 'tracks', content_rowid = 'id',
    tokenize = 'trigram case_sensitive 1', detail = 'none');
CREATE TRIGGER tracks_fts_insert AFTER INSERT ON tracks BEGIN
    INSERT INTO tracks_fts (rowid, search_text) VALUES (new.id, new.search_text);
END;
CREATE TRIGGER tracks_fts_delete AFTER DELETE ON tracks BEGIN
    INSERT INTO tracks_fts (tracks_fts, rowid, search_text) VALUES ('delete', old.id, old.search_text);
END;
CREATE TRIGGER tracks_fts_update AFTER UPDATE OF id, search_text ON tracks
WHEN old.id IS NOT new.id OR old.search_text IS NOT new.search_text BEGIN
    INSERT INTO tracks_fts (tracks_fts, rowid, search_text) VALUES ('delete', old.id, old.search_text);
    INSERT INTO tracks_fts (rowid, search_text) VALUES (new.id, new.search_text);
END;
)SQL";

// Version 6: the search index is fed each track's search text followed by two spaces, so that
// every character of the text starts a run of three, and its tokenizer (prefix_trigram, which
// the store registers on every connection) takes a query's prefix of one or two characters as a
// token: a term of any length up to three characters is then answered by the index exactly, by
// its prefix entries for one and two characters ("e"* ), and a search such as 'zurich 4' names
// no track it does not match. Its content is the view of the text it indexes, so FTS5's own
// check compares it with what it should hold; it keeps no column sizes (nothing ranks).
//
// The favourite and the missing tracks, each a small share of a library, get an index of their
// ids alone, so such a scope under a search is read first, its few tracks checked, rather than
// found by walking an order's index through the whole library.
constexpr const char* kVersion6 = R"SQL(
DROP TRIGGER tracks_fts_insert;
DROP TRIGGER tracks_fts_delete;
DROP TRIGGER tracks_fts_update;
DROP TABLE tracks_fts;
CREATE VIEW tracks_search_source AS SELECT id, search_text || '  ' AS search_text FROM tracks;
CREATE VIRTUAL TABLE tracks_fts USING fts5(search_text, content = 'tracks_search_source',
    content_rowid = 'id', tokenize = 'prefix_trigram case_sensitive 1', detail = 'none',
    prefix = '1 2', columnsize = 0);
CREATE TRIGGER tracks_fts_insert AFTER INSERT ON tracks BEGIN
    INSERT INTO tracks_fts (rowid, search_text) VALUES (new.id, new.search_text || '  ');
END;
CREATE TRIGGER tracks_fts_delete AFTER DELETE ON tracks BEGIN
    INSERT INTO tracks_fts (tracks_fts, rowid, search_text) VALUES ('delete', old.id, old.search_text || '  ');
END;
CREATE TRIGGER tracks_fts_update AFTER UPDATE OF id, search_text ON tracks
WHEN old.id IS NOT new.id OR old.search_text IS NOT new.search_text BEGIN
    INSERT INTO tracks_fts (tracks_fts, rowid, search_text) VALUES ('delete', old.id, old.search_text || '  ');
    INSERT INTO tracks_fts (rowid, search_text) VALUES (new.id, new.search_text || '  ');
END;
CREATE INDEX tracks_favorite_ids ON tracks(id) WHERE favorite = 1;
CREATE INDEX tracks_missing_ids ON tracks(id) WHERE missing = 1;
)SQL";

// Version 7: the columns of the scan index again, led by the date added, so that a smart crate
// limited to the tracks added within some days ("added in the last year") reads that range of
// it alone, its rules, search and order included, instead of the scan index from end to end or
// each such track's row.
//
// The favourite, unanalysed and missing tracks each get a copy of the search index that holds
// them alone (with the flag, so that it answers by itself), so a search of such a scope passes
// over that scope's texts rather than every track's: a twenty-fifth, a fifth and a two-hundredth
// of the library's in a typical one.
constexpr const char* kVersion7 = R"SQL(
CREATE INDEX tracks_scan_by_date ON tracks(date_added, bpm, search_text, rating, favorite, year,
    duration, play_count, last_played, analysis_version, genre_f, title_f, artist_f, album_f,
    tags_index, key, camelot, format);
CREATE INDEX tracks_favorite_search ON tracks(search_text, favorite) WHERE favorite = 1;
CREATE INDEX tracks_unanalysed_search ON tracks(search_text, analysis_version) WHERE analysis_version = 0;
CREATE INDEX tracks_missing_search ON tracks(search_text, missing) WHERE missing = 1;
)SQL";

// Version 8: the search index keeps where in each text every run of three characters stands
// (detail 'full' instead of 'none'), so a term of any length is asked for as a phrase, its runs
// one after another, and the index names exactly the tracks whose text holds it: a count of any
// search over the whole library, and the tracks a search matches, come from the index alone,
// without reading each candidate's text to rule out those that hold the runs apart. The prefix
// entries for terms of one and two characters stay: without them a two-character term merges
// every run that starts with it, which at a million tracks costs as much as a pass over the
// texts. Positions make the index about three times its previous size (some 15 % of the file).
// The migration fills it from the rows a file already holds (fillSearchIndex), in the same
// transaction.
constexpr const char* kVersion8 = R"SQL(
DROP TRIGGER tracks_fts_insert;
DROP TRIGGER tracks_fts_delete;
DROP TRIGGER tracks_fts_update;
DROP TABLE tracks_fts;
CREATE VIRTUAL TABLE tracks_fts USING fts5(search_text, content = 'tracks_search_source',
    content_rowid = 'id', tokenize = 'prefix_trigram case_sensitive 1', detail = 'full',
    prefix = '1 2', columnsize = 0);
CREATE TRIGGER tracks_fts_insert AFTER INSERT ON tracks BEGIN
    INSERT INTO tracks_fts (rowid, search_text) VALUES (new.id, new.search_text || '  ');
END;
CREATE TRIGGER tracks_fts_delete AFTER DELETE ON tracks BEGIN
    INSERT INTO tracks_fts (tracks_fts, rowid, search_text) VALUES ('delete', old.id, old.search_text || '  ');
END;
CREATE TRIGGER tracks_fts_update AFTER UPDATE OF id, search_text ON tracks
WHEN old.id IS NOT new.id OR old.search_text IS NOT new.search_text BEGIN
    INSERT INTO tracks_fts (tracks_fts, rowid, search_text) VALUES ('delete', old.id, old.search_text || '  ');
    INSERT INTO tracks_fts (rowid, search_text) VALUES (new.id, new.search_text || '  ');
END;
)SQL";

// Version 9: the tempo and the search text alone, for a search of the whole library in tempo
// order. Walking the scan index for it, which holds the same two leading columns, passes over
// each track's sixteen other columns as well; at a million tracks a term whose tracks gather at
// one tempo ("deep house" going up) is found some 200,000 tracks in, which this index walks in
// half the time.
constexpr const char* kVersion9 = R"SQL(
CREATE INDEX tracks_tempo_search ON tracks(bpm, search_text);
)SQL";

// Version 10: the ids of the tracks played at least once. The history in play-count order going
// up walks the play counts' index, whose first stretch is every track never played (most of a
// library) though the history's tracks almost all have plays: looked up here, the few history
// tracks without one are read on their own and the walk starts past that stretch.
//
// Copies of the scan index and of its copy led by the date added without the search text and the
// tags, the widest columns (three fifths of an entry), for a smart crate held to a range of
// tempos or dates: its page passes over that range of one of these whenever its rules, order and
// search read none of those two, reading half the pages (a 190,000-track range at a million
// tracks in some 15 ms instead of 40). A range under a search most tracks match is passed over
// in order here by the rules alone, and the search tested on the few rows at its head.
//
// A script's versions by number with their dates: the dates stand after each version's text in
// the table, so listing a thousand saves of a long script read every version's text (a quarter of
// a gigabyte) to reach them; listed from this index, no text is read.
constexpr const char* kVersion10 = R"SQL(
CREATE INDEX tracks_played_ids ON tracks(id) WHERE play_count > 0;
CREATE INDEX tracks_scan_rules ON tracks(bpm, rating, favorite, year, duration, date_added, play_count,
    last_played, analysis_version, genre_f, title_f, artist_f, album_f, key, camelot, format);
CREATE INDEX tracks_scan_rules_by_date ON tracks(date_added, bpm, rating, favorite, year, duration,
    play_count, last_played, analysis_version, genre_f, title_f, artist_f, album_f, key, camelot, format);
CREATE INDEX script_versions_headers ON script_versions(script_id, version, created_at);
)SQL";

// Version 11: the title order with the flags and the search text, for a search in that order, the
// library's own. Walking the title's index for it read each track's row for its text: a common
// term's first page ("dee", in a fifth of the library) passed some 5,000 tracks at a million, a
// row read from the file each, 45-110 ms; this index holds what that walk tests, so it passes the
// same tracks in its own pages (a tenth of a million tracks' worth in some 3 MiB). A crate's or the
// history's tracks in title order are tested for a search here likewise. The artist order, the
// next a DJ sorts by, has its own such index for the same walk (56 ms for "dee" at a million
// without it).
constexpr const char* kVersion11 = R"SQL(
CREATE INDEX tracks_title_search ON tracks(title_f, artist_f, id, favorite, missing, analysis_version,
    search_text);
CREATE INDEX tracks_artist_search ON tracks(artist_f, album_f, title_f, id, favorite, missing,
    analysis_version, search_text);
)SQL";

// Version 12: the genre and album orders with the flags and the search text, as the title's and
// the artist's. A search in either order tested each track its walk passed on the track's row, so
// that a term whose tracks gather far down the order ("deep house" going down the genres, a tenth
// of a million tracks in) was found only by listing every track it names from the trigram index
// first: 30-75 ms at a million tracks in a process's first ask, before the walk.
constexpr const char* kVersion12 = R"SQL(
CREATE INDEX tracks_genre_search ON tracks(genre_f, artist_f, title_f, id, favorite, missing, analysis_version,
    search_text);
CREATE INDEX tracks_album_search ON tracks(album_f, title_f, id, favorite, missing, analysis_version,
    search_text);
)SQL";

// Version 13: each change of a track row numbered in a short log (its last 1024 entries), and the
// tracks of the smart crates lately asked kept in the file with the log's number they stood at. A
// process's first ask of a smart crate read its rules' range of an index (a fifth of a million
// tracks, ~60 ms); now it reads its kept list and tests again only the tracks the log names since.
// The log is written by triggers, so no writer can change a track without it.
constexpr const char* kVersion13 = R"SQL(
CREATE TABLE track_changes (seq INTEGER PRIMARY KEY, track_id INTEGER NOT NULL);
CREATE TRIGGER track_changes_insert AFTER INSERT ON tracks BEGIN
    INSERT INTO track_changes (track_id) VALUES (new.id);
    DELETE FROM track_changes WHERE seq <= last_insert_rowid() - 1024;
END;
CREATE TRIGGER track_changes_update AFTER UPDATE ON tracks BEGIN
    INSERT INTO track_changes (track_id) VALUES (old.id);
    INSERT INTO track_changes (track_id) SELECT new.id WHERE new.id IS NOT old.id;
    DELETE FROM track_changes WHERE seq <= last_insert_rowid() - 1024;
END;
CREATE TRIGGER track_changes_delete AFTER DELETE ON tracks BEGIN
    INSERT INTO track_changes (track_id) VALUES (old.id);
    DELETE FROM track_changes WHERE seq <= last_insert_rowid() - 1024;
END;
CREATE TABLE smart_crate_lists (rules TEXT NOT NULL UNIQUE, change_seq INTEGER NOT NULL,
    reckoned_at REAL NOT NULL, ids BLOB NOT NULL);
)SQL";

// Version 14: the flag scopes' indexes of the texts hold each track's genre as well. A search of
// such a scope in genre order read every matching track's row for its genre before sorting them
// (the unanalysed tracks holding "deep house" going down: 17,766 rows at a million tracks, some
// 130 ms of reads in a process's first ask), though the page needs the rows of the genres it
// reaches alone; with the genre beside each text, the matches of the genres past the page's last
// one are never read.
constexpr const char* kVersion14 = R"SQL(
DROP INDEX tracks_favorite_search;
DROP INDEX tracks_unanalysed_search;
DROP INDEX tracks_missing_search;
CREATE INDEX tracks_favorite_search ON tracks(search_text, favorite, genre_f) WHERE favorite = 1;
CREATE INDEX tracks_unanalysed_search ON tracks(search_text, analysis_version, genre_f) WHERE analysis_version = 0;
CREATE INDEX tracks_missing_search ON tracks(search_text, missing, genre_f) WHERE missing = 1;
)SQL";

}  // namespace

const std::vector<std::string>& LibraryStore::migrations() {
    static const std::vector<std::string> scripts{kVersion1, kVersion2, kVersion3,  kVersion4,
                                                  kVersion5, kVersion6, kVersion7,  kVersion8,
                                                  kVersion9, kVersion10, kVersion11, kVersion12,
                                                  kVersion13, kVersion14};
    return scripts;
}

}  // namespace kova
