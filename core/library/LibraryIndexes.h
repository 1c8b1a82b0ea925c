#pragma once

namespace kova {

// What the open file's schema holds beyond the tables, which decides what a page may read. A file
// opened with a lower migration limit (a test's) lacks the later ones.
struct LibraryIndexes {
    // The trigram search index and the unanalysed tracks' order indexes (schema 5).
    bool trigram = false;
    // The search index answers terms of one and two characters too, and the favourite and missing
    // tracks have indexes of their ids (schema 6).
    bool shortTerms = false;
    // The smart crates' scan index has a copy led by the date added, and each flag scope a search
    // index of its own tracks (schema 7).
    bool scopes = false;
    // The search index keeps the runs' positions, so it answers a term of any length exactly, as a
    // phrase (schema 8).
    bool phrases = false;
    // The tempo and the search text have an index of their own (schema 9).
    bool tempoText = false;
    // The tracks played at least once have an index of their ids, and the smart crates' scan
    // indexes copies without the search text and the tags (schema 10).
    bool played = false;
    // The title order has an index that holds the flags and the search text too (schema 11).
    bool titleText = false;
    // The artist order has such an index as well (schema 11, where the file has it: a file made at
    // schema 11 before it was added goes without).
    bool artistText = false;
    // The genre and album orders have such indexes too (schema 12).
    bool genreAlbumText = false;
    // The file logs each change of a track and keeps smart crates' tracks between processes
    // (schema 13).
    bool ruleListsInFile = false;
    // The flag scopes' indexes of the texts hold the genre as well (schema 14).
    bool scopeGenres = false;
};

}  // namespace kova
