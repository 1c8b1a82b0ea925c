#pragma once

#include "library/LibraryStore.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kova::test {

// A library in a real SQLite file inside a fresh temporary folder.
struct CollectionLibrary {
    TempDir dir;
    std::unique_ptr<LibraryStore> store = std::make_unique<LibraryStore>(dir / "Library.sqlite");

    // Stores a track with the given title; the path is made unique from the title.
    std::int64_t addTrack(const std::string& title, const std::string& artist = "") {
        Track t;
        t.path = (dir / ("audio-" + std::to_string(nextTrack++) + ".mp3")).string();
        t.title = title;
        t.artist = artist;
        t.format = "mp3";
        t.dateAdded = LibraryDate::now();
        t.dateModified = t.dateAdded;
        return store->upsertTrack(t).id;
    }

    std::vector<std::int64_t> addTracks(int count) {
        std::vector<std::int64_t> ids;
        for (int i = 0; i < count; ++i) ids.push_back(addTrack("track " + std::to_string(i)));
        return ids;
    }

    // Raw SQL for fixtures and checks that the store's own operations must not be used for.
    void exec(const std::string& sql) { store->write([&](SQLiteDatabase& db) { db.execute(sql); }); }
    std::int64_t scalar(const std::string& sql, const std::vector<SQLiteValue>& values = {}) {
        return store->write([&](SQLiteDatabase& db) { return db.scalarInt(sql, values); });
    }

    int nextTrack = 0;
};

// Runs `body` and returns the LibraryError it throws; fails the test when it throws none.
template <class Body>
LibraryError libraryErrorOf(Body&& body) {
    try {
        body();
    } catch (const LibraryError& e) {
        return e;
    }
    ADD_FAILURE() << "expected a LibraryError";
    return LibraryError::cancelled();
}

}  // namespace kova::test
