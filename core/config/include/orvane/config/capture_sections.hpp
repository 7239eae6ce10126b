// Capture settings: [recording] with [recording.sources], [call_detection], [hooks],
// [notifications], [privacy] and [security].
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/config/schema.hpp"

namespace orvane::config {

// The two sources of a dual-source (voice plus call) capture.
struct SourcesConfig {
  std::optional<std::string> voice;
  std::optional<std::string> call;

  bool operator==(const SourcesConfig&) const = default;
  static const schema::Record<SourcesConfig>& toml_schema();
};

struct RecordingConfig {
  std::uint64_t silence_reminder_secs = 300;
  std::uint32_t silence_threshold = 3;
  std::uint64_t silence_auto_stop_secs = 1800;
  std::uint64_t max_duration_secs = 28800;
  std::uint64_t min_disk_space_mb = 500;
  std::optional<std::string> device;
  bool auto_call_intent = false;
  bool allow_degraded_call_capture = false;
  std::string capture_backend = "loopback-device";
  std::optional<SourcesConfig> sources;

  bool operator==(const RecordingConfig&) const = default;
  static const schema::Record<RecordingConfig>& toml_schema();
};

// Which applications are watched for calls and what happens when one starts or ends.
struct CallDetectionConfig {
  bool enabled = true;
  std::uint64_t poll_interval_secs = 1;
  std::uint64_t cooldown_minutes = 5;
  std::vector<std::string> apps = {"zoom.us", "Microsoft Teams", "Webex", "FaceTime", "WhatsApp",
                                   "Telegram", "Signal", "Discord", "Slack"};
  bool auto_record = false;
  std::vector<std::string> auto_record_apps = {"MSTeams", "zoom.us"};
  bool stop_when_call_ends = true;
  std::uint64_t call_end_stop_countdown_secs = 0;
  std::uint64_t call_end_release_secs = 3;
  // Versions the start-up migrations compare with; a present table lacking them reads 0.
  std::uint32_t known_apps_version = 1;
  std::uint32_t offers_default_version = 1;
  bool offer_for_any_app = true;
  std::vector<std::string> ignored_apps;

  bool operator==(const CallDetectionConfig&) const = default;
  static const schema::Record<CallDetectionConfig>& toml_schema();
};

struct HooksConfig {
  // Run after a meeting note is written, given the note's path.
  std::optional<std::string> post_record;

  bool operator==(const HooksConfig&) const = default;
  static const schema::Record<HooksConfig>& toml_schema();
};

struct NotificationsConfig {
  bool completion_enabled = true;
  bool copilot_critical_enabled = false;

  bool operator==(const NotificationsConfig&) const = default;
  static const schema::Record<NotificationsConfig>& toml_schema();
};

struct PrivacyConfig {
  bool hide_from_screen_share = true;

  bool operator==(const PrivacyConfig&) const = default;
  static const schema::Record<PrivacyConfig>& toml_schema();
};

struct SecurityConfig {
  // Input audio must lie under one of these; an empty list leaves input unrestricted.
  std::vector<std::filesystem::path> allowed_audio_dirs;

  bool operator==(const SecurityConfig&) const = default;
  static const schema::Record<SecurityConfig>& toml_schema();
};

}  // namespace orvane::config
