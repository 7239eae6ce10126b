// Live transcript and automation settings: [live_transcript], and [automations] with its
// [[automations.webhooks]] entries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/config/schema.hpp"

namespace orvane::config {

// What becomes of a standalone live session's artifacts when it stops: made into a
// meeting, kept aside under the live-sessions folder, or left in the scratch slot.
enum class PromoteOnStop { Process, Preserve, Off };

template <>
struct schema::EnumForms<PromoteOnStop> {
  static constexpr std::array<std::string_view, 3> forms = {"process", "preserve", "off"};
};

struct LiveTranscriptConfig {
  std::string backend = "inherit";
  std::string model = "";  // empty: the dictation model
  std::uint64_t max_utterance_secs = 30;
  bool save_wav = true;
  bool recording_sidecar = true;
  bool reuse_on_stop = true;
  std::uint64_t stop_drain_ms = 4000;
  // Marker of the one-time migration that switched the sidecar on; the migration looks
  // for the key in the file's text, not at this value.
  bool recording_sidecar_default_migrated = true;
  PromoteOnStop promote_on_stop = PromoteOnStop::Process;
  bool shortcut_enabled = false;
  std::string shortcut = "CmdOrCtrl+Shift+L";

  bool operator==(const LiveTranscriptConfig&) const = default;
  static const schema::Record<LiveTranscriptConfig>& toml_schema();
};

// A webhook that receives finished meetings. Its signing secret is never stored here:
// `secret_env` names the variable holding it, else it lives in "<id>.secret".
struct WebhookConfig {
  std::string id;  // any text is read; only a valid id may name a file
  std::string name;
  std::string url;
  bool enabled = true;
  std::optional<std::string> secret_env;

  static constexpr std::array<std::string_view, 3> required_keys = {"id", "name", "url"};

  bool operator==(const WebhookConfig&) const = default;
  static const schema::Record<WebhookConfig>& toml_schema();
};

template <>
inline constexpr bool schema::table_or_row<WebhookConfig> = true;

// Whether a webhook id may name its secret file: 1 to 64 ASCII letters, digits, "-"
// and "_", so no id reaches outside the folder of secrets.
bool webhook_id_is_valid(std::string_view id);

// Which finished meetings are delivered to the webhooks.
struct AutomationsConfig {
  bool only_meetings = true;
  std::uint64_t min_duration_secs = 120;  // 0: no duration filter
  bool calendar_only = false;
  std::vector<std::string> match_any;
  bool send_restricted = false;
  std::vector<WebhookConfig> webhooks;

  bool operator==(const AutomationsConfig&) const = default;
  static const schema::Record<AutomationsConfig>& toml_schema();
};

}  // namespace orvane::config
