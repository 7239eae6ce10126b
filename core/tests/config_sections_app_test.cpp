#include <fmt/core.h>
#include <gtest/gtest.h>

#include "orvane/config/app_sections.hpp"
#include "support/env.hpp"
#include "support/toml_section.hpp"

namespace orvane::config {
namespace {

using testing::ScopedEnv;

using testing::expect_round_trip;
using testing::read_failure;
using testing::read_section;
using testing::written;

// An empty table reads as the default, which is written in full and reads back equal.
template <class R>
void expect_default_form(std::string_view key, std::string_view want) {
  auto empty = read_section<R>(fmt::format("[{}]\n", key), key);
  ASSERT_TRUE(empty) << key;
  EXPECT_EQ(*empty, R{}) << key;
  EXPECT_EQ(written(R{}, key), want);
  expect_round_trip(R{}, key);
}

class AppSections : public ::testing::Test {
 protected:
  ScopedEnv home{"HOME", "/home/ada"};
  ScopedEnv data{"ORVANE_DATA_DIR", "/srv/orvane"};
};

TEST_F(AppSections, DefaultsAndTheirSavedForm) {
  expect_default_form<SearchConfig>("search", "[search]\nengine = \"builtin\"\n");
  expect_default_form<DailyNotesConfig>("daily_notes",
                                        "[daily_notes]\nenabled = false\npath = \"/home/ada/meetings/daily\"\n");
  expect_default_form<WatchConfig>("watch",
                                   "[watch]\n"
                                   "paths = [\"/srv/orvane/inbox\"]\n"
                                   "extensions = [\"m4a\", \"wav\", \"mp3\", \"ogg\", \"webm\"]\n"
                                   "type = \"memo\"\n"
                                   "diarize = false\n"
                                   "delete_source = false\n"
                                   "settle_delay_ms = 2000\n"
                                   "dictation_threshold_secs = 120\n");
  expect_default_form<AssistantConfig>("assistant", "[assistant]\nagent = \"claude\"\nagent_args = []\n");
  expect_default_form<ScreenContextConfig>(
      "screen_context", "[screen_context]\nenabled = false\ninterval_secs = 30\nkeep_after_summary = false\n");
  expect_default_form<DesktopContextConfig>("desktop_context",
                                            "[desktop_context]\n"
                                            "enabled = false\n"
                                            "capture_window_titles = true\n"
                                            "capture_browser_context = false\n"
                                            "allowed_apps = []\n"
                                            "denied_apps = []\n");
  expect_default_form<MobileCaptureConfig>("mobile_capture", "[mobile_capture]\nenabled = false\n");
  expect_default_form<KnowledgeConfig>("knowledge",
                                       "[knowledge]\n"
                                       "enabled = false\n"
                                       "path = \"\"\n"
                                       "adapter = \"wiki\"\n"
                                       "engine = \"none\"\n"
                                       "agent_command = \"claude\"\n"
                                       "log_file = \"log.md\"\n"
                                       "index_file = \"index.md\"\n"
                                       "min_confidence = \"strong\"\n");
  expect_default_form<GlobalHotkeyConfig>(
      "global_hotkey", "[global_hotkey]\nshortcut_enabled = false\nshortcut = \"CmdOrCtrl+Shift+M\"\n");
  expect_default_form<UiConfig>("ui",
                                "[ui]\n"
                                "language = \"auto\"\n"
                                "dictation_hud_anchor = \"top_center\"\n"
                                "recording_pill = true\n"
                                "new_note_records = true\n"
                                "libreta_pinned = false\n");
}

TEST_F(AppSections, PathDefaultsFollowTheEnvironmentWhenMade) {
  ScopedEnv no_data("ORVANE_DATA_DIR", std::nullopt);
  ScopedEnv other_home("HOME", "/home/bo");
  EXPECT_EQ(WatchConfig{}.paths, std::vector<std::filesystem::path>{"/home/bo/.orvane/inbox"});
  EXPECT_EQ(DailyNotesConfig{}.path, "/home/bo/meetings/daily");
  // A present table without the key takes the default made at that moment.
  auto r = read_section<WatchConfig>("[watch]\ndiarize = true\n", "watch");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->paths, std::vector<std::filesystem::path>{"/home/bo/.orvane/inbox"});
}

TEST_F(AppSections, OptionalKeysAreWrittenOnlyWhenPresent) {
  auto search = read_section<SearchConfig>("search = { qmd_collection = \"\" }\n", "search");
  ASSERT_TRUE(search);
  EXPECT_EQ(written(*search, "search"), "[search]\nengine = \"builtin\"\nqmd_collection = \"\"\n");

  auto mobile = read_section<MobileCaptureConfig>("[mobile_capture]\ninbox = \"~/Phone\"\n", "mobile_capture");
  ASSERT_TRUE(mobile);
  EXPECT_EQ(mobile->inbox, std::filesystem::path("~/Phone"));
  EXPECT_EQ(written(*mobile, "mobile_capture"), "[mobile_capture]\nenabled = false\ninbox = \"~/Phone\"\n");
}

TEST_F(AppSections, UiPairs) {
  auto r = read_section<UiConfig>(
      "[ui]\nlibreta_size = [640, 480.5]\nrecording_pill_position = [12.0, 40.5]\n"
      "libreta_finished_size = [-0.0, 1e3]\n",
      "ui");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->recording_pill_position, (std::array<double, 2>{12.0, 40.5}));
  EXPECT_EQ(written(*r, "ui"),
            "[ui]\n"
            "language = \"auto\"\n"
            "dictation_hud_anchor = \"top_center\"\n"
            "recording_pill = true\n"
            "recording_pill_position = [12.0, 40.5]\n"
            "new_note_records = true\n"
            "libreta_pinned = false\n"
            "libreta_size = [640.0, 480.5]\n"
            "libreta_finished_size = [-0.0, 1000.0]\n");
  expect_round_trip(*r, "ui");
}

TEST_F(AppSections, ListsAreKeptAsWritten) {
  auto watch =
      read_section<WatchConfig>("[watch]\npaths = []\nextensions = [\"WAV\", \"wav\"]\ntype = \"meeting\"\n", "watch");
  ASSERT_TRUE(watch);
  EXPECT_TRUE(watch->paths.empty());
  std::string text = written(*watch, "watch");
  EXPECT_TRUE(text.starts_with("[watch]\npaths = []\nextensions = [\"WAV\", \"wav\"]\ntype = \"meeting\"\n")) << text;

  auto desktop = read_section<DesktopContextConfig>(
      "[desktop_context]\ndenied_apps = [\"org.keepassxc.KeePassXC\"]\nallowed_apps = [\"firefox\", \"firefox\"]\n",
      "desktop_context");
  ASSERT_TRUE(desktop);
  EXPECT_EQ(desktop->allowed_apps, (std::vector<std::string>{"firefox", "firefox"}));
  EXPECT_TRUE(
      written(*desktop, "desktop_context")
          .ends_with("allowed_apps = [\"firefox\", \"firefox\"]\ndenied_apps = [\"org.keepassxc.KeePassXC\"]\n"));
}

TEST_F(AppSections, ReadErrors) {
  EXPECT_EQ(read_failure<UiConfig>("ui = 3\n", "ui"), "invalid type: integer `3`, expected struct UiConfig at ");
  EXPECT_EQ(read_failure<UiConfig>("[ui]\nlibreta_size = [1.0, 2.0, 3.0]\n", "ui"),
            "invalid length 3, expected a tuple of size 2 at libreta_size");
  EXPECT_EQ(read_failure<UiConfig>("[ui]\nrecording_pill_position = \"12,40\"\n", "ui"),
            "invalid type: string \"12,40\", expected a tuple of size 2 at recording_pill_position");
  EXPECT_EQ(read_failure<UiConfig>("[ui]\nrecording_pill = 1\n", "ui"),
            "invalid type: integer `1`, expected a boolean at recording_pill");
  EXPECT_EQ(read_failure<WatchConfig>("[watch]\npaths = [\"/in\", 1]\n", "watch"),
            "invalid type: integer `1`, expected path string at paths");
  EXPECT_EQ(read_failure<WatchConfig>("[watch]\nsettle_delay_ms = -1\n", "watch"),
            "invalid value: integer `-1`, expected u64 at settle_delay_ms");
  EXPECT_EQ(read_failure<ScreenContextConfig>("[screen_context]\ninterval_secs = 0.5\n", "screen_context"),
            "invalid type: floating point `0.5`, expected u64 at interval_secs");
  EXPECT_EQ(read_failure<KnowledgeConfig>("[knowledge]\npath = false\n", "knowledge"),
            "invalid type: boolean `false`, expected path string at path");
  EXPECT_EQ(read_failure<MobileCaptureConfig>("[mobile_capture]\ninbox = []\n", "mobile_capture"),
            "invalid type: sequence, expected path string at inbox");
  EXPECT_EQ(read_failure<AssistantConfig>("[assistant]\nagent_args = \"--yes\"\n", "assistant"),
            "invalid type: string \"--yes\", expected a sequence at agent_args");
  EXPECT_EQ(read_failure<GlobalHotkeyConfig>("[global_hotkey]\nshortcut = 5\n", "global_hotkey"),
            "invalid type: integer `5`, expected a string at shortcut");
}

}  // namespace
}  // namespace orvane::config
