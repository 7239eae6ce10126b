// One long note's snippet costs that note's length once, counted in the basic blocks
// the snippet function runs (its own loops and the standard algorithms it calls), not
// in seconds: a count is the same on an idle machine and a busy one. A window scored by
// walking the hits instead of searching them makes the count grow with the square of
// the note's hits.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "orvane/storage/sqlite.hpp"

namespace {
std::uint64_t blocks_run = 0;
}  // namespace

// Called at every basic block of snippet_counted.cpp.
extern "C" void __sanitizer_cov_trace_pc() { ++blocks_run; }

namespace orvane::search::search_index::detail {

storage::sqlite::Result<void> register_counted_snippet_function(storage::sqlite::Connection& db);

namespace {

// A note whose every line holds the word, as search_bench's long note.
std::string long_note(int hits) {
  std::string text;
  for (int i = 0; i < hits; ++i)
    text += fmt::format("[{:02}:{:02}:{:02}] SPEAKER_{}: we went over the budget line {} again.\n", i / 3600 % 24,
                        i / 60 % 60, i % 60, i % 3, i);
  return text;
}

// The blocks one snippet of the note takes.
std::uint64_t snippet_blocks(int hits) {
  auto db = storage::sqlite::Connection::open_memory();
  EXPECT_TRUE(db);
  if (!db) return 0;
  EXPECT_TRUE(register_counted_snippet_function(*db));
  EXPECT_TRUE(
      db->exec("CREATE VIRTUAL TABLE t USING fts5(title, body, tokenize='porter unicode61 remove_diacritics 2')"));
  auto insert = db->prepare("INSERT INTO t(title, body) VALUES ('Long call', ?1)");
  EXPECT_TRUE(insert && insert->bind(1, std::string_view(long_note(hits))) && insert->run());
  auto cut = db->prepare("SELECT orvane_snippet(t, 1, char(2), char(3), '...', 24) FROM t WHERE t MATCH 'budget'");
  EXPECT_TRUE(cut);
  if (!cut) return 0;
  blocks_run = 0;
  auto stepped = cut->step();
  const std::uint64_t blocks = blocks_run;
  EXPECT_TRUE(stepped && *stepped);
  EXPECT_NE(cut->column_text(0).find("\x02" "budget" "\x03"), std::string::npos) << cut->column_text(0);
  return blocks;
}

// Four times the hits: about four times the blocks (a little more for the binary
// searches' depth), where the square of the hits gives sixteen.
TEST(SnippetCost, FourTimesTheHitsCostAboutFourTimesTheWork) {
  const std::uint64_t small = snippet_blocks(2'000);
  const std::uint64_t large = snippet_blocks(8'000);
  ASSERT_GT(small, 0u);
  const double growth = static_cast<double>(large) / static_cast<double>(small);
  EXPECT_LT(growth, 6.0) << small << " blocks for 2000 hits, " << large << " for 8000";
}

}  // namespace
}  // namespace orvane::search::search_index::detail
