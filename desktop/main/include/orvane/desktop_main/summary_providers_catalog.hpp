// The models a summary provider offers, read live from the provider (the OpenAI,
// Anthropic or OpenRouter model list with the user's key, or the local Ollama server's
// tags) within fixed budgets of time, bytes and pages, filtered down to models that
// write text from text, priced per million tokens, with at most one recommended model
// per family. The selection commands accept only a model of the current catalogue.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop_main/provider_error.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::desktop_main::summary_providers {

inline constexpr std::string_view recommendation_text =
    "Current stable option from an efficient model family for meeting notes; provider access may vary.";
inline constexpr std::string_view catalog_message =
    "Models listed by the provider; account access and generation support may vary.";

struct CatalogModel {
  std::string id;
  std::string name;
  bool recommended = false;
  std::optional<std::string> recommendation;
  std::optional<double> input_price_per_million;
  std::optional<double> output_price_per_million;
};

// {"id", "name", "recommended", "recommendation", "inputPricePerMillion",
// "outputPricePerMillion"} in order, absent values null.
nlohmann::ordered_json catalog_model_json(const CatalogModel& model);

// What one discovery may spend.
struct DiscoveryBudget {
  std::chrono::milliseconds deadline{30'000};
  std::size_t pages = 20;
  std::size_t bytes = 4 * 1024 * 1024;
  std::chrono::milliseconds request_timeout{20'000};
};

// The ordered catalogue of `provider` ("openai", "anthropic", "openrouter", "ollama"),
// or the sentence to show. The cloud lists come from `summarize::api_base`; Ollama's
// from the settings' `ollama_url`.
std::expected<std::vector<CatalogModel>, ProviderError> discover_models(const desktop_state::Settings& settings,
                                                                        std::string_view provider,
                                                                        const DiscoveryBudget& budget = {});

// "<address without trailing slashes>/api/tags" for an http(s) address on this computer
// without user, password, query or fragment.
std::expected<std::string, ProviderError> ollama_tags_url(std::string_view address);

// One page's entries, filtered, ordered and recommended, or "Provider returned an
// invalid model catalog.".
std::expected<std::vector<CatalogModel>, ProviderError> catalog_entries(std::string_view provider,
                                                                        const nlohmann::json& body);

// Sorts by id, drops repeated ids, marks one winner per family, then lists the
// recommended first and the rest by name.
void recommend_models(std::vector<CatalogModel>& models);

}  // namespace orvane::desktop_main::summary_providers
