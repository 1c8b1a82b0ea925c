#pragma once

#include <utility>

#include "library/SQLiteDatabase.h"

namespace kova {

// Runs `body` in a transaction of its own, rolled back when it throws; the connection counts it
// as the outermost transaction while it runs. `commit` makes the commit.
template <typename Body, typename Commit>
void inImmediateTransaction(SQLiteDatabase& db, Body&& body, Commit&& commit) {
    db.execute("BEGIN IMMEDIATE");
    db.transactionDepth = 1;
    try {
        body(db);
        commit(db);
    } catch (...) {
        try {
            db.execute("ROLLBACK");
        } catch (...) {
        }
        db.transactionDepth = 0;
        throw;
    }
    db.transactionDepth = 0;
}

template <typename Body>
void inImmediateTransaction(SQLiteDatabase& db, Body&& body) {
    inImmediateTransaction(db, std::forward<Body>(body), [](SQLiteDatabase& d) { d.execute("COMMIT"); });
}

}  // namespace kova
