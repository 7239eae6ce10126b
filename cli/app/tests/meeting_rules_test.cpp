// The rules query and re-processing commands share: the audited restricted override
// and the meeting argument that is a path or the slug of one note.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/meeting_rules.hpp"
#include "orvane/config/config.hpp"
#include "orvane/events/log.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;

struct MeetingRules : ::testing::Test {
  orvane::test_support::TempDir dir;
  orvane::test_support::ScopedEnv data{"ORVANE_DATA_DIR", (dir / "data").string()};
  orvane::test_support::ScopedEnv home{"ORVANE_HOME", (dir / "data").string()};
  orvane::test_support::ScopedEnv policy{"ORVANE_CLI_RESTRICTED_POLICY", std::nullopt};
  config::Config config;
  void SetUp() override {
    config.output_dir = dir / "meetings";
    fs::create_directories(config.output_dir / "memos");
    fs::create_directories(dir / "data");
  }
  fs::path write(const fs::path& path, const std::string& title, const std::string& type, const std::string& body) {
    std::ofstream(path) << "---\ntitle: " << title << "\ntype: " << type << "\ndate: 2026-03-17T09:00:00+00:00\n---\n\n"
                        << body;
    return path;
  }
};

TEST_F(MeetingRules, OverrideIsRefusedRecordedOrOnlyWarnedAbout) {
  EXPECT_TRUE(authorize_restricted_override(false, "cli.search"));
  EXPECT_FALSE(fs::exists(dir / "data" / "events.jsonl"));
  {
    orvane::test_support::ScopedEnv deny{"ORVANE_CLI_RESTRICTED_POLICY", "deny"};
    EXPECT_TRUE(authorize_restricted_override(false, "cli.search"));
    const auto refused = authorize_restricted_override(true, "cli.research");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "restricted meeting access is unavailable in this assistant session (cli.research)");
    EXPECT_FALSE(fs::exists(dir / "data" / "events.jsonl"));
  }
  ASSERT_TRUE(authorize_restricted_override(true, "cli.actions"));
  const auto logged = events::read_events();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(std::get<events::SensitivityOverride>(logged[0].event),
            (events::SensitivityOverride{"cli.actions", std::nullopt}));

  // The log cannot be written (its folder is a file): one warning, and the command goes on.
  std::ofstream(dir / "blocked") << "";
  orvane::test_support::ScopedEnv blocked{"ORVANE_DATA_DIR", (dir / "blocked" / "data").string()};
  ::testing::internal::CaptureStderr();
  const auto warned = authorize_restricted_override(true, "cli.get");
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(warned);
  EXPECT_TRUE(stderr_text.starts_with("WARN: could not record sensitivity.override event: ")) << stderr_text;
  EXPECT_EQ(std::count(stderr_text.begin(), stderr_text.end(), '\n'), 1) << stderr_text;
}

TEST_F(MeetingRules, MeetingArgumentAsPathOrTheOneSlugItNames) {
  const fs::path pricing = write(config.output_dir / "2026-03-17-pricing.md", "Pricing pricing", "meeting",
                                 "Pricing, pricing and more pricing.\n");
  write(config.output_dir / "2026-03-16-pricing-review.md", "Review", "meeting", "One word on pricing.\n");
  write(config.output_dir / "2026-03-16-other.md", "Other", "meeting", "Budget and pricing.\n");
  const fs::path memo = write(config.output_dir / "memos" / "2026-03-15-memo.md", "Memo", "memo", "Budget idea.\n");
  const fs::path outside = write(dir / "pricing.md", "Pricing", "meeting", "pricing\n");
  fs::create_symlink(outside, config.output_dir / "2026-03-18-link.md");

  // The slug `list` and `get` print, a part of one stem, or a path, each to the one note.
  const struct {
    std::string arg;
    fs::path note;
  } found[] = {
      {"2026-03-17-pricing", pricing},
      {"2026-03-15-MEMO", memo},
      {"other", config.output_dir / "2026-03-16-other.md"},
      {memo.string(), memo},
  };
  for (const auto& c : found) {
    SCOPED_TRACE(c.arg);
    const auto resolved = resolve_meeting_arg(c.arg, config, "meeting or memo");
    ASSERT_TRUE(resolved) << resolved.error().message();
    EXPECT_EQ(*resolved, fs::canonical(c.note));
  }

  const std::string outside_error = "path " + fs::canonical(outside).string() + " is outside the meetings directory (" +
                                    config.output_dir.string() + ")";
  const struct {
    std::string arg;
    std::string error;
  } refused[] = {
      // A file outside fails even though a slug for the same text would name one inside.
      {outside.string(), outside_error},
      {(config.output_dir / "2026-03-18-link.md").string(), outside_error},
      // Two stems hold the word: both are listed, neither is taken.
      {"pricing",
       "pricing names 2 meetings; give the full file name or path of one:\n  " +
           fs::canonical(config.output_dir / "2026-03-16-pricing-review.md").string() + "\n  " +
           fs::canonical(pricing).string()},
      // A word in the notes' text is no name: nothing is searched for.
      {"budget", "no meeting found matching: budget"},
      {"zeppelin", "no meeting found matching: zeppelin"},
      {"  ", "no meeting found matching:   "},
      {"a\x1b[2Jb", "no meeting found matching: a\\x1B[2Jb"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.arg);
    const auto resolved = resolve_meeting_arg(c.arg, config, "meeting");
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().message(), c.error);
  }
}

TEST_F(MeetingRules, SnapshotRecheckDropsTheReason) {
  const fs::path note = write(config.output_dir / "2026-03-17-standup.md", "Standup", "meeting", "Body\n");
  const auto snapshot = search::read_authorized_meeting(note, config, false);
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(reauthorize_meeting_snapshot(*snapshot, config));
  std::ofstream(note, std::ios::app) << "edited\n";
  // The policy is named only when one is in force.
  const struct {
    std::optional<std::string> policy;
    std::string error;
  } cases[] = {
      {std::nullopt, "meeting changed or was removed while the command ran"},
      {"deny", "meeting changed or became unavailable under the active assistant policy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy.value_or("no policy"));
    orvane::test_support::ScopedEnv policy{"ORVANE_CLI_RESTRICTED_POLICY", c.policy};
    const auto changed = reauthorize_meeting_snapshot(*snapshot, config);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message(), c.error);
  }
}

}  // namespace
}  // namespace orvane::cli_app
