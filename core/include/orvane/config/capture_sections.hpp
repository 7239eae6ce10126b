// Capture settings: [recording] with [recording.sources], [call_detection], [hooks],
// [notifications], [privacy] and [security].
#pragma once

#include <cstdint>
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

struct CallDetectionConfig {
  bool enabled = true;
  std::vector<std::string> apps = {"zoom.us", "Microsoft Teams", "Webex", "FaceTime", "WhatsApp",
                                   "Telegram", "Signal", "Discord", "Slack"};
  std::uint64_t call_end_stop_countdown_secs = 0;
  std::uint32_t known_apps_version = 1;
  std::uint32_t offers_default_version = 1;

  bool operator==(const CallDetectionConfig&) const = default;
  static const schema::Record<CallDetectionConfig>& toml_schema();
};

struct HooksConfig {
  bool operator==(const HooksConfig&) const = default;
  static const schema::Record<HooksConfig>& toml_schema();
};

struct NotificationsConfig {
  bool operator==(const NotificationsConfig&) const = default;
  static const schema::Record<NotificationsConfig>& toml_schema();
};

struct PrivacyConfig {
  bool hide_from_screen_share = true;

  bool operator==(const PrivacyConfig&) const = default;
  static const schema::Record<PrivacyConfig>& toml_schema();
};

struct SecurityConfig {
  bool operator==(const SecurityConfig&) const = default;
  static const schema::Record<SecurityConfig>& toml_schema();
};

}  // namespace orvane::config
