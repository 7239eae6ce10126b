// The fast lane's model, picked by a live probe before a coach session starts: each
// candidate's health and warm-up timed, a cloud model never chosen unless the caller
// allows it, the usable one with the best latency score taken (models on this computer
// preferred), and one sentence that explains the choice or the failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/config/copilot_sections.hpp"
#include "orvane/copilot_coach/model.hpp"

namespace orvane::copilot_coach {

struct RoutingPolicy {
  std::uint64_t min_context_tokens = 0;
  std::uint64_t target_latency_ms = 0;
  bool allow_cloud = false;

  // The coach's limits: a 4096-token window, the configured latency target, and cloud
  // models only where the coach settings allow them (by default they do not).
  static RoutingPolicy from_config(const config::CopilotConfig& config);
};

// Latency plus its overshoot of the target plus the locality's penalty; 128 bits so
// that it cannot overflow. Lower is better.
__extension__ using RouteScore = unsigned __int128;

struct RouteProbe {
  std::string provider;
  std::string model;
  ProviderHealth health;
  std::string reason;  // why the candidate is usable or not
  std::uint64_t latency_ms = 0;  // from just before `health` to just after `prewarm`
  std::uint64_t context_tokens = 0;
  bool usable = false;
  ModelLocality locality = ModelLocality::Cloud;
  RouteScore score = 0;
};

struct FastModelRoute {
  std::vector<RouteProbe> probes;  // in candidate order
  std::string reason;
  std::shared_ptr<const CopilotModel> model;
};

struct RoutingError {
  std::vector<RouteProbe> probes;
  std::string message;
  const std::string& text() const { return message; }
};

// The monotonic clock the probe times with; tests hand in their own.
using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

// Probes the candidates one after the other on the calling thread. A requested provider
// (trimmed; empty or "auto-local" is none) narrows the probe to the candidates of that
// provider ("apple" names "apple-fm"); the others get no report.
std::expected<FastModelRoute, RoutingError> route_fast_model(
    const std::vector<std::shared_ptr<const CopilotModel>>& candidates,
    const std::optional<std::string>& requested_provider, const RoutingPolicy& policy,
    const MonotonicNow& now = std::chrono::steady_clock::now);

}  // namespace orvane::copilot_coach
