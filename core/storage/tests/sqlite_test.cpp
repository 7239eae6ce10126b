// The SQLite layer's in-memory database: foreign keys on, a savepoint undoing one
// step inside a transaction, FTS5's special inserts, and a bounded database full; the
// reader's side: a read-only open, the progress handler, limits read back.
#include <gtest/gtest.h>

#include <filesystem>

#include "orvane/storage/sqlite.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::storage::sqlite {
namespace {

TEST(SqliteMemory, ForeignKeysSavepointsAndFullness) {
  auto db = Connection::open_memory();
  ASSERT_TRUE(db);
  EXPECT_EQ(db->query_int("PRAGMA foreign_keys").value_or(0), 1);
  ASSERT_TRUE(db->exec("CREATE TABLE p (id INTEGER PRIMARY KEY); CREATE TABLE c (p INTEGER REFERENCES p(id) ON DELETE "
                       "CASCADE); INSERT INTO p VALUES (1); INSERT INTO c VALUES (1); DELETE FROM p;"));
  EXPECT_EQ(db->query_int("SELECT count(*) FROM c").value_or(-1), 0);

  auto tx = ImmediateTransaction::begin(*db);
  ASSERT_TRUE(tx);
  EXPECT_FALSE(db->autocommit());
  ASSERT_TRUE(db->exec("INSERT INTO p VALUES (2)"));
  {
    auto undone = Savepoint::begin(*db, "step");
    ASSERT_TRUE(undone);
    ASSERT_TRUE(db->exec("INSERT INTO p VALUES (3)"));
  }  // not released: rolled back
  {
    auto kept = Savepoint::begin(*db, "step");
    ASSERT_TRUE(kept);
    ASSERT_TRUE(db->exec("INSERT INTO p VALUES (4)"));
    ASSERT_TRUE(kept->release());
  }
  ASSERT_TRUE(tx->commit());
  EXPECT_TRUE(db->autocommit());
  EXPECT_EQ(db->query_int("SELECT sum(id) FROM p").value_or(0), 6);  // 2 and 4, not 3
  EXPECT_EQ(db->query_int("SELECT count(*) FROM p").value_or(0), 2);

  ASSERT_TRUE(db->exec("CREATE VIRTUAL TABLE f USING fts5(x)"));
  EXPECT_TRUE(db->fts5_command("f", "automerge", 4));
  EXPECT_FALSE(db->fts5_command("f", "no-such-option", 1));

  ASSERT_TRUE(db->exec("PRAGMA max_page_count=" + std::to_string(db->query_int("PRAGMA page_count").value_or(0) + 2)));
  auto filled = db->exec("CREATE TABLE big (b BLOB); INSERT INTO big VALUES (zeroblob(1000000))");
  ASSERT_FALSE(filled);
  EXPECT_TRUE(is_full(filled.error()));
  EXPECT_FALSE(is_busy(filled.error()));
}

TEST(SqliteReader, ReadOnlyOpenNeverWritesCreatesOrFollowsALink) {
  test_support::TempDir dir;
  const auto store = dir / "store.db";
  {
    auto db = Connection::open(store, 5000);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (7)"));
  }
  auto reader = Connection::open_read_only(store, 5000);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->query_int("SELECT x FROM t").value_or(0), 7);
  const auto refused = reader->exec("INSERT INTO t VALUES (8)");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code & 0xff, 8);  // SQLITE_READONLY

  EXPECT_FALSE(Connection::open_read_only(dir / "missing.db", 5000));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));
  std::filesystem::create_symlink(store, dir / "link.db");
  EXPECT_FALSE(Connection::open_read_only(dir / "link.db", 5000));
  EXPECT_FALSE(Connection::open(dir / "link.db", 5000));
}

TEST(SqliteReader, ProgressHandlerInterruptsAndSurvivesAMove) {
  auto opened = Connection::open_memory();
  ASSERT_TRUE(opened);
  int calls = 0;
  opened->set_progress_handler(1000, [&calls] { return ++calls >= 3; });
  Connection db = std::move(*opened);  // the handler's state must move with the connection
  const auto stopped = db.query_int(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000000) SELECT count(*) FROM n");
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(is_interrupted(stopped.error()));
  EXPECT_EQ(calls, 3);

  db.set_progress_handler(1000, {});
  EXPECT_EQ(db.query_int("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                         "SELECT count(*) FROM n")
                .value_or(0),
            100000);
  EXPECT_EQ(calls, 3);
}

TEST(SqliteReader, LimitsAreReadBack) {
  auto db = Connection::open_memory();
  ASSERT_TRUE(db);
  EXPECT_EQ(db->set_limit(Limit::Attached, 0), 0);
  EXPECT_EQ(db->limit(Limit::Attached), 0);
  EXPECT_FALSE(db->exec("ATTACH ':memory:' AS other"));
  // Above the compiled ceiling SQLite keeps the ceiling; the answer says which.
  const int ceiling = db->set_limit(Limit::Length, 2'000'000'000);
  EXPECT_GT(ceiling, 0);
  EXPECT_EQ(db->limit(Limit::Length), ceiling);
}

}  // namespace
}  // namespace orvane::storage::sqlite
