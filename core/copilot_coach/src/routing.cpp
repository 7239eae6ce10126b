// The fast-model routing: which candidates the request names, one timed probe each
// (health, then a warm-up only for an allowed, ready model with a large enough window),
// the first matching reason, the score, and the sentence for the choice or the failure.
#include "orvane/copilot_coach/routing.hpp"

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::copilot_coach {
namespace {

using base::text::equals_ignore_ascii_case;

// The trimmed preference; none for an absent, empty or "auto-local" one.
std::optional<std::string> preference_of(const std::optional<std::string>& requested) {
  if (!requested) return std::nullopt;
  const std::string_view trimmed = base::text::trim_white_space(*requested);
  if (trimmed.empty() || equals_ignore_ascii_case(trimmed, "auto-local")) return std::nullopt;
  return std::string(trimmed);
}

bool named_by(const std::string& preference, const std::string& provider) {
  if (equals_ignore_ascii_case(provider, preference)) return true;
  return equals_ignore_ascii_case(preference, "apple") && equals_ignore_ascii_case(provider, "apple-fm");
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  if (to < from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

std::uint64_t penalty_ms(ModelLocality locality) {
  switch (locality) {
    case ModelLocality::OnDevice: return 0;
    case ModelLocality::LocalService: return 25;
    case ModelLocality::Cloud: break;
  }
  return 250;
}

RouteProbe probe(const CopilotModel& model, const RoutingPolicy& policy, const MonotonicNow& now) {
  RouteProbe report;
  report.provider = model.provider_id();
  report.model = model.model_name();
  report.locality = model.locality();
  report.context_tokens = model.context_tokens();
  const auto started = now();
  report.health = model.health();
  const bool allowed = report.locality != ModelLocality::Cloud || policy.allow_cloud;
  const bool eligible = allowed && report.health.state == ProviderState::Ready;
  const bool window_fits = report.context_tokens >= policy.min_context_tokens;
  std::optional<ModelError> warm_up_failed;
  if (eligible && window_fits) {
    if (auto warmed = model.prewarm(); !warmed) warm_up_failed = std::move(warmed.error());
  }
  report.latency_ms = elapsed_ms(started, now());

  if (!allowed) {
    report.reason = "blocked by the local-only privacy setting";
  } else if (!window_fits) {
    report.reason = fmt::format("context window is {} tokens; at least {} are required", report.context_tokens,
                                policy.min_context_tokens);
  } else if (report.health.state != ProviderState::Ready) {
    report.reason = report.health.detail;
  } else if (warm_up_failed) {
    report.reason = fmt::format("provider probe succeeded but model prewarm failed: {}", warm_up_failed->text());
  } else {
    report.usable = true;
    report.reason = report.health.detail;
  }
  // A late probe counts its overshoot twice.
  const std::uint64_t overshoot =
      report.latency_ms > policy.target_latency_ms ? report.latency_ms - policy.target_latency_ms : 0;
  report.score = RouteScore{report.latency_ms} + overshoot + penalty_ms(report.locality);
  return report;
}

}  // namespace

RoutingPolicy RoutingPolicy::from_config(const config::CopilotConfig& config) {
  return {4096, config.target_latency_ms, config.allow_cloud};
}

std::expected<FastModelRoute, RoutingError> route_fast_model(
    const std::vector<std::shared_ptr<const CopilotModel>>& candidates,
    const std::optional<std::string>& requested_provider, const RoutingPolicy& policy, const MonotonicNow& now) {
  const std::optional<std::string> preference = preference_of(requested_provider);
  std::vector<RouteProbe> probes;
  std::optional<std::size_t> chosen;  // index into `candidates`, `chosen_probe` into `probes`
  std::size_t chosen_probe = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const CopilotModel& model = *candidates[i];
    if (preference && !named_by(*preference, model.provider_id())) continue;
    probes.push_back(probe(model, policy, now));
    const RouteProbe& report = probes.back();
    if (report.usable && (!chosen || report.score < probes[chosen_probe].score)) {
      chosen = i;
      chosen_probe = probes.size() - 1;
    }
  }
  if (!chosen) {
    const std::string clause = preference ? fmt::format(" for the requested provider '{}'", *preference) : "";
    std::string message = fmt::format(
        "Copilot could not find a ready model{}. Your recording and transcript are unaffected, and no meeting "
        "content was sent. Start Ollama and install the configured model (for example `ollama pull llama3.2`), or "
        "choose another provider in Pellum, then start Copilot again.",
        clause);
    return std::unexpected(RoutingError{std::move(probes), std::move(message)});
  }
  const RouteProbe& best = probes[chosen_probe];
  std::string reason = fmt::format(
      "selected {} / {} after a {}ms live probe ({} the {}ms target, {}, {}-token context)", best.provider,
      best.model, best.latency_ms, best.latency_ms > policy.target_latency_ms ? "above" : "within",
      policy.target_latency_ms, locality_name(best.locality), best.context_tokens);
  return FastModelRoute{std::move(probes), std::move(reason), candidates[*chosen]};
}

}  // namespace orvane::copilot_coach
