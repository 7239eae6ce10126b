// The capture sections read from and written to TOML: [recording] with its sources,
// [call_detection], [hooks], [notifications], [privacy] and [security].
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "orvane/config/capture_sections.hpp"
#include "orvane/test_support/toml_section.hpp"

namespace orvane::config {
namespace {

using test_support::expect_round_trip;
using test_support::read_failure;
using test_support::read_section;
using test_support::written;

TEST(RecordingSection, EmptyTableTakesDefaultsAndSavesEightKeys) {
  auto r = read_section<RecordingConfig>("[recording]\n", "recording");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, RecordingConfig{});
  EXPECT_EQ(written(*r, "recording"),
            "[recording]\n"
            "silence_reminder_secs = 300\n"
            "silence_threshold = 3\n"
            "silence_auto_stop_secs = 1800\n"
            "max_duration_secs = 28800\n"
            "min_disk_space_mb = 500\n"
            "auto_call_intent = false\n"
            "allow_degraded_call_capture = false\n"
            "capture_backend = \"loopback-device\"\n");
}

TEST(RecordingSection, OptionalKeysAreWrittenInPlaceOnlyWhenPresent) {
  struct Case {
    std::string text;
    std::string saved;  // the lines that differ from the default saved form
  };
  const std::string head =
      "[recording]\nsilence_reminder_secs = 300\nsilence_threshold = 3\nsilence_auto_stop_secs = 1800\n"
      "max_duration_secs = 28800\nmin_disk_space_mb = 500\n";
  const std::string tail =
      "auto_call_intent = false\nallow_degraded_call_capture = false\ncapture_backend = \"loopback-device\"\n";
  const Case cases[] = {
      {"device = \"USB Mic\"", head + "device = \"USB Mic\"\n" + tail},
      // An empty name is a name, not absence.
      {"device = \"\"", head + "device = \"\"\n" + tail},
      // Matching is case-sensitive: this is an unknown key.
      {"Device = \"USB Mic\"", head + tail},
      // A present, empty sources table must read back as present.
      {"[recording.sources]", head + tail + "\n[recording.sources]\n"},
      {"[recording.sources]\ncall = \"auto\"", head + tail + "\n[recording.sources]\ncall = \"auto\"\n"},
      {"sources = { voice = \"Built-in\", call = \"pid:42\" }",
       head + tail + "\n[recording.sources]\nvoice = \"Built-in\"\ncall = \"pid:42\"\n"},
  };
  for (const auto& c : cases) {
    auto r = read_section<RecordingConfig>("[recording]\n" + c.text + "\n", "recording");
    ASSERT_TRUE(r) << c.text << ": " << r.error().message;
    EXPECT_EQ(written(*r, "recording"), c.saved) << c.text;
    expect_round_trip(*r, "recording");
  }
}

TEST(RecordingSection, AnyBackendWordIsKept) {
  auto r = read_section<RecordingConfig>("[recording]\ncapture_backend = \"carrier-pigeon\"\n", "recording");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->capture_backend, "carrier-pigeon");
}

TEST(RecordingSection, IntegerWidthsAndTypes) {
  auto r = read_section<RecordingConfig>("[recording]\nsilence_threshold = 4294967295\n", "recording");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->silence_threshold, 4294967295u);

  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"silence_threshold = -1", "invalid value: integer `-1`, expected u32 at silence_threshold"},
      {"silence_threshold = 4294967296", "invalid value: integer `4294967296`, expected u32 at silence_threshold"},
      {"max_duration_secs = 1.5", "invalid type: floating point `1.5`, expected u64 at max_duration_secs"},
      {"min_disk_space_mb = -500", "invalid value: integer `-500`, expected u64 at min_disk_space_mb"},
      {"auto_call_intent = \"yes\"", "invalid type: string \"yes\", expected a boolean at auto_call_intent"},
      {"device = 3", "invalid type: integer `3`, expected a string at device"},
      {"sources = \"mic\"", "invalid type: string \"mic\", expected struct SourcesConfig at sources"},
      {"sources = { call = 7 }", "invalid type: integer `7`, expected a string at sources.call"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_failure<RecordingConfig>("[recording]\n" + c.text + "\n", "recording"), c.error);
}

TEST(CallDetectionSection, MissingTableAndEmptyTableDifferOnlyInVersionMarkers) {
  const CallDetectionConfig missing;
  EXPECT_EQ(missing.apps, (std::vector<std::string>{"zoom.us", "Microsoft Teams", "Webex", "FaceTime", "WhatsApp",
                                                    "Telegram", "Signal", "Discord", "Slack"}));
  EXPECT_EQ(missing.auto_record_apps, (std::vector<std::string>{"MSTeams", "zoom.us"}));
  EXPECT_EQ(written(missing, "call_detection"),
            "[call_detection]\n"
            "enabled = true\n"
            "poll_interval_secs = 1\n"
            "cooldown_minutes = 5\n"
            "apps = [\"zoom.us\", \"Microsoft Teams\", \"Webex\", \"FaceTime\", \"WhatsApp\", \"Telegram\", "
            "\"Signal\", \"Discord\", \"Slack\"]\n"
            "auto_record = false\n"
            "auto_record_apps = [\"MSTeams\", \"zoom.us\"]\n"
            "stop_when_call_ends = true\n"
            "call_end_stop_countdown_secs = 0\n"
            "call_end_release_secs = 3\n"
            "known_apps_version = 1\n"
            "offers_default_version = 1\n"
            "offer_for_any_app = true\n"
            "ignored_apps = []\n");

  // A table written before the markers existed reads them as 0, so start-up upgrades it.
  auto old = read_section<CallDetectionConfig>("[call_detection]\nenabled = false\n", "call_detection");
  ASSERT_TRUE(old);
  CallDetectionConfig want;
  want.enabled = false;
  want.known_apps_version = 0;
  want.offers_default_version = 0;
  EXPECT_EQ(*old, want);

  auto current = read_section<CallDetectionConfig>(
      "[call_detection]\nknown_apps_version = 1\noffers_default_version = 1\n", "call_detection");
  ASSERT_TRUE(current);
  EXPECT_EQ(*current, CallDetectionConfig{});
}

TEST(CallDetectionSection, ListsReadAsWritten) {
  auto r = read_section<CallDetectionConfig>(
      "[call_detection]\napps = []\nignored_apps = [\" Slack \", \"Slack\"]\nEnabled = false\n", "call_detection");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->apps.empty());  // the default list fills only a missing key
  EXPECT_EQ(r->ignored_apps, (std::vector<std::string>{" Slack ", "Slack"}));
  EXPECT_TRUE(r->enabled);
  std::string text = written(*r, "call_detection");
  EXPECT_NE(text.find("\napps = []\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nignored_apps = [\" Slack \", \"Slack\"]\n"), std::string::npos) << text;
  expect_round_trip(*r, "call_detection");
}

TEST(CallDetectionSection, WrongValuesFailTheRead) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"poll_interval_secs = -1", "invalid value: integer `-1`, expected u64 at poll_interval_secs"},
      {"known_apps_version = 4294967296",
       "invalid value: integer `4294967296`, expected u32 at known_apps_version"},
      {"apps = \"zoom.us\"", "invalid type: string \"zoom.us\", expected a sequence at apps"},
      {"apps = [\"zoom.us\", 1]", "invalid type: integer `1`, expected a string at apps"},
      {"offer_for_any_app = 1", "invalid type: integer `1`, expected a boolean at offer_for_any_app"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_failure<CallDetectionConfig>("[call_detection]\n" + c.text + "\n", "call_detection"), c.error);
}

TEST(CallDetectionSection, RoundTripOfChangedRecord) {
  CallDetectionConfig c;
  c.enabled = false;
  c.poll_interval_secs = 2;
  c.cooldown_minutes = 0;
  c.apps = {"Zoom Workplace"};
  c.auto_record = true;
  c.auto_record_apps = {};
  c.stop_when_call_ends = false;
  c.call_end_stop_countdown_secs = 30;
  c.call_end_release_secs = 9;
  c.known_apps_version = 0;
  c.offers_default_version = 7;
  c.offer_for_any_app = false;
  c.ignored_apps = {"Chrome"};
  expect_round_trip(c, "call_detection");
}

TEST(SmallCaptureSections, PresentEmptyTablesEqualMissingOnes) {
  auto hooks = read_section<HooksConfig>("[hooks]\n", "hooks");
  ASSERT_TRUE(hooks);
  EXPECT_EQ(*hooks, HooksConfig{});
  EXPECT_EQ(written(*hooks, "hooks"), "[hooks]\n");

  auto notifications = read_section<NotificationsConfig>("[notifications]\n", "notifications");
  ASSERT_TRUE(notifications);
  EXPECT_EQ(*notifications, NotificationsConfig{});
  EXPECT_EQ(written(*notifications, "notifications"),
            "[notifications]\ncompletion_enabled = true\ncopilot_critical_enabled = false\n");

  auto privacy = read_section<PrivacyConfig>("privacy = {}\n", "privacy");
  ASSERT_TRUE(privacy);
  EXPECT_TRUE(privacy->hide_from_screen_share);
  EXPECT_EQ(written(*privacy, "privacy"), "[privacy]\nhide_from_screen_share = true\n");

  auto security = read_section<SecurityConfig>("[security]\n", "security");
  ASSERT_TRUE(security);
  EXPECT_TRUE(security->allowed_audio_dirs.empty());
  EXPECT_EQ(written(*security, "security"), "[security]\nallowed_audio_dirs = []\n");
}

TEST(SmallCaptureSections, SetValuesRoundTrip) {
  auto hooks = read_section<HooksConfig>("[hooks]\npost_record = \"\"\n", "hooks");
  ASSERT_TRUE(hooks);
  EXPECT_EQ(hooks->post_record, std::optional<std::string>(""));
  EXPECT_EQ(written(*hooks, "hooks"), "[hooks]\npost_record = \"\"\n");

  auto dotted = read_section<PrivacyConfig>("privacy.hide_from_screen_share = false\n", "privacy");
  ASSERT_TRUE(dotted);
  EXPECT_FALSE(dotted->hide_from_screen_share);

  HooksConfig command{"~/bin/after-note \"$1\""};
  expect_round_trip(command, "hooks");
  expect_round_trip(NotificationsConfig{false, true}, "notifications");
  expect_round_trip(PrivacyConfig{false}, "privacy");
  SecurityConfig dirs;
  dirs.allowed_audio_dirs = {"/srv/audio", "relative/dir", "/tmp/with \"quote\""};
  expect_round_trip(dirs, "security");
  EXPECT_EQ(written(dirs, "security"),
            "[security]\nallowed_audio_dirs = [\"/srv/audio\", \"relative/dir\", \"/tmp/with \\\"quote\\\"\"]\n");
}

TEST(SmallCaptureSections, WrongValuesFailTheRead) {
  EXPECT_EQ(read_failure<SecurityConfig>("[security]\nallowed_audio_dirs = [1]\n", "security"),
            "invalid type: integer `1`, expected path string at allowed_audio_dirs");
  EXPECT_EQ(read_failure<SecurityConfig>("[security]\nallowed_audio_dirs = \"/srv\"\n", "security"),
            "invalid type: string \"/srv\", expected a sequence at allowed_audio_dirs");
  EXPECT_EQ(read_failure<HooksConfig>("[hooks]\npost_record = [\"notify\"]\n", "hooks"),
            "invalid type: sequence, expected a string at post_record");
  EXPECT_EQ(read_failure<NotificationsConfig>("[notifications]\ncompletion_enabled = \"true\"\n", "notifications"),
            "invalid type: string \"true\", expected a boolean at completion_enabled");
}

TEST(CaptureSections, ValueThatIsNotATableNamesTheRecord) {
  struct Case {
    std::string key;
    std::function<std::string(std::string_view, std::string_view)> fail;
    std::string type_name;
  };
  const Case cases[] = {
      {"recording", read_failure<RecordingConfig>, "RecordingConfig"},
      {"call_detection", read_failure<CallDetectionConfig>, "CallDetectionConfig"},
      {"hooks", read_failure<HooksConfig>, "HooksConfig"},
      {"notifications", read_failure<NotificationsConfig>, "NotificationsConfig"},
      {"privacy", read_failure<PrivacyConfig>, "PrivacyConfig"},
      {"security", read_failure<SecurityConfig>, "SecurityConfig"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.fail(c.key + " = 5\n", c.key), "invalid type: integer `5`, expected struct " + c.type_name + " at ")
        << c.key;
  }
}

}  // namespace
}  // namespace orvane::config
