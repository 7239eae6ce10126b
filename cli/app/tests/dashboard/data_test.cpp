// The dashboard's data from small meetings folders: which notes are listed (those every
// reader takes; the others are named), what each field reads leniently from their front
// matter, the totals, the duration and hour texts, the snippet, a walk the corpus budget
// cuts, and the document's exact shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dashboard/data.hpp"
#include "dashboard/rules.hpp"
#include "orvane/base/text/shell.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using dashboard::body_snippet;
using dashboard::collect_data;
using dashboard::DashboardData;
using dashboard::hours_captured;
using dashboard::parse_duration_secs;
using orvane::test_support::TempDir;
using orvane::test_support::write_text;

TEST(DashboardDuration, ReadsTheFormsPeopleWrite) {
  struct Case {
    const char* text;
    std::uint64_t seconds;
  };
  for (const Case& c : std::vector<Case>{{"45:30", 2730},
                                         {"1:02:03", 3723},
                                         {"30:00", 1800},
                                         {"0:30:00", 1800},
                                         {"  +5:+07  ", 307},
                                         {"1h 30m", 5400},
                                         {"45m", 2700},
                                         {"90s", 90},
                                         {"1m 30s", 90},
                                         {"2 hours", 7200},
                                         {"42 min", 2520},
                                         {"1H30M", 5400},
                                         {"1h30", 3600},
                                         {"1:2:3:4", 0},
                                         {"1: 30", 0},
                                         {"1.5h", 0},
                                         {"n/a", 0},
                                         {"5s 3m", 0},
                                         {"0", 0},
                                         {"", 0},
                                         {"-5m", 0},
                                         {"99999999999999999999h", 0},
                                         {"18446744073709551615h", UINT64_MAX}})
    EXPECT_EQ(parse_duration_secs(c.text), c.seconds) << c.text;
}

TEST(DashboardDuration, HoursCapturedRoundsHalvesToEven) {
  struct Case {
    std::uint64_t seconds;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{0, "0m"},
                                         {29, "0m"},
                                         {30, "0m"},
                                         {90, "2m"},
                                         {150, "2m"},
                                         {1800, "30m"},
                                         {3599, "60m"},
                                         {3600, "1.0"},
                                         {4500, "1.2"},
                                         {4860, "1.4"},
                                         {5400, "1.5"},
                                         {45000, "12.5"}})
    EXPECT_EQ(hours_captured(c.seconds), c.text) << c.seconds;
}

TEST(DashboardSnippet, RunsLinesTogetherAndKeepsTwoHundredCharacters) {
  EXPECT_EQ(body_snippet("\n# Weekly sync\nWe agreed on the plan.\n"), "# Weekly syncWe agreed on the plan.");
  EXPECT_EQ(body_snippet("  a\tb\x7f"
                         "c\u0085d  "),
            "abcd");
  std::string long_text;
  for (int i = 0; i < 250; ++i) long_text += "é";
  const std::string snippet = body_snippet("\n\n" + long_text);
  EXPECT_EQ(snippet.size(), 400u) << "200 two-byte characters";
  // Surrounding white space is trimmed after the cut, not before it.
  EXPECT_EQ(body_snippet(std::string(199, 'a') + "   b"), std::string(199, 'a'));
}

class DashboardData_ : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path meetings = dir.path() / "meetings";

  void SetUp() override { fs::create_directories(meetings); }

  // A note every reader takes: the front matter given, with a type and a date when it
  // gives none.
  fs::path note(const std::string& name, std::string frontmatter, const std::string& body = "Body.\n") {
    const fs::path path = meetings / name;
    fs::create_directories(path.parent_path());
    if (frontmatter.find("type:") == std::string::npos) frontmatter += "type: meeting\n";
    if (frontmatter.find("date:") == std::string::npos) frontmatter += "date: 2026-01-01\n";
    write_text(path, "---\n" + frontmatter + "---\n" + body);
    return path;
  }
  std::string left_out(const std::string& name, const std::string& what) const {
    const std::string path = fs::canonical(meetings / name).native();
    return path + ": " + what + ", so it is left out; repair it, or remove the note with `pellum delete " +
           base::text::shell_quote(path) + " --force`";
  }
  DashboardData collect() { return collect_data(meetings, note::markdown::ActiveCorpusBudget::standard()); }

  static std::vector<std::string> titles(const DashboardData& data) {
    std::vector<std::string> out;
    for (const auto& m : data.meetings) out.push_back(m.title);
    return out;
  }
};

TEST_F(DashboardData_, ListsActiveMarkdownNotesWithFrontMatterNewestFirst) {
  note("b.md", "title: B\ndate: 2026-03-02\n");
  note("2026/03/c.md", "title: C\ndate: 2026-03-03T10:00:00+01:00\n");
  note("a.md", "title: A\ndate: 2026-03-01\n");
  note("same-date.md", "title: Undated\n");
  note("processed/p.md", "title: Processed\n");
  note("failed/f.md", "title: Failed\n");
  note("archive/gone.md", "title: Archived\n");
  note("sub/.hidden/h.md", "title: Hidden\n");
  note(".md", "title: Dot\n");
  note("x.MD", "title: Upper\n");
  note("x.markdown", "title: Markdown\n");
  note("secret.md", "title: Secret\nsensitivity: restricted\n");
  note("open.md", "title: Open\nsensitivity: normal\n");
  write_text(meetings / "plain.md", "No front matter at all.\n");
  const fs::path outside = dir.path() / "outside.md";
  write_text(outside, "---\ntitle: Outside\n---\n");
  fs::create_symlink(outside, meetings / "link.md");
  fs::create_directory_symlink(dir.path(), meetings / "linked-dir");

  const auto data = collect();
  ASSERT_EQ(data.meetings.size(), 5u) << ::testing::PrintToString(titles(data));
  EXPECT_EQ(data.meetings[0].title, "C");
  EXPECT_EQ(data.meetings[1].title, "B");
  EXPECT_EQ(data.meetings[2].title, "A");
  // Equal dates come last, in walk order among themselves.
  std::vector<std::string> same = {data.meetings[3].title, data.meetings[4].title};
  std::ranges::sort(same);
  EXPECT_EQ(same, (std::vector<std::string>{"Open", "Undated"}));
  EXPECT_EQ(data.stats.total_meetings, 5u);
  EXPECT_EQ(data.meetings[0].path, fs::canonical(meetings / "2026/03/c.md").string());
  // The file without front matter and the link are no notes: named, with the way out.
  const std::string link = fs::canonical(meetings).native() + "/link.md";
  EXPECT_EQ(data.warnings,
            (std::vector<std::string>{link + ": it is a symbolic link, which readers do not follow, so it is left out; put "
                                             "the note itself in its place, or remove the link with `pellum delete " +
                                          base::text::shell_quote(link) + " --force`",
                                      left_out("plain.md", "it has no front matter")}));
}

TEST_F(DashboardData_, AMeetingsFolderInsideAFailedFolderListsNothing) {
  meetings = dir.path() / "failed" / "meetings";
  fs::create_directories(meetings);
  note("a.md", "title: A\n");
  EXPECT_TRUE(collect().meetings.empty());
}

TEST_F(DashboardData_, ReadsFieldsAsWrittenAndLeavesOutWhatNoReaderTakes) {
  note("m.md",
       "title: \"Quarterly: review\"\ndate: 2026-03-02T09:00:00Z\nduration: 1h 30m\nsource: zoom\n"
       "speaker_map:\n  - {speaker_label: SPEAKER_1, name: Ann, confidence: high, source: manual}\n"
       "  - {speaker_label: SPEAKER_2, name: Bo, confidence: low, source: llm}\n"
       "decisions:\n  - text: Ship it\n  - text: Hire\n    topic: people\n"
       "action_items:\n  - assignee: Ann\n    task: Write\n    due: 2026-03-09\n    status: open\n",
       "\n# Review\nWe met.\n");
  note("memo.md", "title: Memo\ntype: memo\n");
  // Front matter every command refuses, in the forms a hand edit leaves: none of it is
  // counted, and each note is named.
  note("bad.md", "title: Broken\ntags: [a, b\nduration: 10m\nattendees:\n  - Zed\n");
  note("tab.md", "title: Tab\n\tduration: 10m\n");
  write_text(meetings / "fence.md", "----\ntitle: Fence\ntype: meeting\ndate: 2026-01-01\n----\n\nBody.\n");
  note("quote.md", "title: \"Unclosed\nduration: 10m\n");

  const auto data = collect();
  ASSERT_EQ(data.meetings.size(), 2u) << ::testing::PrintToString(titles(data));
  const auto& m = data.meetings[0];
  EXPECT_EQ(m.title, "Quarterly: review");
  EXPECT_EQ(m.date, "2026-03-02T09:00:00Z");
  EXPECT_EQ(m.duration, "1h 30m");
  EXPECT_EQ(m.content_type, "meeting");
  EXPECT_EQ(m.source, "zoom");
  EXPECT_EQ(m.snippet, "# ReviewWe met.");
  EXPECT_EQ(m.speaker_count, 2u);
  ASSERT_EQ(m.decisions.size(), 2u);
  EXPECT_EQ(m.decisions[0].dump(), R"({"text":"Ship it"})");
  EXPECT_EQ(m.decisions[1].dump(), R"({"text":"Hire","topic":"people"})");
  ASSERT_EQ(m.action_items.size(), 1u);
  EXPECT_EQ(m.action_items[0].dump(), R"({"assignee":"Ann","due":"2026-03-09","status":"open","task":"Write"})");
  EXPECT_EQ(data.meetings[1].content_type, "memo");
  EXPECT_EQ(data.stats.people_count, 2u) << "Ann and Bo from the speaker map; Zed's note does not read";
  EXPECT_EQ(data.stats.hours_captured, "1.5");
  ASSERT_EQ(data.warnings.size(), 4u) << ::testing::PrintToString(data.warnings);
  for (const std::string& name : {"bad.md", "fence.md", "quote.md", "tab.md"})
    EXPECT_TRUE(std::ranges::any_of(data.warnings, [&](const std::string& w) {
      return w.starts_with(fs::canonical(meetings / name).native() + ": its front matter does not read, so it is left out (");
    })) << name;
}

TEST_F(DashboardData_, TheSampleMarkerIsNoTopic) {
  note("1.md", "title: One\ntags: [orvane-demo-seed, launch]\n");
  note("2.md", "title: Two\ntags:\n  - orvane-demo-seed\n");
  const auto data = collect();
  ASSERT_EQ(data.topics.size(), 1u);
  EXPECT_EQ(data.topics[0].tag, "launch");
  EXPECT_EQ(data.stats.total_meetings, 2u);
}

TEST_F(DashboardData_, CountsTagsPeopleAndDurationsThatGiveNoTime) {
  note("1.md",
       "title: One\ntags: [roadmap, roadmap, 2026, true, \"2027\", ~]\nattendees: [Ann, ann]\n"
       "duration: \"30:00\"\n");
  note("2.md",
       "title: Two\ntags:\n  - roadmap\n  - hiring\npeople: [Ann, Bo]\nduration: 0:30:00\n"
       "speaker_map:\n  - {speaker_label: SPEAKER_1, name: Cy, confidence: high, source: llm}\n"
       "  - {speaker_label: SPEAKER_2, name: Cy, confidence: low, source: llm}\n");
  note("3.md", "title: Three\nduration: n/a\n");
  note("4.md", "title: Four\nduration: 0\n");
  note("5.md", "title: Five\nduration: \"  \"\n");
  note("6.md", "title: Six\n");

  const auto data = collect();
  EXPECT_TRUE(data.warnings.empty()) << ::testing::PrintToString(data.warnings);
  ASSERT_EQ(data.topics.size(), 3u);
  EXPECT_EQ(data.topics[0].tag, "roadmap");
  EXPECT_EQ(data.topics[0].count, 3u);
  std::vector<std::pair<std::string, std::uint64_t>> rest = {{data.topics[1].tag, data.topics[1].count},
                                                             {data.topics[2].tag, data.topics[2].count}};
  std::ranges::sort(rest);
  EXPECT_EQ(rest, (std::vector<std::pair<std::string, std::uint64_t>>{{"2027", 1}, {"hiring", 1}}));
  EXPECT_EQ(data.stats.people_count, 4u) << "Ann, ann, Bo and Cy";
  EXPECT_EQ(data.stats.duration_skipped, 3u) << "n/a, 0 and a quoted blank";
  EXPECT_EQ(data.stats.hours_captured, "1.0");
}

TEST_F(DashboardData_, AMissingFolderGivesOneWarningAndZeroTotals) {
  const auto data = collect_data(dir.path() / "nowhere", note::markdown::ActiveCorpusBudget::standard());
  EXPECT_TRUE(data.meetings.empty());
  EXPECT_EQ(data.warnings,
            std::vector<std::string>{"Meetings directory not found: " + (dir.path() / "nowhere").string() +
                                     ". Using default ~/meetings/."});
  EXPECT_EQ(dashboard::data_json(data),
            R"({"meetings":[],"stats":{"total_meetings":0,"hours_captured":"0","people_count":0,"duration_skipped":0},)"
            R"("topics":[],"warnings":[")" +
                data.warnings[0] + R"("]})");
}

TEST_F(DashboardData_, AWalkTheBudgetCutsSaysSo) {
  for (int i = 0; i < 6; ++i) note("n" + std::to_string(i) + ".md", "title: N" + std::to_string(i) + "\n");
  auto budget = note::markdown::ActiveCorpusBudget::standard();
  budget.max_files = 3;
  auto data = collect_data(meetings, budget);
  EXPECT_LE(data.meetings.size(), 3u);
  ASSERT_EQ(data.warnings.size(), 1u);
  EXPECT_EQ(data.warnings[0], "The meetings folder is larger than one listing may read; " +
                                  std::to_string(data.meetings.size()) + " notes are shown, the rest are left out.");

  auto bytes = note::markdown::ActiveCorpusBudget::standard();
  bytes.max_bytes = 40;
  data = collect_data(meetings, bytes);
  EXPECT_LT(data.meetings.size(), 6u);
  EXPECT_EQ(data.warnings.size(), 1u);

  auto late = note::markdown::ActiveCorpusBudget::standard();
  late.deadline = std::chrono::steady_clock::now();
  data = collect_data(meetings, late);
  EXPECT_TRUE(data.meetings.empty());
  EXPECT_EQ(data.warnings, std::vector<std::string>{
                               "Reading the meetings folder took too long; 0 notes are shown, the rest are left out."});
}

TEST_F(DashboardData_, TheDocumentKeepsItsMembersInOrder) {
  note("m.md",
       "title: M\ndate: 2026-03-02\nduration: 45m\ntags: [x]\nattendees: [Ann]\n"
       "decisions: [{text: D, topic: T}]\naction_items: [{assignee: Ann, task: T, due: null, status: open}]\n",
       "Hello\n");
  const auto data = collect();
  const std::string path = fs::canonical(meetings / "m.md").string();
  EXPECT_EQ(dashboard::data_json(data),
            R"({"meetings":[{"title":"M","date":"2026-03-02","duration":"45m","content_type":"meeting","path":")" +
                path +
                R"(","snippet":"Hello","speaker_count":0,"decisions":[{"text":"D","topic":"T"}],)"
                R"("action_items":[{"assignee":"Ann","due":null,"status":"open","task":"T"}],"source":""}],)"
                R"("stats":{"total_meetings":1,"hours_captured":"45m","people_count":1,"duration_skipped":0},)"
                R"("topics":[{"tag":"x","count":1}],"warnings":[]})");
}

}  // namespace
}  // namespace orvane::cli_app
