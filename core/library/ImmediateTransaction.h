#pragma once

#include <utility>

#include "library/SQLiteDatabase.h"

namespace kova {

// Runs `body` in the transaction just begun on `db`, rolled back when it throws; the connection
// counts it as the outermost transaction while it runs. `commit` makes the commit.
template <typename Body, typename Commit>
void inBegunTransaction(SQLiteDatabase& db, Body&& body, Commit&& commit) {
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

// The same in a transaction of its own.
template <typename Body, typename Commit>
void inImmediateTransaction(SQLiteDatabase& db, Body&& body, Commit&& commit) {
    db.execute("BEGIN IMMEDIATE");
    inBegunTransaction(db, std::forward<Body>(body), std::forward<Commit>(commit));
}

template <typename Body>
void inImmediateTransaction(SQLiteDatabase& db, Body&& body) {
    inImmediateTransaction(db, std::forward<Body>(body), [](SQLiteDatabase& d) { d.execute("COMMIT"); });
}

}  // namespace kova
