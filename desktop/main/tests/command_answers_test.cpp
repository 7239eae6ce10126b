// The commands the desktop answers itself: reminder minutes read and written through
// the settings file as it is on disk, the switches it reads afresh, the login item.
#include "orvane/desktop_main/command_answers.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "orvane/base/util/files.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_main::commands {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string slurp(const fs::path& path) { return base::util::read_file(path).value_or("<unreadable>"); }

struct Settings : ::testing::Test {
  test_support::TempDir dir;
  fs::path path = dir / "config.toml";
  desktop_state::Settings config{path};
};

TEST_F(Settings, StoredReminderMinutesOutsideTheChoicesReadAsThree) {
  const std::pair<const char*, std::int64_t> cases[] = {{"1", 1},  {"2", 2},  {"3", 3},   {"5", 5}, {"10", 10},
                                                        {"0", 3},  {"4", 3},  {"6", 3},   {"9", 3}, {"11", 3},
                                                        {"-2", 3}, {"60", 3}, {"9999", 3}};
  for (const auto& [stored, minutes] : cases) {
    write(path, std::string("[calendar]\nreminder_minutes = ") + stored + "\n");
    const auto read = meeting_reminder_settings(config);
    EXPECT_EQ(read.minutes, minutes) << stored;
    EXPECT_EQ(read.choices, (std::vector<std::int64_t>{1, 2, 3, 5, 10}));
  }
}

TEST_F(Settings, SettingAChoiceStoresItAndAnythingElseChangesNothing) {
  write(path, "[calendar]\nreminder_minutes = 5\n");
  for (const std::int64_t refused : {0, 4, 6, 11, -1}) {
    const auto set = set_meeting_reminder_minutes(config, refused);
    ASSERT_FALSE(set) << refused;
    EXPECT_EQ(set.error().text(), "Choose 1, 2, 3, 5 or 10 minutes.") << refused;
    EXPECT_EQ(slurp(path), "[calendar]\nreminder_minutes = 5\n");
  }
  const auto set = set_meeting_reminder_minutes(config, 10);
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(set->minutes, 10);
  EXPECT_EQ(meeting_reminder_settings(config).minutes, 10);
  // A missing file is the defaults with one change.
  fs::remove(path);
  ASSERT_TRUE(set_meeting_reminder_minutes(config, 2));
  EXPECT_EQ(meeting_reminder_settings(config).minutes, 2);
}

TEST_F(Settings, AMalformedFileIsRefusedAndLeftByteForByte) {
  const std::string malformed = "[calendar]\nreminder_minutes = 5\n[ui\nlanguage = \"de\"\n";
  write(path, malformed);
  const auto set = set_meeting_reminder_minutes(config, 10);
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().text().starts_with("Pellum config exists but is malformed")) << set.error().text();
  EXPECT_EQ(slurp(path), malformed);
  // The lenient reads answer their defaults from it.
  EXPECT_EQ(meeting_reminder_settings(config).minutes, 3);
  EXPECT_TRUE(note_settings(config).new_note_records);
  EXPECT_FALSE(libreta_pinned(config));
  // The switches' reader refuses it: the page keeps what it last read, not the defaults.
  const auto pill = recording_pill_settings(config);
  ASSERT_FALSE(pill);
  EXPECT_TRUE(pill.error().text().starts_with("Pellum config exists but is malformed")) << pill.error().text();
  // Reading leaves it in place too, so a later write is refused the same way.
  EXPECT_EQ(slurp(path), malformed);
  EXPECT_FALSE(set_meeting_reminder_minutes(config, 10));
}

TEST_F(Settings, SwitchesAreReadAfreshEachTime) {
  EXPECT_TRUE(note_settings(config).new_note_records);
  const PillSettings defaults = recording_pill_settings(config).value();
  EXPECT_TRUE(defaults.pill && defaults.live);
  write(path,
        "[ui]\nnew_note_records = false\nrecording_pill = false\nlibreta_pinned = true\n"
        "[live_transcript]\nrecording_sidecar = false\n");
  EXPECT_FALSE(note_settings(config).new_note_records);
  EXPECT_TRUE(libreta_pinned(config));
  const PillSettings stored = recording_pill_settings(config).value();
  EXPECT_FALSE(stored.pill);
  EXPECT_FALSE(stored.live);
}

TEST(Autostart, AnEntryThatIsThereAndNotTurnedOffCounts) {
  test_support::TempDir dir;
  setup::AutostartLoginItem item(dir / "autostart", "/usr/bin/pellum-app");
  EXPECT_FALSE(autostart_enabled(&item));
  ASSERT_TRUE(item.enable());
  EXPECT_TRUE(autostart_enabled(&item));
  for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    write(item.entry(), std::string("[Desktop Entry]\nType=Application\n") + off + "\r\n");
    EXPECT_FALSE(autostart_enabled(&item)) << off;
  }
  // An entry that cannot be read, and no login item at all, answer false.
  fs::remove(item.entry());
  fs::create_directories(item.entry());
  EXPECT_FALSE(autostart_enabled(&item));
  EXPECT_FALSE(autostart_enabled(nullptr));
}

}  // namespace
}  // namespace orvane::desktop_main::commands
