// The private projection: schema and rebuild, the lease across processes, the memory
// bound, sync counts and exclusions, queries with their filters and plans, snippets.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "orvane/config/config.hpp"
#include "orvane/search/index.hpp"
#include "orvane/search/scoring.hpp"
#include "search_home.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"
#include "orvane/test_support/library_generator.hpp"

namespace orvane::search::search_index {
namespace {

namespace fs = std::filesystem;
using search::SearchFilters;

std::string ix_note(std::string_view title, std::string_view date, std::string_view extra = "",
                    std::string_view body = "") {
  return "---\ntitle: \"" + std::string(title) + "\"\ntype: meeting\ndate: " + std::string(date) + "\n" +
         std::string(extra) + "---\n\n" + std::string(body.empty() ? "Notes about " + std::string(title) : body) +
         "\n";
}

struct Index : orvane::test_support::SearchHome {
  void TearDown() override { projection_bounds() = ProjectionBounds{}; }
  search::AuthorizedCorpusSnapshot snapshot() {
    auto scanned = note::markdown::scan_active_corpus(config.output_dir, note::markdown::ActiveCorpusBudget::standard());
    EXPECT_TRUE(scanned);
    search::AuthorizedCorpusSnapshot s = std::move(*scanned);
    s.budget = search::operation_budget(s.budget);
    return s;
  }
  SearchIndex open() {
    auto index = SearchIndex::open(config);
    EXPECT_TRUE(index) << (index ? "" : index.error().text());
    return std::move(*index);
  }
  SearchIndexSyncStats sync(SearchIndex& index, SearchMode mode = SearchMode::Auto) {
    auto stats = sync_authorized_corpus(index, config.output_dir, mode, snapshot());
    EXPECT_TRUE(stats) << (stats ? "" : stats.error().text());
    return stats.value_or(SearchIndexSyncStats{});
  }
  static std::int64_t count(SearchIndex& index, const std::string& sql) {
    return index.connection().query_int(sql).value_or(-1);
  }
  static std::vector<std::string> titles(const std::vector<search::SearchHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.title);
    return out;
  }
};

TEST_F(Index, FreshSchemaAndForeignVersionsRebuild) {
  auto index = open();
  EXPECT_EQ(count(index, "PRAGMA user_version"), 3);
  EXPECT_EQ(count(index, "SELECT count(*) FROM sync_state WHERE key = 'initialized' AND value = '1'"), 1);
  for (std::string name : {"meetings", "meeting_attendees", "sync_state", "idx_meetings_date",
                           "idx_meetings_content_type", "idx_meetings_recorded_by", "idx_attendees_lower"})
    EXPECT_EQ(count(index, "SELECT count(*) FROM sqlite_master WHERE name = '" + name + "'"), 1) << name;
  ASSERT_GE(index.shard_count(), 1u);
  for (std::size_t k = 0; k < index.shard_count(); ++k)
    EXPECT_EQ(index.shard(k).query_int("SELECT count(*) FROM sqlite_master WHERE name = 'meetings_fts'").value_or(0), 1);
  // The bound is the whole projection's: its databases share it out.
  std::int64_t pages = count(index, "PRAGMA max_page_count");
  for (std::size_t k = 0; k < index.shard_count(); ++k) pages += index.shard(k).query_int("PRAGMA max_page_count").value_or(0);
  EXPECT_LE(pages, 655'360);
  EXPECT_GT(pages, 600'000);
  EXPECT_EQ(count(index, "PRAGMA foreign_keys"), 1);

  for (int version : {0, 7}) {
    SCOPED_TRACE(version);
    auto db = apply_pragmas();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE meetings (path TEXT); INSERT INTO meetings VALUES ('x'); "
                         "CREATE TABLE sync_state (key TEXT, value TEXT); INSERT INTO sync_state VALUES ('a', 'b'); "
                         "PRAGMA user_version=" + std::to_string(version)));
    ASSERT_TRUE(search::schema::ensure_schema(*db));
    EXPECT_EQ(db->query_int("PRAGMA user_version").value_or(-1), 3);
    EXPECT_EQ(db->query_int("SELECT count(*) FROM meetings").value_or(-1), 0);
    EXPECT_EQ(db->query_int("SELECT count(*) FROM sync_state").value_or(-1), 0);
  }
}

// A second search of the folder waits, within a bound, for the first to drop its
// projection: it goes ahead as soon as the lease is free, and fails with the lease's
// refusal when the bound passes first.
TEST_F(Index, SecondOpenInAnotherProcessWaitsWithinABound) {
  orvane::test_support::Signal held, release, released;
  orvane::test_support::ForkedChild child([&] {
    {
      auto index = SearchIndex::open(config);
      if (!index) return 1;
      held.raise();
      release.wait();
    }
    released.raise();
    return 0;
  });
  ASSERT_TRUE(held.wait());
  projection_bounds().lease_wait = std::chrono::milliseconds(0);
  auto refused = SearchIndex::open(config);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "I/O error: private search projection capacity unavailable: another bounded private policy projection "
            "is active");
  projection_bounds().lease_wait = std::chrono::milliseconds(200);
  const auto start = std::chrono::steady_clock::now();
  auto late = SearchIndex::open(config);
  ASSERT_FALSE(late);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(late.error().text(), refused.error().text());

  // Freed while the second waits: the second takes it.
  projection_bounds().lease_wait = std::chrono::seconds(60);
  std::jthread freeing([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.raise();
  });
  auto waited = SearchIndex::open(config);
  EXPECT_TRUE(waited) << (waited ? "" : waited.error().text());
  EXPECT_TRUE(released.wait());
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(Index, FullProjectionFailsTheSync) {
  projection_bounds().max_page_count = 64;  // 256 KiB
  std::string body;
  for (int i = 0; i < 6000; ++i) body += "word" + std::to_string(i) + " ";
  for (int i = 0; i < 4; ++i) write("n" + std::to_string(i) + ".md", ix_note("N", "2026-01-01T00:00:00Z", "", body));
  auto index = open();
  auto stats = sync_authorized_corpus(index, config.output_dir, SearchMode::Auto, snapshot());
  ASSERT_FALSE(stats);
  EXPECT_EQ(to_search_error(stats.error()).text(), "search index error: sqlite error: database or disk is full");
}

TEST_F(Index, SyncCountsExclusionsAndPolicy) {
  write("a.md", ix_note("A", "2026-01-01T09:00:00Z", "attendees:\n- Zod\n- ZOD\n"));
  write("b.MD", ix_note("B", "2026-01-01T09:00:00Z"));
  write("c.txt", ix_note("C", "2026-01-01T09:00:00Z"));
  write(".md", ix_note("Dot", "2026-01-01T09:00:00Z"));
  write("bare.md", "no front matter\n");
  write("blank.md", ix_note("  ", "2026-01-01T09:00:00Z"));
  auto index = open();
  auto first = sync(index);
  EXPECT_EQ(first.indexed, 1u);
  EXPECT_EQ(first.errored, 2u);
  EXPECT_EQ(count(index, "SELECT count(*) FROM meeting_attendees"), 1);

  // Rows the snapshot no longer backs: an excluded folder, a note turned restricted.
  for (std::string stale : {"archive/old.md", ".git/x.md", "processed/p.md"})
    ASSERT_TRUE(upsert_meeting(index, IndexedMeeting{index.corpus_root() / stale, "Old", "2020", "meeting", {}, "", "", ""}));
  auto second = sync(index);
  EXPECT_EQ(second.indexed, 0u);
  EXPECT_EQ(second.updated, 0u);
  EXPECT_EQ(second.removed, 3u);
  EXPECT_EQ(count(index, "SELECT count(*) FROM meetings"), 1);

  write("a.md", ix_note("A", "2026-01-01T09:00:00Z", "sensitivity: restricted\n"));
  auto third = sync(index);
  EXPECT_EQ(third.removed, 1u);
  EXPECT_EQ(count(index, "SELECT count(*) FROM meetings"), 0);
  EXPECT_EQ(count(index, "SELECT count(*) FROM meeting_attendees"), 0);  // the cascade
}

TEST_F(Index, TouchedNoteIsUpdatedAndRebuildEmpties) {
  const fs::path a = write("a.md", ix_note("A", "2026-01-01T09:00:00Z"));
  auto index = open();
  EXPECT_EQ(sync(index).indexed, 1u);
  fs::last_write_time(a, fs::last_write_time(a) - std::chrono::hours(1));
  EXPECT_EQ(sync(index).updated, 1u);
  ASSERT_TRUE(index.connection().exec("INSERT INTO sync_state VALUES ('x', 'y')"));
  EXPECT_EQ(sync(index, SearchMode::Rebuild).indexed, 1u);
  EXPECT_EQ(count(index, "SELECT count(*) FROM sync_state"), 0);
}

TEST_F(Index, SyncFailures) {
  const fs::path a = write("a.md", ix_note("A", "2026-01-01T09:00:00Z"));
  auto index = open();
  auto taken = snapshot();
  write("a.md", ix_note("A changed", "2026-01-01T09:00:00Z"));
  auto changed = sync_authorized_corpus(index, config.output_dir, SearchMode::Auto, taken);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().text(), "I/O error: meeting changed while building the authorized search projection");

  auto outside = remove_indexed_path(index, dir / "elsewhere.md");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().text(),
            "I/O error: meeting path is outside the configured corpus: " + (dir / "elsewhere.md").string());
  EXPECT_EQ(remove_indexed_path(index, "a.md").value_or(true), false);  // relative to the root; no row yet

  fs::create_directories(dir / "elsewhere");
  auto moved = sync_authorized_corpus(index, dir / "elsewhere", SearchMode::Auto, snapshot());
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().text(),
            "I/O error: configured meeting corpus no longer matches the index binding: " + (dir / "elsewhere").string());
}

TEST_F(Index, CorpusRootAndPathNormalisation) {
  std::ofstream(dir / "file") << "x";
  auto missing = resolve_corpus_root(dir / "meetings/new/deeper");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, fs::canonical(dir / "meetings") / "new" / "deeper");
  auto file = resolve_corpus_root(dir / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text(), "I/O error: meeting corpus is not a directory: " + fs::canonical(dir / "file").string());
  {
    orvane::test_support::ScopedCwd cwd(dir.path());
    auto relative = resolve_corpus_root("meetings");
    ASSERT_TRUE(relative);
    EXPECT_EQ(*relative, fs::canonical(dir / "meetings"));
  }
  EXPECT_EQ(normalize_absolute_path("/a/./b/../c").value(), fs::path("/a/c"));
  EXPECT_EQ(normalize_absolute_path("/a/../../b").error().text(), "I/O error: meeting path escapes filesystem root: /a/../../b");
  EXPECT_EQ(normalize_absolute_path("a/b").error().text(), "I/O error: expected absolute meeting path: a/b");
}

struct IndexQuery : Index {
  void SetUp() override {
    Index::SetUp();
    write("old.md", ix_note("Old budget", "2023-06-01T09:00:00Z", "attendees:\n- Zod María\n",
                            "We reviewed the budget, then the meetings ran long."));
    write("memo.md", "---\ntitle: Memo budget\ntype: memo\ndate: 2024-02-01T09:00:00+00:00\nrecorded_by: Zod\n---\n\n"
                     "A budget memo.\n");
    write("new.md", ix_note("New plan", "2026-03-17T09:00:00-07:00", "", "No money talk here."));
  }
};

TEST_F(IndexQuery, ListingMatchesAndFilters) {
  auto index = open();
  sync(index);
  auto all = index.search("   ", {}, std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(titles(*all), (std::vector<std::string>{"New plan", "Memo budget", "Old budget"}));
  EXPECT_TRUE(std::ranges::all_of(*all, [](const auto& h) { return h.snippet.empty(); }));
  EXPECT_TRUE(index.search("!!!", {}, std::nullopt).value().empty());
  EXPECT_TRUE(index.search("budget", {}, 0).value().empty());

  struct Case {
    std::string query;
    SearchFilters filters;
    std::vector<std::string> titles;
  } cases[] = {
      {"budget", {.content_type = "memo", .since = "2024-01-01"}, {"Memo budget"}},
      {"budget", {.attendee = "ZOD"}, {"Old budget"}},
      {"budget", {.recorded_by = "zod"}, {"Memo budget"}},
      {"bud", {.since = "2026"}, {}},
      {"", {.content_type = "Meeting"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto hits = index.search(c.query, c.filters, std::nullopt);
    ASSERT_TRUE(hits) << hits.error().text();
    EXPECT_EQ(titles(*hits), c.titles);
  }
}

TEST_F(IndexQuery, QueryLengthInUtf16Units) {
  auto index = open();
  sync(index);
  std::string astral;
  for (int i = 0; i < 1025; ++i) astral += "\U0001D400";
  EXPECT_TRUE(index.search(std::string(2048, 'b'), {}, std::nullopt));
  for (const std::string& q : {std::string(2049, 'b'), astral}) {
    auto over = index.search(q, {}, std::nullopt);
    ASSERT_FALSE(over);
    EXPECT_EQ(to_search_error(over.error()).text(),
              "search index error: I/O error: search query exceeds 2048 UTF-16 units");
  }
}

TEST_F(IndexQuery, SnippetsArePlainTokenText) {
  auto index = open();
  sync(index);
  auto hits = index.search("budget", {}, std::nullopt);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 2u);
  for (const auto& hit : *hits) {
    EXPECT_EQ(hit.snippet.find_first_of("\x02\x03"), std::string::npos);
    EXPECT_NE(hit.snippet.find("budget"), std::string::npos);
  }
  EXPECT_EQ(search::snippet_for_document("T", "Three meetings ran long.", "meeting"), "Three meetings ran long.");
  std::string longer;
  for (int i = 0; i < 60; ++i) longer += "filler ";
  const auto cut = search::snippet_for_document("T", longer + "budget " + longer, "budget");
  ASSERT_TRUE(cut);
  EXPECT_NE(cut->find("\xE2\x80\xA6"), std::string::npos);
  EXPECT_EQ(cut->find_first_of("\x02\x03"), std::string::npos);
  EXPECT_FALSE(search::snippet_for_document("T", "nothing here", "budget"));
  auto cutter = search::SnippetCutter::open();  // one table, one document at a time
  ASSERT_TRUE(cutter);
  EXPECT_EQ(cutter->cut("T", longer + "budget " + longer, "budget"), cut);
  EXPECT_EQ(cutter->cut("T", "Three meetings ran long.", "meeting"), "Three meetings ran long.");
  EXPECT_FALSE(cutter->cut("T", "nothing here", "budget"));
  EXPECT_FALSE(search::snippet_for_document("T", "budget", "!!!"));
}

TEST_F(IndexQuery, EveryFilteredFormJoinsTheMatchesByRowid) {
  auto index = open();
  sync(index);
  ASSERT_TRUE(index.search("budget", {}, 1));  // makes temp.matched
  const SearchFilters forms[] = {{}, {.content_type = "memo"}, {.since = "2024"}, {.attendee = "zod"},
                                 {.recorded_by = "zod"}};
  for (const auto& filters : forms) {
    auto plan = index.connection().prepare("EXPLAIN QUERY PLAN " + search_statement(false, filters));
    ASSERT_TRUE(plan) << plan.error().text();
    std::string text;
    while (plan->step().value_or(false)) text += plan->column_text(3) + "\n";
    SCOPED_TRACE(text);
    EXPECT_NE(text.find("SCAN temp.matched"), std::string::npos);
    EXPECT_NE(text.find("SEARCH m USING INTEGER PRIMARY KEY"), std::string::npos);
    EXPECT_EQ(text.find("SCAN m"), std::string::npos);
  }
}

}  // namespace
}  // namespace orvane::search::search_index

namespace orvane::search::search_index {
namespace {

TEST_F(Index, RestrictedProjectionOnlyWithTheOverride) {
  write("b.md", ix_note("B", "2026-01-01T09:00:00Z", "sensitivity: restricted\n"));
  write("a.md", ix_note("A", "2026-01-01T09:00:00Z", "sensitivity: restricted\n"));
  write("n.md", ix_note("N", "2026-01-02T09:00:00Z"));
  EXPECT_TRUE(restricted_projection("x", {}, snapshot()).value().empty());
  auto hits = restricted_projection("ignored", {.include_restricted = true}, snapshot());
  ASSERT_TRUE(hits);
  EXPECT_EQ(titles(*hits), (std::vector<std::string>{"A", "B"}));
}

}  // namespace
}  // namespace orvane::search::search_index

namespace orvane::search::search_index {
namespace {

// Ranked over corpus-wide counts, a search gives the same order whatever the number of
// shards, and the rank of one shard holding everything is FTS5's own.
TEST_F(Index, ShardsRankAsOneTable) {
  orvane::test_support::LibraryShape shape;
  shape.notes = 80;
  shape.mean_note_bytes = 3000;
  const auto library = orvane::test_support::generate_library(config.output_dir, shape);
  const std::vector<std::string> queries = {library.words_by_rank[3], library.words_by_rank[40] + " " +
                                            library.words_by_rank[2], library.words_by_rank[9].substr(0, 2),
                                            "zoë"};
  auto ranked = [&](unsigned shards) {
    projection_bounds().shards = shards;
    auto index = open();
    sync(index);
    std::vector<std::vector<std::string>> out;
    for (const auto& q : queries) {
      std::vector<std::string> paths;
      const auto hits = index.search(q, {}, std::nullopt, false);
      EXPECT_TRUE(hits);
      for (const auto& hit : hits.value_or(std::vector<search::SearchHit>{})) paths.push_back(hit.path.string());
      out.push_back(std::move(paths));
    }
    return out;
  };
  const auto one = ranked(1);
  EXPECT_EQ(ranked(3), one);
  EXPECT_EQ(ranked(8), one);
  EXPECT_FALSE(one[0].empty());

  projection_bounds().shards = 1;
  auto index = open();
  sync(index);
  for (const auto& q : queries) {
    SCOPED_TRACE(q);
    ASSERT_TRUE(index.search(q, {}, 1));
    const std::string match = sanitize::sanitize_fts_query(q);
    auto pair = index.shard(0).prepare("SELECT rank FROM meetings_fts WHERE meetings_fts MATCH ? ORDER BY rowid");
    ASSERT_TRUE(pair);
    ASSERT_TRUE(pair->bind(1, std::string_view(match)));
    std::vector<double> fts5;
    while (pair->step().value_or(false)) fts5.push_back(pair->column_double(0));
    auto ours = index.connection().prepare("SELECT rank FROM temp.matched ORDER BY rowid");
    std::vector<double> mine;
    while (ours->step().value_or(false)) mine.push_back(ours->column_double(0));
    EXPECT_EQ(mine, fts5);
  }
}

}  // namespace
}  // namespace orvane::search::search_index
