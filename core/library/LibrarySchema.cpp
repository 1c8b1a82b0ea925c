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

}  // namespace

const std::vector<std::string>& LibraryStore::migrations() {
    static const std::vector<std::string> scripts{kVersion1, kVersion2};
    return scripts;
}

}  // namespace kova
