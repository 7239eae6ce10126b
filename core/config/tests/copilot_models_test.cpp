// The coach's model tiers: the decision of the setup loop and manifest membership, as
// tables of cases.
#include <gtest/gtest.h>

#include "orvane/config/copilot_models.hpp"

namespace orvane::config {
namespace copilot_models_test {

using Decision = CopilotModelDecision;
using Attempts = std::vector<CopilotModelAttempt>;

TEST(CopilotModels, DecisionWalksDownFromTheTierTheMemoryAllows) {
  struct Case {
    std::string name;
    std::uint64_t gib;
    bool apple;
    std::optional<std::string> explicit_model;
    Attempts attempts;
    Decision expected;
  } cases[] = {
      {"64 GiB Apple silicon starts at the top", 64, true, std::nullopt, {},
       {Decision::TryTier{"beast", "qwen3.5:35b-a3b-nvfp4", 22}}},
      {"63 GiB otherwise starts one lower", 63, false, std::nullopt, {}, {Decision::TryTier{"strong", "gemma4:26b", 18}}},
      {"16 GiB exactly is mainstream", 16, false, std::nullopt, {}, {Decision::TryTier{"mainstream", "qwen3.5:9b", 9}}},
      {"15 GiB is modest", 15, false, std::nullopt, {}, {Decision::TryTier{"modest", "qwen3.5:4b", 4}}},
      {"15 GiB ignores a passed higher tier", 15, false, std::nullopt, {{"qwen3.5:9b", true}},
       {Decision::TryTier{"modest", "qwen3.5:4b", 4}}},
      {"a failed tier steps down", 48, true, std::nullopt, {{"gemma4:26b-mlx", false}},
       {Decision::TryTier{"mainstream", "qwen3.5:9b-mlx", 9}}},
      {"a passed tier is selected, case ignored", 48, true, std::nullopt, {{"GEMMA4:26B-MLX", true}},
       {Decision::TierSelected{"strong", "gemma4:26b-mlx", 18}}},
      {"every tier failed", 48, true, std::nullopt,
       {{"gemma4:26b-mlx", false}, {"qwen3.5:9b-mlx", false}, {"qwen3.5:4b-mlx", false}}, {Decision::NoTierMet{}}},
      {"the other platform's model is no attempt", 48, false, std::nullopt, {{"gemma4:26b-mlx", false}},
       {Decision::TryTier{"strong", "gemma4:26b", 18}}},
      {"the first attempt of a model decides", 48, false, std::nullopt, {{"gemma4:26b", false}, {"gemma4:26b", true}},
       {Decision::TryTier{"mainstream", "qwen3.5:9b", 9}}},
      {"attempts are not trimmed", 20, false, std::nullopt, {{" qwen3.5:9b", true}},
       {Decision::TryTier{"mainstream", "qwen3.5:9b", 9}}},
      {"an explicit model is kept trimmed, untouched by the manifest", 64, true, "  mistral:7b \t", {{"x", false}},
       {Decision::KeepExplicit{"mistral:7b"}}},
      {"an explicit model of spaces is absent", 8, false, "   ", {}, {Decision::TryTier{"modest", "qwen3.5:4b", 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decide_copilot_model(c.gib, c.apple, c.explicit_model, c.attempts), c.expected);
  }
}

TEST(CopilotModels, ManifestHoldsTheEightReviewedNames) {
  struct Case {
    std::string_view name;
    bool contained;
  } cases[] = {
      {"qwen3.5:4b", true},        {"QWEN3.5:35B-A3B-NVFP4", true}, {"  gemma4:26b-mlx\n", true},
      {"qwen3.5:9b", true},        {"qwen3.5:4b:latest", false},    {"qwen3.5:4", false},
      {"qwen3.5:4c", false},       {"llama3.2", false},             {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(copilot_manifest_contains(c.name), c.contained) << c.name;
  EXPECT_EQ(copilot_model_tiers().size(), 4u);
}

}  // namespace copilot_models_test
}  // namespace orvane::config
