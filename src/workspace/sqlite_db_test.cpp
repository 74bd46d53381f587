/*
 * Exercises the SQLite layer on a database file in a temporary home: texts and errors read back,
 * rollback on leaving a scope, and the connection's lifetime when handles go in different orders.
 * Inner blocks end handles and transactions at a set point, and the checks after them look at what
 * remained.
 */
#include "workspace/sqlite_db.h"

#include <gtest/gtest.h>

#include "workspace/test_home.h"

namespace varnoke {
namespace {

using testing::temp_home;

sqlite_db scratch(const temp_home& tmp) {
  auto db = sqlite_db::open(tmp.dir() + "/t.sqlite", 5000);
  EXPECT_TRUE(db) << db.error();
  EXPECT_TRUE(db->exec("CREATE TABLE t(v TEXT)"));
  return std::move(*db);
}

TEST(SqliteDb, TextsKeepEmbeddedNulAndErrorsAreSqliteText) {
  temp_home tmp;
  auto db = scratch(tmp);
  const std::string with_nul("a\0b", 3);
  auto ins = db.prepare("INSERT INTO t VALUES(?)");
  ASSERT_TRUE(ins->bind_text(1, with_nul));
  ASSERT_TRUE(ins->run());
  // length() of a text stops at the first NUL and would give 1; over the blob it counts all 3
  // bytes.
  auto sel = db.prepare("SELECT v, length(CAST(v AS BLOB)) FROM t");
  ASSERT_TRUE(*sel->step());
  EXPECT_EQ(*sel->column_text(0), with_nul);
  EXPECT_EQ(*sel->column_int64(1), 3);
  // Reading a column as the wrong storage class is an error, not a conversion.
  EXPECT_FALSE(sel->column_int64(0));
  EXPECT_FALSE(sel->column_text(1));

  auto bad = db.prepare("SELECT * FROM missing");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "no such table: missing");
  auto none = query_int64(db, "SELECT 1 WHERE 0");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Query returned no rows");
}

TEST(SqliteDb, TransactionRollsBackUnlessCommitted) {
  temp_home tmp;
  auto db = scratch(tmp);
  {
    auto tx = immediate_transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES('dropped')"));
  }
  EXPECT_FALSE(db.in_transaction());
  {
    auto tx = immediate_transaction::begin(db);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES('kept')"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(*query_int64(db, "SELECT COUNT(*) FROM t"), 1);
}

TEST(SqliteDb, StatementOutlivingItsHandleKeepsConnectionUntilFinalized) {
  temp_home tmp;
  sqlite_stmt stmt;
  {
    auto db = scratch(tmp);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES('x')"));
    // When the block ends the sqlite_db is gone, and the statement's share of the core is all that
    // keeps the connection open.
    stmt = std::move(*db.prepare("SELECT v FROM t"));
  }
  ASSERT_TRUE(*stmt.step());
  EXPECT_EQ(*stmt.column_text(0), "x");
}

TEST(SqliteDb, ConnectionClosedInsideTransactionRollsBack) {
  temp_home tmp;
  {
    auto db = scratch(tmp);
    // Begun by plain SQL, with no immediate_transaction to undo it, so the rollback has to come
    // from the destructor of the core.
    ASSERT_TRUE(db.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES('x')"));
  }
  auto db = sqlite_db::open(tmp.dir() + "/t.sqlite", 5000);
  EXPECT_EQ(*query_int64(*db, "SELECT COUNT(*) FROM t"), 0);
  // And the write lock was released: another writer gets in at once.
  auto tx = immediate_transaction::begin(*db);
  EXPECT_TRUE(tx) << tx.error();
}

}  // namespace
}  // namespace varnoke
