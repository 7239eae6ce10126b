// The weekly summary and the proactive context bundle: their documents as tables over
// hand-built report inputs, both built over a small hand-made library (the seven-day
// window, restricted meetings, memos), and the digest rows as a page calls them (the
// answers, the worker's failure, the voice list).
#include "orvane/desktop_library/weekly_summary.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_library/library_digest_rows.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/speakers/voice_profiles.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_library::commands {
namespace {

namespace fs = std::filesystem;
namespace dd = desktop_dispatch;
using test_support::ScopedEnv;
using test_support::TempDir;

search::SearchHit hit(std::string title, std::string type = "meeting") {
  search::SearchHit h;
  h.title = std::move(title);
  h.date = "2026-03-02T10:00:00+00:00";
  h.content_type = std::move(type);
  return h;
}

search::StaleCommitment stale(std::string what, std::optional<std::string> who) {
  search::StaleCommitment s;
  s.entry.what = std::move(what);
  s.entry.who = std::move(who);
  return s;
}

graph::PersonSummary person(std::string name, double days) {
  graph::PersonSummary p;
  p.name = std::move(name);
  p.days_since = days;
  return p;
}

const std::string monday_brief =
    "## Monday Brief\n\n- Confirm the highest-risk open commitment.\n"
    "- Review the most important decision conflict before the next meeting.\n"
    "- Turn the most important meeting into a durable artifact if it is still only in transcript form.\n";

TEST(WeeklySummary, AnEmptyWeekShowsEveryFixedLine) {
  EXPECT_EQ(weekly_summary_markdown({}),
            "# Weekly Summary\n\n## Volume\n\n- 0 meeting or memo artifact(s) in the last 7 days.\n\n"
            "## Recent Meetings\n\n- No meetings or memos in the last 7 days.\n\n"
            "## Decision Arcs\n\n- No conflicting decision arcs detected.\n\n"
            "## Stale Commitments\n\n- No stale commitments detected.\n\n"
            "## Open Actions\n\n- No open action items found.\n\n" +
                monday_brief);
}

TEST(WeeklySummary, BlocksKeepTheirOrderAndCapsAndTheVolumeCountsEverything) {
  WeeklyInputs in;
  for (int i = 1; i <= 9; ++i) in.recent.push_back(hit("N" + std::to_string(i), i == 2 ? "memo" : "meeting"));
  for (int i = 1; i <= 6; ++i) {
    search::DecisionConflict c;
    c.topic = "T" + std::to_string(i);
    c.latest.what = "D" + std::to_string(i);
    in.consistency.decision_conflicts.push_back(c);
  }
  in.consistency.stale_commitments = {stale("Send deck", "Ann"), stale("Book room", std::nullopt)};
  search::OpenActionItem due{"", "", "", "Bo", "Draft plan", "2026-03-09"};
  search::OpenActionItem undated{"", "", "", "Cy", "Call vendor", std::nullopt};
  in.open_actions = {due, undated};

  const std::string md = weekly_summary_markdown(in);
  const std::string date = "(2026-03-02T10:00:00+00:00)";
  std::string recent;
  for (int i = 1; i <= 6; ++i) recent += "- N" + std::to_string(i) + " " + date + (i < 6 ? "\n" : "");
  EXPECT_EQ(md, "# Weekly Summary\n\n## Volume\n\n- 9 meeting or memo artifact(s) in the last 7 days.\n\n"
                "## Recent Meetings\n\n" + recent + "\n\n"
                "## Decision Arcs\n\n- T1 -> D1\n- T2 -> D2\n- T3 -> D3\n- T4 -> D4\n- T5 -> D5\n\n"
                "## Stale Commitments\n\n- Send deck (Ann)\n- Book room\n\n"
                "## Open Actions\n\n- Bo: Draft plan (due 2026-03-09)\n- Cy: Call vendor\n\n" + monday_brief);
}

// The digest names no owner for an item nobody owns.
TEST(WeeklySummary, WordsForNobodyNameNoOwner) {
  WeeklyInputs in;
  in.consistency.stale_commitments = {stale("Call back", "TBD"), stale("Send notes", "unassigned")};
  in.open_actions = {{"", "", "", "unassigned", "Book room", std::nullopt}, {"", "", "", "N/A", "Pick a venue", "Friday"}};
  const std::string md = weekly_summary_markdown(in);
  EXPECT_NE(md.find("## Stale Commitments\n\n- Call back\n- Send notes\n\n"), std::string::npos) << md;
  EXPECT_NE(md.find("## Open Actions\n\n- Book room\n- Pick a venue (due Friday)\n\n"), std::string::npos) << md;
}

TEST(ProactiveContext, MeetingsAndMemosAreCountedFromWhatIsListed) {
  struct Case {
    std::vector<std::string> types;
    std::uint64_t meetings, memos;
  };
  for (const Case& c : std::vector<Case>{
           {{}, 0, 0},
           {{"meeting", "meeting", "meeting", "meeting", "meeting", "memo"}, 4, 1},
           // Only the exact text "memo" is a memo.
           {{"memos", "Memo", "memo", "dictation"}, 3, 1},
           {{"memo", "memo", "memo", "memo", "memo"}, 0, 4},
       }) {
    ProactiveInputs in;
    for (const std::string& t : c.types) in.recent.push_back(hit(t, t));
    in.losing_touch.emplace();
    const auto bundle = proactive_context_bundle(in);
    EXPECT_EQ(bundle.recent_meeting_count, c.meetings) << c.types.size();
    EXPECT_EQ(bundle.recent_memo_count, c.memos) << c.types.size();
    EXPECT_EQ(bundle.summary, fmt::format("{} meetings \u00b7 {} memos \u00b7 0 stale commitments \u00b7 0 losing-touch alerts",
                                          c.meetings, c.memos));
  }
}

TEST(ProactiveContext, AnEmptyWeekAndTheLosingTouchLines) {
  ProactiveInputs in;
  in.losing_touch.emplace();
  EXPECT_EQ(proactive_context_bundle(in).markdown,
            "# Proactive Context\n\n## Recent Meetings\n\n- No recent meetings.\n\n"
            "## Recent Memos\n\n- No recent memos.\n\n## Stale Commitments\n\n- No stale commitments.\n\n"
            "## Losing Touch\n\n- No losing-touch alerts.\n");

  in.stale_commitments = {stale("A", "Ann"), stale("B", std::nullopt), stale("C", std::nullopt), stale("D", std::nullopt),
                          stale("E", std::nullopt)};
  in.losing_touch = std::vector{person("Ann", 12.5), person("Bo", 12.4), person("Cy", 0.5), person("Di", 40),
                                person("Ed", 3)};
  const auto bundle = proactive_context_bundle(in);
  EXPECT_NE(bundle.markdown.find("## Stale Commitments\n\n- A (Ann)\n- B\n- C\n- D\n\n## Losing Touch\n\n"
                                 "- Ann (last 13d ago)\n- Bo (last 12d ago)\n- Cy (last 1d ago)\n- Di (last 40d ago)\n"),
            std::string::npos)
      << bundle.markdown;
  EXPECT_EQ(bundle.summary, "0 meetings \u00b7 0 memos \u00b7 4 stale commitments \u00b7 4 losing-touch alerts");
  EXPECT_EQ(bundle.stale_commitment_count, 4u);
  EXPECT_EQ(bundle.losing_touch_count, 4u);

  in.losing_touch.reset();  // the graph could not answer: the bundle still stands
  const auto without = proactive_context_bundle(in);
  EXPECT_TRUE(without.summary.ends_with("\u00b7 relationship alerts unavailable (projection could not be verified)"))
      << without.summary;
  EXPECT_TRUE(without.markdown.ends_with("## Losing Touch\n\n- Relationship alerts are unavailable because the bounded "
                                         "live projection could not be verified.\n"));
  EXPECT_EQ(without.losing_touch_count, 0u);
}

TEST(DigestLines, EachFormatterTakesItsKindFromTheFrontUpToItsCount) {
  const std::vector<search::SearchHit> hits = {hit("Standup"), hit("Idea", "memo"), hit("Review", "note"),
                                               hit("Walk", "memo"), hit("Retro")};
  search::DecisionConflict conflict;
  conflict.topic = "Pricing";
  conflict.latest.what = "Raise to $12";
  const std::vector<search::DecisionConflict> conflicts(3, conflict);
  const std::string on = " (2026-03-02T10:00:00+00:00)";
  struct Case {
    const char* name;
    std::vector<std::string> lines, expected;
  };
  const Case cases[] = {
      {"meetings skip memos", format_recent_meetings(hits, 2), {"Standup" + on, "Review" + on}},
      {"memos only", format_recent_memos(hits, 4), {"Idea" + on, "Walk" + on}},
      {"detail keeps every kind", format_with_detail(hits, 3), {"- Standup" + on, "- Idea" + on, "- Review" + on}},
      {"a count of none", format_with_detail(hits, 0), {}},
      {"transitions", format_transition(conflicts, 2), {"- Pricing -> Raise to $12", "- Pricing -> Raise to $12"}},
      {"fewer than the limit", format_recent_meetings({hit("Only")}, 4), {"Only" + on}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.lines, c.expected) << c.name;
}

TEST(SevenDays, TheWindowIsSixHundredThousandSecondsOnTheLocalClock) {
  test_support::ScopedTz tz{"CET-1CEST,M3.5.0,M10.5.0/3"};
  // A week that crosses the change to summer time is still 604,800 seconds long.
  const auto now = std::chrono::sys_days{std::chrono::year{2026} / 4 / 1} + std::chrono::hours(10);
  EXPECT_EQ(seven_days_before(now), "2026-03-25T11:00:00+01:00");
}

class DigestLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(meetings_);
    fs::create_directories(dir_ / "home");
    std::ofstream(config_path_) << "output_dir = \"" << meetings_.string() << "\"\n";
    const auto day = std::chrono::hours(24);
    write("weekly.md", "Weekly", now_ - 1 * day, "meeting", "");
    write("memo.md", "Idea", now_ - 2 * day, "memo", "");
    write("secret.md", "Secret", now_ - 3 * day, "meeting", "sensitivity: restricted\n");
    write("old.md", "Old", now_ - 9 * day, "meeting", "");
  }
  void write(const std::string& name, const std::string& title, base::timefmt::Clock::time_point at,
             const std::string& type, const std::string& extra) {
    std::ofstream(meetings_ / name) << "---\ntitle: " << title << "\ntype: " << type
                                    << "\ndate: " << base::timefmt::rfc3339_local(at) << "\n"
                                    << extra << "---\n\nHi.\n";
  }
  config::Config config() const { return config::Config::load_from(config_path_); }

  TempDir dir_;
  ScopedEnv home_{"HOME", dir_.path().string()};
  ScopedEnv store_{"ORVANE_HOME", (dir_ / "home").string()};
  ScopedEnv data_{"ORVANE_DATA_DIR", (dir_ / "data").string()};
  ScopedEnv isolated_{"PELLUM_ISOLATED_STATE", "1"};
  fs::path meetings_ = dir_ / "meetings";
  fs::path config_path_ = dir_ / "config.toml";
  ScopedEnv config_env_{"ORVANE_CONFIG_PATH", config_path_.string()};
  base::timefmt::Clock::time_point now_ = base::timefmt::Clock::now();
};

TEST_F(DigestLibrary, TheWeekIncludesRestrictedMeetingsOnlyInTheWeeklySummary) {
  auto weekly = build_weekly_summary(config(), now_);
  ASSERT_TRUE(weekly) << weekly.error().text();
  EXPECT_NE(weekly->find("- 3 meeting or memo artifact(s) in the last 7 days."), std::string::npos) << *weekly;
  EXPECT_NE(weekly->find("- Secret ("), std::string::npos);
  EXPECT_EQ(weekly->find("- Old ("), std::string::npos);

  auto bundle = build_proactive_context_bundle(config(), now_, [](const config::Config&) {
    return std::optional<std::vector<graph::PersonSummary>>(std::vector{person("Ann", 20)});
  });
  ASSERT_TRUE(bundle) << bundle.error().text();
  EXPECT_EQ(bundle->markdown.find("Secret"), std::string::npos) << bundle->markdown;
  EXPECT_NE(bundle->markdown.find("## Recent Meetings\n\n- Weekly ("), std::string::npos) << bundle->markdown;
  EXPECT_NE(bundle->markdown.find("## Recent Memos\n\n- Idea ("), std::string::npos) << bundle->markdown;
  EXPECT_EQ(bundle->summary, "1 meetings \u00b7 1 memos \u00b7 0 stale commitments \u00b7 1 losing-touch alerts");

  // The people graph itself, over notes without attendees: nobody to lose touch with.
  auto graph = build_proactive_context_bundle(config(), now_, graph_losing_touch());
  ASSERT_TRUE(graph) << graph.error().text();
  EXPECT_TRUE(graph->summary.ends_with("\u00b7 0 losing-touch alerts")) << graph->summary;
}

TEST_F(DigestLibrary, AMissingMeetingsFolderFailsBothWithTheSearchText) {
  fs::remove_all(meetings_);
  auto weekly = build_weekly_summary(config(), now_);
  auto bundle = build_proactive_context_bundle(config(), now_, {});
  ASSERT_FALSE(weekly);
  ASSERT_FALSE(bundle);
  EXPECT_FALSE(weekly.error().text().empty());
  EXPECT_EQ(bundle.error().text(), weekly.error().text());
}

class DigestRows : public DigestLibrary {
 protected:
  dd::Answer call(std::string name, commands::LosingTouchSource graph) {
    dd::Rows rows;
    bind_library_digest_rows(rows, {std::make_shared<const desktop_state::Settings>(config_path_), [this] { return &runtime_; }, std::move(graph)});
    const auto grants = *dd::Grants::parse(
        R"({"main":{"pages":["pellum.html"],"commands":["cmd_weekly_summary","cmd_proactive_context_bundle","cmd_list_voices"]}})");
    dd::Managed managed;
    desktop_test_support::FakeInvoke invoke{rows, grants, managed};
    return invoke.answer(std::move(name), dd::Payload(nlohmann::json::object()));
  }
  // The digests are built on its blocking pool, as in the program.
  dd::TaskRuntime runtime_{[](dd::TaskRuntime::Job job) { job(); }};
};

TEST_F(DigestRows, EachRowAnswersAsThePageReadsIt) {
  const auto weekly = call("cmd_weekly_summary", {});
  ASSERT_TRUE(weekly.ok) << weekly.json;
  EXPECT_TRUE(weekly.json.starts_with(R"({"markdown":"# Weekly Summary\n\n## Volume\n\n- 3 )")) << weekly.json;

  const auto bundle = call("cmd_proactive_context_bundle", [](const config::Config&) { return std::nullopt; });
  ASSERT_TRUE(bundle.ok) << bundle.json;
  EXPECT_TRUE(bundle.json.starts_with(R"({"summary":"1 meetings · 1 memos · 0 stale commitments · relationship )"))
      << bundle.json;
  EXPECT_TRUE(bundle.json.ends_with(R"("recentMeetingCount":1,"recentMemoCount":1,"staleCommitmentCount":0,)"
                                    R"("losingTouchCount":0})"))
      << bundle.json;

  const auto failed = call("cmd_proactive_context_bundle", [](const config::Config&) -> std::optional<std::vector<graph::PersonSummary>> {
    throw std::runtime_error("graph went away");
  });
  EXPECT_EQ(failed, dd::failure_text("proactive context worker failed: graph went away"));
}

TEST_F(DigestRows, VoicesAreListedInTheCommandLinesFormFromAStoreMadeOnFirstUse) {
  const fs::path store = dir_ / "data" / "voices.db";
  EXPECT_EQ(call("cmd_list_voices", {}), dd::success("[]"));
  EXPECT_TRUE(fs::exists(store));
  {
    auto db = speakers::voice::open_db_at(store);
    ASSERT_TRUE(db);
    ASSERT_TRUE(speakers::voice::save_profile(*db, "ada", "Ada", {1, 2}, "self-enrollment", "m1"));
  }
  const auto listed = call("cmd_list_voices", {});
  ASSERT_TRUE(listed.ok) << listed.json;
  const auto profiles = nlohmann::ordered_json::parse(listed.json);
  ASSERT_EQ(profiles.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : profiles[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"person_slug", "name", "enrolled_at", "updated_at", "sample_count", "source",
                                            "model_version"}));
  EXPECT_EQ(profiles[0]["person_slug"], "ada");
  EXPECT_EQ(profiles[0]["sample_count"], 1);
}

}  // namespace
}  // namespace orvane::desktop_library::commands
