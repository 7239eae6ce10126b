// A hit's snippet is FTS5's snippet() to the byte: over generated notes and queries
// small enough for FTS5's own to answer at once, the two give the same text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "orvane/search/index.hpp"

namespace orvane::search {
namespace {

// Notes of words, sentence ends, colons, line breaks and speaker lines, the words
// drawn from a few so that queries hit some of them more than once.
std::string generated_note(std::mt19937& random, std::size_t words) {
  static const std::vector<std::string> vocabulary = {
      "budget", "plan", "Budgets", "deck", "ship", "review", "the", "and", "we", "talked", "about", "café",
      "Ana", "Ruiz", "room", "again", "numbers", "quarter", "résumé", "meeting"};
  static const std::vector<std::string> breaks = {" ", " ", " ", " ", ". ", ": ", "\n", ".\n", ", ", "  "};
  std::string text;
  for (std::size_t i = 0; i < words; ++i) {
    if (i % 17 == 0) text += "[00:0" + std::to_string(i % 10) + ":12] SPEAKER_1: ";
    text += vocabulary[random() % vocabulary.size()];
    text += breaks[random() % breaks.size()];
  }
  return text;
}

TEST(Snippet, IsFts5sOwnForEveryNoteAndQuery) {
  auto db = search_index::apply_pragmas();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE VIRTUAL TABLE doc USING fts5(title, body, tokenize='porter unicode61 "
                       "remove_diacritics 2', prefix='2 3 4');"));
  std::mt19937 random(20260316);
  const std::vector<std::size_t> sizes = {1, 5, 20, 23, 24, 25, 40, 80, 300, 1200};
  int row = 0;
  for (std::size_t size : sizes)
    for (int copy = 0; copy < 6; ++copy) {
      auto insert = db->prepare("INSERT INTO doc(rowid, title, body) VALUES (?1, ?2, ?3)");
      ASSERT_TRUE(insert);
      const std::string body = generated_note(random, size);
      ASSERT_TRUE(insert->bind(1, static_cast<std::int64_t>(++row)) && insert->bind(2, std::string_view("Budget")) &&
                  insert->bind(3, std::string_view(body)) && insert->run());
    }
  const std::vector<std::string> queries = {"budget", "plan", "review OR deck", "\"talked about\"", "bud*",
                                            "ana ruiz", "cafe", "numbers AND quarter", "NEAR(ship room, 3)",
                                            "title:budget", "meeting OR again OR the"};
  int compared = 0;
  for (const std::string& query : queries) {
    SCOPED_TRACE(query);
    for (const char* args : {"1, char(2), char(3), '\xE2\x80\xA6', 24", "1, '[', ']', '...', 8",
                             "-1, '<b>', '</b>', '~', 12"}) {
      auto both = db->prepare(std::string("SELECT rowid, snippet(doc, ") + args + "), orvane_snippet(doc, " + args +
                              ") FROM doc WHERE doc MATCH ?1");
      ASSERT_TRUE(both);
      ASSERT_TRUE(both->bind(1, std::string_view(query)));
      for (;;) {
        auto stepped = both->step();
        ASSERT_TRUE(stepped);
        if (!*stepped) break;
        EXPECT_EQ(both->column_text(2), both->column_text(1)) << "row " << both->column_int64(0) << ", " << args;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 500);
}

}  // namespace
}  // namespace orvane::search
