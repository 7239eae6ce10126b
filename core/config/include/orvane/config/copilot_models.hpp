// The reviewed models the coach runs on a local model server, four tiers from largest
// to smallest, and the pure decision of the setup loop: which tier's model to set up
// and test next, given the machine and what was tried so far. No files, network,
// clock or environment: the same inputs always give the same answer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::config {

struct CopilotModelTier {
  std::string_view name;
  std::string_view apple_silicon_model;
  std::string_view model;
  std::string_view description;
  std::uint64_t min_memory_gib = 0;
  std::uint64_t download_gb = 0;
};

// Largest first.
std::span<const CopilotModelTier> copilot_model_tiers();

// One model already set up and tested in this run.
struct CopilotModelAttempt {
  std::string model;
  bool passed = false;
};

struct CopilotModelDecision {
  struct KeepExplicit {
    std::string model;
    bool operator==(const KeepExplicit&) const = default;
  };
  struct TryTier {
    std::string tier;
    std::string model;
    std::uint64_t download_gb = 0;
    bool operator==(const TryTier&) const = default;
  };
  struct TierSelected {
    std::string tier;
    std::string model;
    std::uint64_t download_gb = 0;
    bool operator==(const TierSelected&) const = default;
  };
  struct NoTierMet {
    bool operator==(const NoTierMet&) const = default;
  };
  std::variant<KeepExplicit, TryTier, TierSelected, NoTierMet> value;
  bool operator==(const CopilotModelDecision&) const = default;
};

// A non-blank explicit model is kept as it is (trimmed); otherwise the tiers from the
// one the memory allows downwards, each decided by the first attempt of its model.
CopilotModelDecision decide_copilot_model(std::uint64_t memory_gib, bool apple_silicon,
                                          const std::optional<std::string>& explicit_model,
                                          const std::vector<CopilotModelAttempt>& attempts);

// Whether the trimmed name is one of the tiers' eight models, ignoring ASCII case.
bool copilot_manifest_contains(std::string_view name);

}  // namespace orvane::config
