#include "orvane/config/copilot_sections.hpp"
#include "orvane/config/toml_schema.hpp"

namespace orvane::config {

using schema::field;

const schema::Record<CopilotConfig>& CopilotConfig::toml_schema() {
  using R = CopilotConfig;
  static const schema::Record<R> record{
      "CopilotConfig",
      {
          field("enabled", &R::enabled),
          field("surface", &R::surface),
          field("mode", &R::mode),
          field("fast_provider", &R::fast_provider),
          field("fast_model", &R::fast_model),
          field("allow_cloud", &R::allow_cloud),
          field("meeting_goal", &R::meeting_goal),
          field("arming_behavior", &R::arming_behavior),
          field("critical_notifications_only", &R::critical_notifications_only),
          field("onboarding_seen", &R::onboarding_seen),
          field("nudge_ttl_ms", &R::nudge_ttl_ms),
          field("target_latency_ms", &R::target_latency_ms),
          field("history_grounding", &R::history_grounding),
          field("live_partials", &R::live_partials),
          field("partial_debounce_ms", &R::partial_debounce_ms),
          field("depth_refresh_secs", &R::depth_refresh_secs),
          field("grounding_refresh_secs", &R::grounding_refresh_secs),
      }};
  return record;
}

}  // namespace orvane::config
