// Meeting coach settings: [copilot].
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/config/schema.hpp"

namespace orvane::config {

// When the coach starts with a meeting.
enum class ArmingBehavior : std::uint8_t { Automatic, AskEachMeeting, Off };

template <>
struct schema::EnumForms<ArmingBehavior> {
  static constexpr std::array<std::string_view, 3> forms = {"automatic", "ask-each-meeting", "off"};
};

struct CopilotConfig {
  bool enabled = false;
  std::string surface = "tui";
  // Name of the meeting mode; any text is kept as written.
  std::string mode = "generic";
  std::string fast_provider = "auto-local";
  std::string fast_model = "qwen3.5:4b";
  bool allow_cloud = false;
  std::optional<std::string> meeting_goal;
  ArmingBehavior arming_behavior = ArmingBehavior::AskEachMeeting;
  bool critical_notifications_only = true;
  bool onboarding_seen = false;
  std::uint64_t nudge_ttl_ms = 12000;
  std::uint64_t target_latency_ms = 5000;
  bool history_grounding = true;
  bool live_partials = true;
  std::uint64_t partial_debounce_ms = 250;
  std::uint64_t depth_refresh_secs = 60;
  std::uint64_t grounding_refresh_secs = 15;

  bool operator==(const CopilotConfig&) const = default;
  static const schema::Record<CopilotConfig>& toml_schema();
};

}  // namespace orvane::config
