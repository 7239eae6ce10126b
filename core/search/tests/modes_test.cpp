// Search modes end to end on real notes: listing order, restricted notes, vocabulary
// aliases, ranking ties, the snapshot checks, and filters that agree between the
// listing and the search.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <set>

#include "orvane/config/config.hpp"
#include "orvane/search/modes.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "search_home.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/library_generator.hpp"

namespace orvane::search {
namespace {

namespace fs = std::filesystem;

std::string md_note(std::string_view title, std::string_view date, std::string_view body,
                    std::string_view extra = "") {
  return "---\ntitle: \"" + std::string(title) + "\"\ntype: meeting\ndate: " + std::string(date) + "\n" +
         std::string(extra) + "---\n\n" + std::string(body) + "\n";
}

struct Modes : orvane::test_support::SearchHome {
  std::vector<SearchHit> find(std::string_view query, const SearchFilters& filters = {},
                              SearchMode mode = SearchMode::Auto) {
    auto hits = search_with_mode(query, config, filters, mode);
    EXPECT_TRUE(hits) << (hits ? "" : hits.error().text());
    return hits.value_or(std::vector<SearchHit>{});
  }
  static std::vector<std::string> names(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.path.filename().string());
    return out;
  }
};

// One order for every listing: a restricted note takes its place by date among the others.
TEST_F(Modes, ListingNewestFirstRestrictedAmongTheOthersTiesByPath) {
  write("b.md", md_note("B", "2026-03-17T09:00:00+01:00", "x"));
  write("a.md", md_note("A", "2026-03-17T09:00:00+01:00", "x"));
  write("new.md", md_note("New", "2026-04-01T09:00:00Z", "x"));
  write("secret.md", md_note("Secret", "2027-01-01T09:00:00Z", "x", "sensitivity: restricted\n"));
  write("bare.md", "no front matter\n");
  EXPECT_EQ(names(find("  ")), (std::vector<std::string>{"new.md", "a.md", "b.md"}));
  const auto all = find("", {.include_restricted = true});
  EXPECT_EQ(names(all), (std::vector<std::string>{"secret.md", "new.md", "a.md", "b.md"}));
  EXPECT_EQ(all[1].date, "2026-04-01T09:00:00+00:00");
  EXPECT_TRUE(std::ranges::all_of(all, [](const auto& h) { return h.snippet.empty() && !h.evidence; }));
}

TEST_F(Modes, SearchRanksAndKeepsRestrictedOutWithoutTheFlag) {
  write("a.md", md_note("Budget review", "2026-01-01T09:00:00Z", "We reviewed the budget."));
  write("b.md", md_note("Other", "2026-02-01T09:00:00Z", "The budget came up once."));
  write("c.md", md_note("Other", "2026-02-01T09:00:00Z", "The budget came up once."));
  write("z.md", md_note("Budget secret", "2026-05-01T09:00:00Z", "budget budget", "sensitivity: restricted\n"));
  write("broken-date.md", md_note("Other", "2026-02-01T09:00:00Z", "The budget came up once."));
  for (SearchMode mode : {SearchMode::Auto, SearchMode::Rebuild, SearchMode::NoSync}) {
    const auto hits = find("budget", {}, mode);
    EXPECT_EQ(names(hits), (std::vector<std::string>{"a.md", "b.md", "broken-date.md", "c.md"}));
    ASSERT_FALSE(hits.empty());
    EXPECT_FALSE(hits[0].snippet.empty());
    ASSERT_TRUE(hits[0].evidence);
  }
  const auto with = find("budget", {.include_restricted = true});
  EXPECT_EQ(names(with).front(), "z.md");  // the best score
  EXPECT_EQ(with.size(), 5u);
}

TEST_F(Modes, VocabularyAliasesWidenTheQuery) {
  std::ofstream(dir / "home" / "vocabulary.toml")
      << "[[entries]]\ncanonical = \"Kubernetes\"\naliases = [\"K8s\", \"kube cluster\"]\n";
  write("full.md", md_note("Infra", "2026-01-01T09:00:00Z", "We moved to Kubernetes and K8s."));
  write("alias.md", md_note("Infra", "2026-01-02T09:00:00Z", "The k8s nodes ran hot."));
  write("two.md", md_note("Infra", "2026-01-03T09:00:00Z", "A kube cluster and k8s both."));
  const auto hits = find("kubernetes");
  ASSERT_EQ(hits.size(), 3u) << ::testing::PrintToString(names(hits));
  std::map<std::string, std::optional<std::string>> alias;
  for (const auto& h : hits) alias[h.path.filename().string()] = h.matched_via_alias;
  EXPECT_EQ(alias["full.md"], std::nullopt);
  EXPECT_EQ(alias["alias.md"], "K8s");
  EXPECT_EQ(alias["two.md"], "K8s");  // the first term that found it
  for (const auto& h : hits) {
    if (h.path.filename() == "alias.md") {
      EXPECT_NE(h.snippet.find("k8s"), std::string::npos);
    }
  }
}

TEST_F(Modes, SearchTermsTable) {
  EXPECT_EQ(search_terms(" budget ", {}), (std::vector<std::string>{"budget"}));
  EXPECT_EQ(search_terms("kubernetes", {"Kubernetes", "K8s", "k8s "}), (std::vector<std::string>{"Kubernetes", "K8s"}));
  EXPECT_EQ(search_terms("kube", {"Kubernetes", "K8s"}), (std::vector<std::string>{"kube", "Kubernetes", "K8s"}));
  std::vector<std::string> many;
  for (int i = 0; i < 12; ++i) many.push_back("t" + std::to_string(i));
  EXPECT_EQ(search_terms("q", many).size(), 8u);
}

TEST_F(Modes, SnapshotChecksOfCandidates) {
  const fs::path a = write("a.md", md_note("A", "2026-01-01T09:00:00Z", "budget"));
  storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
    if (point == "search.before_terms") std::ofstream(a, std::ios::app) << "changed\n";
  });
  auto changed = search_with_mode("budget", config, {}, SearchMode::Auto);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().text(), "I/O error: an allowlisted meeting changed while materializing the result");

  auto outside = authorized_corpus_operation<std::vector<SearchHit>>(
      config.output_dir, [&](const AuthorizedCorpusSnapshot& snapshot) {
        std::vector<SearchHit> candidates{{dir / "elsewhere.md", "X", "", "meeting", "", {}, {}}};
        return rank_index_hits(std::move(candidates), {}, "budget", snapshot);
      });
  ASSERT_TRUE(outside);
  EXPECT_TRUE(outside->empty());

  fs::remove_all(config.output_dir);
  auto missing = search_with_mode("budget", config, {}, SearchMode::Auto);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "search directory does not exist: " + config.output_dir.string());
}

// The index narrows candidates before the filters run on each note; it must never drop
// a note the listing keeps under the same filters.
TEST_F(Modes, FiltersAgreeBetweenListingAndSearch) {
  orvane::test_support::LibraryShape shape;
  shape.notes = 60;
  shape.mean_note_bytes = 2048;
  orvane::test_support::generate_library(config.output_dir / "gen", shape);
  write("spaced.md", md_note("Spaced", "2026-03-17 09:00:00+02:00", "## Summary"));
  write("zulu.md", md_note("Zulu", "2026-03-17T07:00:00Z", "## Summary"));
  write("raw.md", md_note("Raw", "2025-01-01T07:00:00Z", "## Summary", "attendees_raw: \"Ingrid Ølstad <io>\"\n"));
  write("people.md", md_note("People", "2025-01-01T07:00:00Z", "## Summary", "people:\n- \"Élodie Brun\"\n"));
  write("rec.md", md_note("Rec", "2025-01-01T07:00:00Z", "## Summary", "recorded_by: \"ÉMILE Dubois\"\n"));
  const SearchFilters cases[] = {
      {.since = "2026-03-17T"},        {.since = "2026-03-17T07:00:00+00:00"}, {.attendee = "ølstad"},
      {.attendee = "élodie"},          {.attendee = "ZOË"},                    {.recorded_by = "émile"},
      {.content_type = "memo"},        {.attendee = "mar%a"},                  {.owner = "zoë"},
  };
  for (const auto& filters : cases) {
    SCOPED_TRACE(filters.since.value_or("") + filters.attendee.value_or("") + filters.recorded_by.value_or("") +
                 filters.owner.value_or("") + filters.content_type.value_or(""));
    std::set<fs::path> listed, searched;
    for (const auto& h : find("", filters)) listed.insert(h.path);
    for (const auto& h : find("summary", filters)) searched.insert(h.path);
    if (filters.attendee != "mar%a") {
      EXPECT_FALSE(listed.empty());
    }
    EXPECT_EQ(listed, searched);
  }
}

// The listing reads in full only the notes it shows: one of them that no reader takes
// is left out and counted, and the next note shows in its place; a note past the last
// one shown, or one a filter drops, is never read, so its body is not looked at.
TEST_F(Modes, ListingReadsInFullOnlyWhatItShows) {
  write("d1.md", md_note("D1", "2026-01-01T09:00:00Z", "x"));
  write("d2.md", md_note("D2", "2026-01-02T09:00:00Z", "x"));
  write("d3.md", md_note("D3", "2026-01-03T09:00:00Z", "x"));
  write("d4.md", md_note("D4", "2026-01-04T09:00:00Z", "caf\xe9 in the body"));
  write("old.md", md_note("Old", "2025-01-01T09:00:00Z", "caf\xe9 in the body"));
  write("memo.md", "---\ntitle: Memo\ntype: memo\ndate: 2026-02-01T09:00:00Z\n---\n\ncaf\xe9\n");
  struct Case {
    std::optional<std::size_t> limit;
    SearchFilters filters;
    std::vector<std::string> shown;
    std::uint64_t left_out;
  } cases[] = {
      {2, {}, {"d3.md", "d2.md"}, 2},  // memo.md and d4.md come first and are left out
      {1, {.content_type = "meeting"}, {"d3.md"}, 1},
      {3, {.content_type = "meeting"}, {"d3.md", "d2.md", "d1.md"}, 1},
      {std::nullopt, {.content_type = "meeting"}, {"d3.md", "d2.md", "d1.md"}, 2},
      {std::nullopt, {}, {"d3.md", "d2.md", "d1.md"}, 3},
      {0, {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit ? std::to_string(*c.limit) : "all");
    std::uint64_t left_out = 99;
    auto hits = search_with_mode("", config, c.filters, SearchMode::Auto, &left_out, c.limit);
    ASSERT_TRUE(hits) << hits.error().text();
    EXPECT_EQ(names(*hits), c.shown);
    EXPECT_EQ(left_out, c.left_out);
  }
}

// Past its first batch the listing orders further notes as it needs them: twenty newer
// notes that no reader takes push the shown ones into the second batch, and with the
// restricted notes, newer than all, a longer listing runs on from them into the others.
TEST_F(Modes, ListingPastTheFirstBatchKeepsTheOrder) {
  const auto day = [](int month, int d) { return fmt::format("2026-{:02}-{:02}T09:00:00Z", month, d); };
  for (int d = 1; d <= 20; ++d) {
    write(fmt::format("bad-{:02}.md", d), md_note("Bad", day(2, d), "caf\xe9 in the body"));
    write(fmt::format("ok-{:02}.md", d), md_note("Ok", day(1, d), "x"));
    write(fmt::format("r-{:02}.md", d), md_note("R", day(3, d), "x", "sensitivity: restricted\n"));
  }
  std::vector<std::string> normal, with_restricted;
  for (int d = 20; d >= 1; --d) normal.push_back(fmt::format("ok-{:02}.md", d));
  for (int d = 20; d >= 1; --d) with_restricted.push_back(fmt::format("r-{:02}.md", d));
  for (int d = 20; d >= 16; --d) with_restricted.push_back(fmt::format("ok-{:02}.md", d));
  struct Case {
    std::size_t limit;
    SearchFilters filters;
    std::vector<std::string> shown;
  } cases[] = {
      {3, {}, {"ok-20.md", "ok-19.md", "ok-18.md"}},
      {20, {}, normal},
      {25, {.include_restricted = true}, with_restricted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    std::uint64_t left_out = 99;
    auto hits = search_with_mode("", config, c.filters, SearchMode::Auto, &left_out, c.limit);
    ASSERT_TRUE(hits) << hits.error().text();
    EXPECT_EQ(names(*hits), c.shown);
    EXPECT_EQ(left_out, 20u);
  }
}

// The listing's second scan compares statuses: a note replaced by one of the same text
// (a new file renamed into place) is a change; changed before both rescans, the listing
// fails; changed before one, it is repeated and answers.
TEST_F(Modes, ListingRescanSeesAReplacedNote) {
  const std::string text = md_note("A", "2026-01-01T09:00:00Z", "x");
  const fs::path a = write("a.md", text);
  for (int changes : {1, 2}) {
    SCOPED_TRACE(changes);
    int seen = 0;
    storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
      if (point != "search.before_rescan" || ++seen > changes) return;
      std::ofstream(config.output_dir / "a.tmp", std::ios::trunc) << text;
      fs::rename(config.output_dir / "a.tmp", a);
    });
    auto hits = search_with_mode("", config, {}, SearchMode::Auto);
    if (changes == 1) {
      ASSERT_TRUE(hits) << hits.error().text();
      EXPECT_EQ(names(*hits), std::vector<std::string>{"a.md"});
    } else {
      ASSERT_FALSE(hits);
      EXPECT_EQ(hits.error().text(), "I/O error: meeting corpus changed while materializing the result");
    }
  }
}

// A note changed while the first scan reads its front is a change the rescan sees: the
// listing is repeated and shows the note as it is afterwards, nothing left out. The
// front read first is never what the listing shows.
TEST_F(Modes, ListingOfANoteChangedWhileItsFrontIsReadShowsItAsItIsAfter) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::string shown;
    std::string title;
  };
  const std::string newer = md_note("Newer", "2026-02-01T09:00:00Z", "y");
  const Case cases[] = {
      {"rewritten in place", [&](const fs::path& p) { std::ofstream(p, std::ios::trunc) << newer; }, "a.md", "Newer"},
      {"replaced",
       [&](const fs::path& p) {
         std::ofstream(p.parent_path() / "a.tmp", std::ios::trunc) << newer;
         fs::rename(p.parent_path() / "a.tmp", p);
       },
       "a.md", "Newer"},
      {"moved", [](const fs::path& p) { fs::rename(p, p.parent_path() / "moved.md"); }, "moved.md", "A"},
      {"given a second link", [](const fs::path& p) { fs::create_hard_link(p, p.parent_path() / "b.txt"); }, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"a.md", "moved.md", "b.txt"}) fs::remove(config.output_dir / name);
    const fs::path a = write("a.md", md_note("A", "2026-01-01T09:00:00Z", "x"));
    std::atomic<int> seen = 0;
    storage::policy_fs::seam::ScopedHook hook([&](std::string_view point) {
      if (point == "corpus.after_head" && ++seen == 1) c.change(a);
    });
    std::uint64_t left_out = 99;
    auto hits = search_with_mode("", config, {}, SearchMode::Auto, &left_out);
    ASSERT_TRUE(hits) << hits.error().text();
    if (c.shown.empty()) {
      // A note with two links is no note the listing reads: left out, and said so.
      EXPECT_TRUE(hits->empty());
      EXPECT_EQ(left_out, 1u);
      continue;
    }
    ASSERT_EQ(names(*hits), std::vector<std::string>{c.shown});
    EXPECT_EQ((*hits)[0].title, c.title);
    EXPECT_EQ(left_out, 0u);
  }
}

// The listing orders by a quick look at each front matter and reads it in full only
// for what it shows: a note the look is sure of but the full reader refuses never
// shows, is not counted as left out, and the next one takes its place; notes the look
// is not sure of are ordered by the full reader where they belong.
TEST_F(Modes, ListingOfAwkwardFrontMatterMatchesTheFullReader) {
  const auto note = [](std::string_view head) { return "---\ntitle: N\n" + std::string(head) + "---\n\nbody\n"; };
  write("refused-newest.md", note("type: meeting\ndate: 2027-01-01T09:00:00Z\nduration: [1, 2]\n"));
  write("refused-repeat.md", note("type: meeting\ndate: 2027-01-02T09:00:00Z\ntags: []\ntags: []\n"));
  write("commented.md", note("type: meeting # as recorded\ndate: 2026-06-01T09:00:00Z # moved\n"));
  write("block-title.md", "---\ntitle: |\n  date: 2030-01-01\ntype: memo\ndate: 2026-05-01T09:00:00Z\n---\n");
  write("quoted.md", note("type: 'meeting'\ndate: \"2026-04-01T09:00:00+02:00\"\nsensitivity: \"normal\"\n"));
  write("crlf.md", "---\r\ntitle: C\r\ntype: memo\r\ndate: 2026-03-01T09:00:00Z\r\n---\r\n\r\nbody\r\n");
  write("restricted.md", note("type: meeting\ndate: 2028-01-01T09:00:00Z\nsensitivity: 'restricted'\n"));
  write("plain.md", note("type: meeting\ndate: 2026-02-01T09:00:00Z\n"));
  struct Case {
    std::optional<std::size_t> limit;
    SearchFilters filters;
    std::vector<std::string> shown;
  } cases[] = {
      {std::nullopt, {}, {"commented.md", "block-title.md", "quoted.md", "crlf.md", "plain.md"}},
      {2, {}, {"commented.md", "block-title.md"}},
      {std::nullopt, {.content_type = "memo"}, {"block-title.md", "crlf.md"}},
      {std::nullopt, {.since = "2026-04-01"}, {"commented.md", "block-title.md", "quoted.md"}},
      {3, {.include_restricted = true}, {"restricted.md", "commented.md", "block-title.md"}},
      {std::nullopt,
       {.content_type = "meeting", .include_restricted = true},
       {"restricted.md", "commented.md", "quoted.md", "plain.md"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit ? std::to_string(*c.limit) : "all");
    std::uint64_t left_out = 99;
    auto hits = search_with_mode("", config, c.filters, SearchMode::Auto, &left_out, c.limit);
    ASSERT_TRUE(hits) << hits.error().text();
    EXPECT_EQ(names(*hits), c.shown);
    EXPECT_EQ(left_out, 0u);
  }
  const auto all = find("", {});
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0].title, "N");
  EXPECT_EQ(all[0].date, "2026-06-01T09:00:00+00:00");
  EXPECT_EQ(all[0].content_type, "meeting");
}

}  // namespace
}  // namespace orvane::search
