/*
 * Exercises the SQLite connection wrapper on an in-memory database: binding and reading values,
 * the cache of prepared statements, error codes and use after closing. GoogleTest builds a new
 * fixture for each test, so each starts with a new connection and one empty table. Failures are
 * checked through the thrown LibraryError, so an error with the wrong cause fails a test too.
 */
#include <gtest/gtest.h>

#include "library/LibraryError.h"
#include "library/SQLiteDatabase.h"

namespace kova {
namespace {

using V = SQLiteValue;

class SQLiteDatabaseTest : public ::testing::Test {
protected:
    // The columns have no declared type, so SQLite converts nothing on insert and a value keeps
    // the type it was bound with.
    void SetUp() override { db.execute("CREATE TABLE t (a, b, c)"); }
    SQLiteDatabase db{":memory:"};
};

TEST_F(SQLiteDatabaseTest, wrongParameterCountIsRefusedBeforeAnythingRuns) {
    try {
        // SQLite itself would read an unbound placeholder as NULL, so the wrapper has to compare
        // the counts before it steps the statement.
        db.run("INSERT INTO t VALUES (?, ?, ?)", {V::integer(1), V::integer(2)});
        FAIL() << "expected an error";
    } catch (const LibraryError& e) {
        EXPECT_EQ(e.kind(), LibraryError::Kind::invalidArgument);
        EXPECT_EQ(e.message(), "SQL expects 3 parameters, 2 given");
    }
    EXPECT_EQ(db.scalarInt("SELECT COUNT(*) FROM t"), 0);
    // The statement was left reset: the same text works with the right values.
    EXPECT_EQ(db.run("INSERT INTO t VALUES (?, ?, ?)", {V::integer(1), V::integer(2), V::null()}), 1);
}

TEST_F(SQLiteDatabaseTest, statementCacheIsEmptiedOnceItHoldsMoreThan256) {
    const std::size_t base = db.cachedStatementCount();
    // Each text is new and adds one entry; starting at the count already cached makes the total
    // exactly 256.
    for (std::size_t i = base; i < 256; ++i) db.scalarInt("SELECT " + std::to_string(i));
    ASSERT_EQ(db.cachedStatementCount(), 256u);
    db.scalarInt("SELECT 'new 257'");
    EXPECT_EQ(db.cachedStatementCount(), 257u);
    // The cache holds 257 by now, so it is emptied first and only this statement remains.
    db.scalarInt("SELECT 'new 258'");
    EXPECT_EQ(db.cachedStatementCount(), 1u);
    // A cache hit does not grow it.
    db.scalarInt("SELECT 'new 258'");
    EXPECT_EQ(db.cachedStatementCount(), 1u);
}

TEST_F(SQLiteDatabaseTest, blobsTextsAndNullsReadBackAsBound) {
    db.run("INSERT INTO t VALUES (?, ?, ?)",
           {V::blob({}), V::text(std::string("ab\0cd", 5)), V::null()});
    db.run("INSERT INTO t VALUES (?, ?, ?)", {V::blob({1, 2, 3}), V::real(2.5), V::integer(7)});
    const auto rows = db.query("SELECT a, b, c FROM t ORDER BY rowid", {}, [](const SQLiteRow& r) {
        return std::make_tuple(r.optionalData(0), r.optionalString(1), r.optionalInt64(2),
                               r.isNull(0));
    });
    ASSERT_EQ(rows.size(), 2u);
    // An empty blob is a zero-length blob, not NULL.
    EXPECT_FALSE(std::get<3>(rows[0]));
    EXPECT_EQ(std::get<0>(rows[0]), std::vector<std::uint8_t>{});
    // A text is bound whole, a NUL in it included.
    EXPECT_EQ(std::get<1>(rows[0]), std::string("ab\0cd", 5));
    EXPECT_EQ(std::get<2>(rows[0]), std::nullopt);
    EXPECT_EQ(std::get<0>(rows[1]), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(std::get<2>(rows[1]), 7);
}

TEST_F(SQLiteDatabaseTest, scalarIntReadsFirstRowOrZero) {
    // No row and a stored 0 give the same answer.
    EXPECT_EQ(db.scalarInt("SELECT a FROM t"), 0);
    db.execute("INSERT INTO t VALUES (5, 0, 0); INSERT INTO t VALUES (9, 0, 0);");
    EXPECT_EQ(db.scalarInt("SELECT a FROM t ORDER BY a"), 5);
}

TEST_F(SQLiteDatabaseTest, failuresCarryExtendedCodes) {
    db.execute("CREATE TABLE u (x UNIQUE)");
    db.run("INSERT INTO u VALUES (1)");
    try {
        db.run("INSERT INTO u VALUES (1)");
        FAIL();
    } catch (const LibraryError& e) {
        EXPECT_EQ(e.kind(), LibraryError::Kind::sqlite);
        // SQLite's extended code for a broken UNIQUE constraint: 19, the general constraint code,
        // plus 8 * 256.
        EXPECT_EQ(e.code(), 2067);
    }
    // A text holding no statement fails in preparation with code 0.
    try {
        db.run("   -- nothing here");
        FAIL();
    } catch (const LibraryError& e) {
        EXPECT_EQ(e.kind(), LibraryError::Kind::sqlite);
        EXPECT_EQ(e.code(), 0);
    }
}

TEST_F(SQLiteDatabaseTest, closedConnectionRefusesEveryOperation) {
    db.close();
    // A second close must do nothing, and the fixture's destructor then meets a closed connection
    // as well.
    db.close();
    EXPECT_FALSE(db.isOpen());
    const LibraryError closed = LibraryError::closed();
    auto expectClosed = [&](auto&& call) {
        try {
            call();
            // Unlike FAIL, this does not return.
            ADD_FAILURE() << "expected closed";
        } catch (const LibraryError& e) {
            EXPECT_EQ(e, closed);
        }
    };
    expectClosed([&] { db.run("SELECT 1"); });
    expectClosed([&] { db.scalarInt("SELECT 1"); });
    expectClosed([&] { db.execute("SELECT 1"); });
    expectClosed([&] { db.query("SELECT 1", {}, [](const SQLiteRow& r) { return r.int64(0); }); });
}

}  // namespace
}  // namespace kova
