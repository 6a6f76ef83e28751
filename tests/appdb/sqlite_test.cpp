// The SQLite layer: statements, bound values, failures and transactions.
#include "sqlite/sqlite.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace fw::sqlite {
namespace {

// Each test opens its own database file in a fresh directory, so tables and row counts from one
// test can't reach another. The tests prepare a statement, bind its values by 1-based index, then
// run it or step through its rows, and check both results and error texts.
Connection open_fresh(const std::string& name) {
  auto db = Connection::open(test::fresh_dir(name) / "t.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(db) << db.message();
  return std::move(*db);
}

TEST(Sqlite, BoundValuesStayValues) {
  Connection db = open_fresh("bind");
  ASSERT_TRUE(db.exec("CREATE TABLE t (k TEXT, n INTEGER)"));
  auto insert = db.prepare("INSERT INTO t VALUES (?1, ?2)");
  ASSERT_TRUE(insert);
  // The explicit length 23 keeps the NUL and the z after it; without it the string would end at 21
  // characters.
  const std::string tricky = std::string("a'); DROP TABLE t; --\0z", 23);
  ASSERT_TRUE(insert->bind(1, tricky));
  // Written as a subtraction because 9223372036854775808 does not fit in int64_t before the minus
  // sign applies.
  ASSERT_TRUE(insert->bind(2, int64_t{-9223372036854775807 - 1}));
  ASSERT_TRUE(insert->run());
  EXPECT_EQ(db.changes(), 1);
  EXPECT_EQ(db.last_insert_rowid(), 1);

  auto select = db.prepare("SELECT k, n FROM t WHERE k = ?1");
  ASSERT_TRUE(select);
  ASSERT_TRUE(select->bind(1, tricky));
  auto row = select->step();
  // The first test is for an error, the second for a row.
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(select->text(0), tricky);  // embedded NUL kept
  EXPECT_EQ(select->int64(1), INT64_MIN);
  EXPECT_FALSE(*select->step());
}

TEST(Sqlite, FailuresCarrySqlitesMessage) {
  Connection db = open_fresh("errors");
  auto missing = db.prepare("SELECT * FROM nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message(), "no such table: nowhere");

  EXPECT_FALSE(db.prepare("SELECT 1; SELECT 2"));  // one statement per prepare
  EXPECT_TRUE(db.prepare("SELECT 1; "));

  auto stmt = db.prepare("SELECT ?1");
  ASSERT_TRUE(stmt);
  auto out_of_range = stmt->bind(2, int64_t{1});
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.message(), "column index out of range");

  ASSERT_TRUE(db.exec("CREATE TABLE u (x INTEGER NOT NULL)"));
  // Preparing succeeds because the NOT NULL rule is checked only when the insert runs.
  auto insert = db.prepare("INSERT INTO u VALUES (NULL)");
  ASSERT_TRUE(insert);
  auto refused = insert->run();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "NOT NULL constraint failed: u.x");
}

TEST(Sqlite, TransactionsRollBackUnlessCommitted) {
  Connection db = open_fresh("tx");
  ASSERT_TRUE(db.exec("CREATE TABLE t (x)"));
  {
    // Leaving this block without a commit destroys tx, which undoes both statements.
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1); CREATE TABLE later (y);"));
  }
  EXPECT_FALSE(db.in_transaction());
  auto count = db.prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(count && *count->step());
  EXPECT_EQ(count->int64(0), 0);
  EXPECT_FALSE(db.prepare("SELECT * FROM later"));  // schema changes roll back too

  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  // The statement still stands on its earlier row, so it must be reset before it can count again.
  ASSERT_TRUE(count->reset());
  ASSERT_TRUE(*count->step());
  EXPECT_EQ(count->int64(0), 1);
}

}  // namespace
}  // namespace fw::sqlite
