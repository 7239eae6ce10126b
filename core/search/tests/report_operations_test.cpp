// The reports over a real meetings folder: a missing folder, an empty one, and notes
// read back under their canonical paths.
#include <gtest/gtest.h>

#include <fstream>

#include "orvane/config/config.hpp"
#include "orvane/search/reports.hpp"
#include "support/env.hpp"

namespace orvane::search {
namespace {

namespace fs = std::filesystem;

struct ReportFolder : ::testing::Test {
  orvane::testing::TempDir dir;
  config::Config config;
  void SetUp() override { config.output_dir = dir / "meetings"; }
};

TEST_F(ReportFolder, MissingFolderFailsAllButOpenActions) {
  const std::string missing = "search directory does not exist: " + config.output_dir.string();
  auto actions = find_open_actions(config, std::nullopt, false);
  ASSERT_TRUE(actions);
  EXPECT_TRUE(actions->empty());
  auto intents = search_intents("", config, {});
  ASSERT_FALSE(intents);
  EXPECT_EQ(intents.error().text(), missing);
  EXPECT_EQ(person_profile(config, "ana").error().text(), missing);
  EXPECT_EQ(consistency_report(config, std::nullopt, 7).error().text(), missing);
  EXPECT_EQ(cross_meeting_research("x", config, {}).error().text(), missing);
}

TEST_F(ReportFolder, NotesAreReadUnderTheirCanonicalPaths) {
  fs::create_directories(config.output_dir / "2026" / "archive");
  auto empty = find_open_actions(config, std::nullopt, false);
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_TRUE(empty->empty());

  const std::string note =
      "---\ntitle: Standup\ntype: meeting\ndate: 2026-03-17T09:00:00+00:00\nattendees: [Ana]\n"
      "action_items:\n- {assignee: Ana, task: Send deck, status: open}\n"
      "intents:\n- {kind: action-item, what: Send deck, who: Ana, status: open}\n---\n\nBody\n";
  std::ofstream(config.output_dir / "2026" / "standup.md") << note;
  std::ofstream(config.output_dir / "2026" / "archive" / "old.md") << note;  // inactive folder
  const std::string path = fs::canonical(config.output_dir / "2026" / "standup.md").string();

  auto actions = find_open_actions(config, "ana", false);
  ASSERT_TRUE(actions) << actions.error().text();
  ASSERT_EQ(actions->size(), 1u);
  EXPECT_EQ(actions->front().meeting_path, path);
  auto intents = search_intents("deck", config, {});
  ASSERT_TRUE(intents) << intents.error().text();
  ASSERT_EQ(intents->size(), 1u);
  EXPECT_EQ(intents->front().path, path);
  auto profile = person_profile(config, "Ana");
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->recent_meetings.size(), 1u);
  auto research = cross_meeting_research("standup", config, {});
  ASSERT_TRUE(research);
  EXPECT_EQ(research->recent_meetings.size(), 1u);
  auto consistency = consistency_report(config, std::nullopt, 7);
  ASSERT_TRUE(consistency);
  EXPECT_EQ(consistency->stale_commitments.size(), 1u);
}

}  // namespace
}  // namespace orvane::search
