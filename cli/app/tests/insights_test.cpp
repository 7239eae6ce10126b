// `pellum insights` through the real binary: filters, warnings, the row form, the
// default limit, and the deny policy leaving out meetings an assistant may not read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "program.hpp"
#include "orvane/base/json/nlohmann.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;

struct Logged {
  std::string kind = "decision";
  std::string content;
  std::string confidence = "strong";
  std::string source = "/m/standup.md";
  std::string timestamp = "2026-03-17T09:00:00+01:00";
  std::string owner;  // empty: none
  std::vector<std::string> participants = {"Dana Scully"};

  Logged& with_kind(std::string v) { return kind = std::move(v), *this; }
  Logged& with_confidence(std::string v) { return confidence = std::move(v), *this; }
  Logged& with_source(std::string v) { return source = std::move(v), *this; }
  Logged& at(std::string v) { return timestamp = std::move(v), *this; }
  Logged& owned_by(std::string v) { return owner = std::move(v), *this; }
  Logged& with_participants(std::vector<std::string> v) { return participants = std::move(v), *this; }
};

Logged item(std::string content) {
  Logged out;
  out.content = std::move(content);
  return out;
}

class InsightsCommand : public ::testing::Test {
 protected:
  Home home;

  void log(const std::vector<Logged>& insights) {
    std::ofstream out(home.data() / "events.jsonl", std::ios::app);
    for (const Logged& i : insights) {
      nlohmann::ordered_json insight = {{"kind", i.kind},
                                        {"content", i.content},
                                        {"confidence", i.confidence},
                                        {"participants", i.participants}};
      if (!i.owner.empty()) insight["owner"] = i.owner;
      insight["source_meeting"] = i.source;
      nlohmann::ordered_json line = {{"v", 1},
                                     {"seq", ++seq},
                                     {"timestamp", i.timestamp},
                                     {"event_type", "meeting.insight.detected"},
                                     {"insight", insight},
                                     {"meeting_title", "Standup"}};
      out << line.dump() << "\n";
    }
  }

  // The printed contents, checking the command succeeded.
  std::vector<std::string> contents(const std::vector<std::string>& args, std::string* err = nullptr,
                                    const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv = {"insights"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto run = home.run(argv, env);
    EXPECT_EQ(run.code(), 0) << run.err;
    if (err) *err = run.err;
    std::vector<std::string> out;
    for (const auto& row : nlohmann::json::parse(run.out)) out.push_back(row["content"]);
    return out;
  }

  std::uint64_t seq = 0;
};

using V = std::vector<std::string>;

// The log's reader holds timestamps in local time, so the row shows the local offset.
TEST_F(InsightsCommand, RowsAreSortedWithNullsAndTheLocalTime) {
  log({item("send deck").with_kind("commitment").with_participants({}).at("2026-03-17T09:00:00.250+01:00")});
  const auto run = home.run({"insights"}, {{"TZ", "UTC"}});
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.out,
            "[\n  {\n    \"confidence\": \"strong\",\n    \"content\": \"send deck\",\n    \"deadline\": null,\n"
            "    \"kind\": \"commitment\",\n    \"meeting_title\": \"Standup\",\n    \"owner\": null,\n"
            "    \"participants\": [],\n    \"source_meeting\": \"/m/standup.md\",\n"
            "    \"timestamp\": \"2026-03-17T08:00:00.250+00:00\",\n    \"topic\": null\n  }\n]\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(InsightsCommand, NoInsightsPrintAnEmptyArray) {
  const auto run = home.run({"insights"});
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.out, "[]\n");
}

TEST_F(InsightsCommand, FiltersAndTheirWarnings) {
  log({item("tentative one").with_confidence("tentative"),
       item("inferred one").with_confidence("inferred").at("2026-03-20T10:00:00+01:00"),
       item("strong one").with_kind("commitment").owned_by("Walter Skinner"),
       item("explicit one").with_kind("question").with_confidence("explicit").with_participants({"Fox Mulder"})});
  struct Case {
    std::vector<std::string> args;
    V want;
    std::string warnings;
  };
  const std::vector<Case> cases = {
      {{"--actionable", "--confidence", "bogus"}, {"strong one", "explicit one"}, ""},
      {{"-c", "inferred"}, {"inferred one", "strong one", "explicit one"}, ""},
      {{"--confidence", "Strong"}, {"tentative one", "inferred one", "strong one", "explicit one"},
       "warning: unknown confidence 'Strong', showing all\n"},
      {{"--kind", "question"}, {"explicit one"}, ""},
      {{"-k", "Decision"}, {"tentative one", "inferred one", "strong one", "explicit one"},
       "warning: unknown insight kind 'Decision', showing all\n"},
      {{"--participant", "skinn"}, {"strong one"}, ""},   // the owner
      {{"-p", "MULD"}, {"explicit one"}, ""},             // a participant, any case
      {{"--participant", "nobody"}, {}, ""},
      {{"--since", "2026-03-18"}, {"inferred one"}, ""},
      {{"--since", "2026-03-17T09:00:00Z"}, {"tentative one", "inferred one", "strong one", "explicit one"},
       "warning: invalid date '2026-03-17T09:00:00Z' (expected YYYY-MM-DD): trailing input\n"},
      {{"--since", "2026-02-30", "-k", "risk", "-c", "high"},
       {"tentative one", "inferred one", "strong one", "explicit one"},
       "warning: invalid date '2026-02-30' (expected YYYY-MM-DD): input is out of range\n"
       "warning: unknown insight kind 'risk', showing all\n"
       "warning: unknown confidence 'high', showing all\n"},
      {{"--limit", "2"}, {"strong one", "explicit one"}, ""},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(contents(c.args, &err), c.want) << fmt::format("{}", fmt::join(c.args, " "));
    EXPECT_EQ(err, c.warnings) << fmt::format("{}", fmt::join(c.args, " "));
  }
}

TEST_F(InsightsCommand, TheDefaultLimitKeepsTheFiftyNewestOldestFirst) {
  std::vector<Logged> many;
  for (int i = 1; i <= 80; ++i) many.push_back(item(fmt::format("item {}", i)));
  log(many);
  const V got = contents({});
  ASSERT_EQ(got.size(), 50u);
  EXPECT_EQ(got.front(), "item 31");
  EXPECT_EQ(got.back(), "item 80");
}

TEST_F(InsightsCommand, TheDenyPolicyLeavesOutMeetingsItCannotRead) {
  const fs::path meetings = home.meetings_folder();
  auto note = [&](const std::string& name, const std::string& extra) {
    const fs::path path = meetings / name;
    std::ofstream(path) << "---\ntitle: " << name << "\ntype: meeting\ndate: 2026-03-17T09:00:00+00:00\n"
                        << extra << "---\n\nBody\n";
    return path.string();
  };
  const std::string open = note("open.md", "");
  const std::string restricted = note("board.md", "sensitivity: restricted\n");
  const std::string secret = note("private.md", "visibility: private\n");
  log({item("open 1").with_source(open),
       item("restricted").with_source(restricted),
       item("private").with_source(secret),
       item("gone").with_source((meetings / "missing.md").string()),
       item("outside").with_source("/etc/hostname"),
       item("open 2").with_source(open)});
  const std::map<std::string, std::string> deny = {{"ORVANE_CLI_RESTRICTED_POLICY", "deny"}};
  EXPECT_EQ(contents({}, nullptr, deny), (V{"open 1", "open 2"}));
  // The limit counts what may be shown.
  EXPECT_EQ(contents({"--limit", "1"}, nullptr, deny), (V{"open 2"}));
  EXPECT_EQ(contents({}).size(), 6u);  // without the policy, every insight
}

}  // namespace
}  // namespace orvane::cli_app
