// The SQLite layer's in-memory database: foreign keys on, a savepoint undoing one
// step inside a transaction, FTS5's special inserts, and a bounded database full.
#include <gtest/gtest.h>

#include "orvane/storage/sqlite.hpp"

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

}  // namespace
}  // namespace orvane::storage::sqlite
