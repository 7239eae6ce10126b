// `pellum automate`: the digests and drafts byte for byte from fixed inputs, a run over
// a small library at a fixed time (files, modes, names), the refusal of an --output the
// run's own files would overwrite, and the real binary's two output modes.
#include "commands/automate.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "program.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/config/config.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/cli_tree/maintenance.hpp"

namespace orvane::cli_app {
namespace automate_test {

namespace fs = std::filesystem;
using orvane::test_support::mode_of;
using orvane::test_support::read_text;

search::SearchHit hit(std::string title, std::string type = "meeting") {
  search::SearchHit h;
  h.title = std::move(title);
  h.date = "2026-03-1" + std::to_string(h.title.size() % 10) + "T09:00:00+00:00";
  h.content_type = std::move(type);
  return h;
}

search::StaleCommitment stale(std::string what, std::optional<std::string> who = std::nullopt) {
  search::StaleCommitment s;
  s.entry.what = std::move(what);
  s.entry.who = std::move(who);
  return s;
}

TEST(AutomationDigest, EmptyLibrary) {
  EXPECT_EQ(automation_digest("proactive-context", {}),
            "# Proactive Context\n\n## Recent Meetings\n\n- No recent meetings.\n\n## Recent Memos\n\n- No recent "
            "memos.\n\n## Stale Commitments\n\n- No stale commitments.\n");
  EXPECT_EQ(
      automation_digest("weekly-summary", {}),
      "# Weekly Summary\n\n## Volume\n\n- 0 meeting or memo artifact(s) in the last 7 days.\n\n## Recent "
      "Meetings\n\n- No meetings or memos in the last 7 days.\n\n## Decision Arcs\n\n- No conflicting decision "
      "arcs detected.\n\n## Stale Commitments\n\n- No stale commitments detected.\n\n## Open Actions\n\n- No open "
      "action items found.\n");
}

TEST(AutomationDigest, ProactiveContextTakesFourOfEachKind) {
  AutomationInputs in;
  for (auto title : {"M1", "M2", "Memo", "M3", "M4", "M5", "M6"})
    in.hits.push_back(hit(title, title == std::string("Memo") ? "memo" : "meeting"));
  in.hits.push_back(hit("Dictated", "dictation"));
  in.consistency.stale_commitments = {stale("Send deck", "Ana"), stale("Call back"), stale("c"), stale("d"),
                                      stale("e")};
  EXPECT_EQ(automation_digest("proactive-context", in),
            "# Proactive Context\n\n## Recent Meetings\n\n- M1 (2026-03-12T09:00:00+00:00)\n- M2 "
            "(2026-03-12T09:00:00+00:00)\n- M3 (2026-03-12T09:00:00+00:00)\n- M4 (2026-03-12T09:00:00+00:00)\n\n"
            "## Recent Memos\n\n- Memo (2026-03-14T09:00:00+00:00)\n\n## Stale Commitments\n\n- Send deck (Ana)\n- "
            "Call back\n- c\n- d\n");
}

TEST(AutomationDigest, WeeklySummaryCountsEveryHitAndListsSix) {
  AutomationInputs in;
  for (int i = 1; i <= 9; ++i) in.hits.push_back(hit("Meeting" + std::to_string(i), i == 2 ? "memo" : "meeting"));
  search::DecisionConflict conflict;
  conflict.topic = "pricing";
  conflict.latest.what = "Pro tier costs 25";
  in.consistency.decision_conflicts.assign(6, conflict);
  in.consistency.stale_commitments = {stale("Call back", "Dana")};
  search::OpenActionItem due;
  due.assignee = "Ana";
  due.task = "Send deck";
  due.due = "2026-03-20";
  search::OpenActionItem undated = due;
  undated.due.reset();
  in.open_actions = {due, undated};
  const std::string line = " (2026-03-18T09:00:00+00:00)\n";
  std::string meetings;
  for (int i = 1; i <= 6; ++i) meetings += "- Meeting" + std::to_string(i) + line;
  std::string arcs;
  for (int i = 0; i < 5; ++i) arcs += "- pricing -> Pro tier costs 25\n";
  EXPECT_EQ(
      automation_digest("weekly-summary", in),
      "# Weekly Summary\n\n## Volume\n\n- 9 meeting or memo artifact(s) in the last 7 days.\n\n## Recent "
      "Meetings\n\n" +
          meetings + "\n## Decision Arcs\n\n" + arcs +
          "\n## Stale Commitments\n\n- Call back (Dana)\n\n## Open Actions\n\n- Ana: Send deck (due 2026-03-20)\n- "
          "Ana: Send deck\n");
}

// The digest names no owner for an item nobody owns.
TEST(AutomationDigest, WordsForNobodyNameNoOwner) {
  AutomationInputs in;
  in.consistency.stale_commitments = {stale("Call back", "TBD"), stale("Send notes", "unassigned")};
  search::OpenActionItem item;
  item.assignee = "unassigned";
  item.task = "Book room";
  search::OpenActionItem tbd = item;
  tbd.assignee = "TBD";
  tbd.task = "Pick a venue";
  in.open_actions = {item, tbd};
  const std::string digest = automation_digest("weekly-summary", in);
  EXPECT_NE(digest.find("## Stale Commitments\n\n- Call back\n- Send notes\n"), std::string::npos) << digest;
  EXPECT_TRUE(digest.ends_with("## Open Actions\n\n- Book room\n- Pick a venue\n")) << digest;
}

TEST(DeliveryPayload, BothTargetsAndAnUnknownOne) {
  const auto email = delivery_payload("weekly-summary", "email-markdown", "/r/report.md", "");
  ASSERT_TRUE(email);
  EXPECT_EQ(*email,
            "# Email Draft Payload\n\n- delivery_target: email-markdown\n- kind: weekly-summary\n- source_artifact: "
            "/r/report.md\n- mode: draft-only\n\n## Body\n\n");
  const auto slack = delivery_payload("weekly-summary", "slack-json", "/r/report.md", "# Weekly\n");
  ASSERT_TRUE(slack);
  EXPECT_EQ(*slack,
            "{\n  \"delivery_target\": \"slack-json\",\n  \"kind\": \"weekly-summary\",\n  \"mode\": "
            "\"draft-only\",\n  \"source_artifact\": \"/r/report.md\",\n  \"text\": \"# Weekly\\n\"\n}");
  const auto unknown = delivery_payload("weekly-summary", "Slack-JSON", "/r/report.md", "x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unsupported delivery target: Slack-JSON");
}

class AutomationRun : public ::testing::Test {
 protected:
  AutomationRun() {
    config.output_dir = dir / "meetings";
    fs::create_directories(config.output_dir);
    note("kickoff.md",
         "title: Kickoff\ntype: meeting\ndate: 2026-03-14T09:00:00+00:00\n"
         "action_items:\n- {assignee: Ana, task: Send deck, status: open, due: '2026-03-20'}\n");
    note("idea.md", "title: Voice idea\ntype: memo\ndate: 2026-03-13T08:00:00+00:00\n");
    note("old.md", "title: Ancient\ntype: meeting\ndate: 2026-02-01T09:00:00+00:00\n");
  }
  void note(const std::string& name, const std::string& front) {
    std::ofstream(config.output_dir / name) << "---\n" << front << "---\n\nBody\n";
  }
  cli_tree::Automate options(std::string kind, std::optional<fs::path> output = std::nullopt,
                   std::optional<std::string> target = std::nullopt) {
    cli_tree::Automate a;
    a.kind = std::move(kind);
    a.output = std::move(output);
    a.delivery_target = std::move(target);
    return a;
  }

  orvane::test_support::ScopedTz tz{"UTC0"};
  orvane::test_support::TempDir dir;
  orvane::test_support::ScopedEnv data{"ORVANE_DATA_DIR", (dir / "data").string()};
  config::Config config;
  const base::timefmt::Clock::time_point now =
      base::timefmt::to_time_point(*base::timefmt::parse_rfc3339("2026-03-15T19:00:00Z"));
};

TEST_F(AutomationRun, DefaultPathPrivateFilesAndTheRecord) {
  const auto record = run_automation(options("weekly-summary"), config, now);
  ASSERT_TRUE(record) << record.error().message();
  const fs::path runs = dir / "data" / "automation-runs";
  const fs::path artifact = runs / "2026-03-15-190000-weekly-summary.md";
  EXPECT_EQ(record->output_path, artifact.string());
  EXPECT_EQ(mode_of(runs), 0700u);
  EXPECT_EQ(mode_of(artifact), 0600u);
  EXPECT_EQ(mode_of(runs / "2026-03-15-190000-weekly-summary.json"), 0600u);
  const std::string digest = read_text(artifact);
  EXPECT_TRUE(
      digest.starts_with("# Weekly Summary\n\n## Volume\n\n- 2 meeting or memo artifact(s) in the last 7 days.\n\n"
                         "## Recent Meetings\n\n- Kickoff (2026-03-14T09:00:00+00:00)\n- Voice idea "
                         "(2026-03-13T08:00:00+00:00)\n\n"))
      << digest;
  EXPECT_TRUE(digest.ends_with("## Open Actions\n\n- Ana: Send deck (due 2026-03-20)\n")) << digest;
  EXPECT_EQ(read_text(runs / "2026-03-15-190000-weekly-summary.json"),
            "{\n  \"kind\": \"weekly-summary\",\n  \"status\": \"ok\",\n  \"output_path\": \"" + artifact.string() +
                "\",\n  \"delivery_target\": null,\n  \"delivery_payload_path\": null,\n  \"generated_at\": "
                "\"2026-03-15T19:00:00+00:00\"\n}");
}

TEST_F(AutomationRun, OutputInANewFolderWithADraft) {
  const fs::path artifact = dir / "new" / "deeper" / "report.md";
  const auto record = run_automation(options("proactive-context", artifact, "slack-json"), config, now);
  ASSERT_TRUE(record) << record.error().message();
  EXPECT_EQ(mode_of(dir / "new"), 0700u);
  EXPECT_EQ(mode_of(dir / "new" / "deeper"), 0700u);
  const std::string digest = read_text(artifact);
  EXPECT_EQ(digest,
            "# Proactive Context\n\n## Recent Meetings\n\n- Kickoff (2026-03-14T09:00:00+00:00)\n\n## Recent Memos\n\n"
            "- Voice idea (2026-03-13T08:00:00+00:00)\n\n## Stale Commitments\n\n- No stale commitments.\n");
  const fs::path draft = dir / "new" / "deeper" / "report.delivery.json";
  EXPECT_EQ(read_text(draft), *delivery_payload("proactive-context", "slack-json", artifact, digest));
  EXPECT_EQ(mode_of(draft), 0600u);
  EXPECT_EQ(record->delivery_payload_path, draft.string());
  EXPECT_EQ(record->delivery_target, "slack-json");
  EXPECT_TRUE(fs::exists(dir / "new" / "deeper" / "report.json"));

  // A file already there is replaced and keeps the mode its user gave it.
  orvane::test_support::write_text(dir / "open.md", "old");
  ::chmod((dir / "open.md").c_str(), 0644);
  ASSERT_TRUE(run_automation(options("proactive-context", dir / "open.md", "email-markdown"), config, now));
  EXPECT_EQ(mode_of(dir / "open.md"), 0644u);
  EXPECT_TRUE(read_text(dir / "open.md").starts_with("# Proactive Context\n"));
  EXPECT_TRUE(read_text(dir / "open.delivery.md").starts_with("# Email Draft Payload\n\n"));
}

TEST_F(AutomationRun, RefusesAnOutputItsOwnFilesWouldOverwriteAndUnknownKinds) {
  for (const auto& output : {dir / "x.json", dir / "sub" / ".." / "x.json"}) {
    const auto refused = run_automation(options("weekly-summary", output, "slack-json"), config, now);
    ASSERT_FALSE(refused) << output;
    EXPECT_NE(refused.error().message().find("would be overwritten by the run's own record"), std::string::npos)
        << refused.error().message();
  }
  EXPECT_FALSE(fs::exists(dir / "x.json"));
  // A digest that is already there stays as it was.
  orvane::test_support::write_text(dir / "digest.json", "mine");
  EXPECT_FALSE(run_automation(options("weekly-summary", dir / "digest.json"), config, now));
  EXPECT_EQ(read_text(dir / "digest.json"), "mine");

  const auto unknown = run_automation(options("daily"), config, now);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unsupported automation kind: daily");
  EXPECT_FALSE(fs::exists(dir / "data" / "automation-runs"));
}

TEST(AutomateCommand, SameRecordOnStandardOutputInBothModes) {
  testing::Home home;
  home.meetings_folder();
  const fs::path artifact = home.root() / "out" / "report.md";
  const auto plain =
      home.run({"automate", "weekly-summary", "--output", artifact.string(), "--delivery-target", "email-markdown"},
               {{"SPDLOG_LEVEL", "off"}});
  ASSERT_EQ(plain.code(), 0) << plain.err;
  const std::string record = (home.root() / "out" / "report.json").string();
  const std::string draft = (home.root() / "out" / "report.delivery.md").string();
  EXPECT_EQ(plain.err, "Automation run complete: weekly-summary\n  markdown: " + artifact.string() +
                           "\n  record: " + record + "\n  delivery payload: " + draft + "\n");
  const auto with_json =
      home.run({"automate", "weekly-summary", "--output", artifact.string(), "--json"}, {{"SPDLOG_LEVEL", "off"}});
  ASSERT_EQ(with_json.code(), 0) << with_json.err;
  EXPECT_EQ(with_json.err, "");
  const auto a = nlohmann::json::parse(plain.out);
  const auto b = nlohmann::json::parse(with_json.out);
  EXPECT_EQ(a["output_path"], b["output_path"]);
  EXPECT_EQ(a["delivery_payload_path"], draft);
  EXPECT_TRUE(b["delivery_payload_path"].is_null());
}

}  // namespace automate_test
}  // namespace orvane::cli_app
