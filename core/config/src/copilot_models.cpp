#include "orvane/config/copilot_models.hpp"

#include <algorithm>
#include <array>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::config {

namespace {

constexpr std::array<CopilotModelTier, 4> tiers{{
    {"beast", "qwen3.5:35b-a3b-nvfp4", "qwen3.5:35b-a3b", "highest-quality sparse model for high-memory machines",
     64, 22},
    {"strong", "gemma4:26b-mlx", "gemma4:26b", "complete coaching nudges with a sparse active working set", 32, 18},
    {"mainstream", "qwen3.5:9b-mlx", "qwen3.5:9b", "focused single-question coaching for mainstream machines", 16, 9},
    {"modest", "qwen3.5:4b-mlx", "qwen3.5:4b", "smallest reviewed model; used when no higher tier fits", 0, 4},
}};

// Outside text may be any bytes; only valid UTF-8 loses Unicode white space.
std::string_view trimmed(std::string_view text) { return base::text::trim_raw(text); }

}  // namespace

std::span<const CopilotModelTier> copilot_model_tiers() { return tiers; }

CopilotModelDecision decide_copilot_model(std::uint64_t memory_gib, bool apple_silicon,
                                          const std::optional<std::string>& explicit_model,
                                          const std::vector<CopilotModelAttempt>& attempts) {
  if (explicit_model) {
    const std::string_view model = trimmed(*explicit_model);
    if (!model.empty()) return {CopilotModelDecision::KeepExplicit{std::string(model)}};
  }
  // The thresholds fall from the first tier down, so the first that fits is the start.
  std::size_t tier = 0;
  while (tier + 1 < tiers.size() && memory_gib < tiers[tier].min_memory_gib) ++tier;
  for (; tier < tiers.size(); ++tier) {
    const CopilotModelTier& row = tiers[tier];
    const std::string_view candidate = apple_silicon ? row.apple_silicon_model : row.model;
    const auto tried = std::find_if(attempts.begin(), attempts.end(), [&](const CopilotModelAttempt& attempt) {
      return base::text::equals_ignore_ascii_case(attempt.model, candidate);
    });
    if (tried == attempts.end())
      return {CopilotModelDecision::TryTier{std::string(row.name), std::string(candidate), row.download_gb}};
    if (tried->passed)
      return {CopilotModelDecision::TierSelected{std::string(row.name), std::string(candidate), row.download_gb}};
  }
  return {CopilotModelDecision::NoTierMet{}};
}

bool copilot_manifest_contains(std::string_view name) {
  const std::string_view wanted = trimmed(name);
  return std::any_of(tiers.begin(), tiers.end(), [&](const CopilotModelTier& row) {
    return base::text::equals_ignore_ascii_case(wanted, row.model) ||
           base::text::equals_ignore_ascii_case(wanted, row.apple_silicon_model);
  });
}

}  // namespace orvane::config
