// The notes' after-write hooks: each does nothing while its setting is off, copies or
// links the note while it is on, and answers a failure with the warning the road logs.
#include <gtest/gtest.h>

#include "orvane/events/log.hpp"
#include "orvane/notes/after_write_hooks.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::notes {
namespace {

namespace fs = std::filesystem;

TEST(AfterWriteHooks, OnlyWhileTheirSettingIsOnAndAFailureIsTheirWarning) {
  test_support::TempDir home;
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", (home / "data").string()};
  const fs::path meetings = home / "meetings";
  fs::create_directories(meetings);
  const fs::path path = meetings / "2025-03-04-launch.md";
  test_support::write_text(path, "---\ntitle: Launch\ntype: meeting\ndate: 2025-03-04T09:30:00Z\n---\nbody\n");
  config::Config config;
  config.output_dir = meetings;
  config.vault.path = home / "vault";
  config.vault.strategy = "copy";
  config.daily_notes.path = home / "daily";
  note::markdown::Frontmatter fm;
  fm.title = "Launch";
  fm.date = base::timefmt::DateTime{2025, 3, 4, 9, 30, 0, 0, 0};
  const std::optional<std::string> summary = "We launch on Friday";
  const std::optional<note::StructuredSummary> none;
  const std::optional<std::string> no_session;
  const note::WrittenNote written{config, path, "Launch", fm, "", summary, none, no_session};
  const auto vault = vault_sync_hook();
  const auto daily = daily_note_backlink_hook();
  EXPECT_EQ(vault->timing(), note::AfterWriteTiming::Final);
  EXPECT_EQ(daily->timing(), note::AfterWriteTiming::Written);

  // Off: nothing is written anywhere.
  EXPECT_TRUE(vault->run(written));
  EXPECT_TRUE(daily->run(written));
  EXPECT_FALSE(fs::exists(home / "vault"));
  EXPECT_FALSE(fs::exists(home / "daily"));

  // On: the copy and the day's page.
  config.vault.enabled = true;
  config.daily_notes.enabled = true;
  EXPECT_TRUE(vault->run(written));
  EXPECT_TRUE(daily->run(written));
  EXPECT_EQ(test_support::read_text(home / "vault" / "areas" / "meetings" / path.filename()), test_support::read_text(path));
  EXPECT_FALSE(fs::is_empty(home / "daily"));

  // Folders that are files: each fails with its own warning.
  fs::remove_all(home / "vault");
  fs::remove_all(home / "daily");
  test_support::write_text(home / "vault", "");
  test_support::write_text(home / "daily", "");
  const auto copied = vault->run(written);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().warning, "vault sync failed");
  const auto linked = daily->run(written);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().warning, "failed to append daily note backlink");
}

}  // namespace
}  // namespace orvane::notes
