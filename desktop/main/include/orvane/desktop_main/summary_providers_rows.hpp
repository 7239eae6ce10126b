// Who writes meeting summaries and polishes dictations, as the settings choose it:
// connecting a cloud provider with a pasted key (checked with the provider once),
// disconnecting it, retrying a keyring read, selecting a provider and a model of its
// current catalogue, and reading both settings back. Selecting writes `[summarization]`
// or `[dictation.polish]` of the settings file, loaded strictly: a file that cannot be
// read is never written over.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_main/provider_error.hpp"
#include "orvane/desktop_state/settings.hpp"

namespace orvane::config {
struct Config;
struct SummarizationConfig;
}  // namespace orvane::config

namespace orvane::desktop_main::summary_providers {

// Both recognise a selection in the settings and are written by one.
inline constexpr std::string_view openai_base_url = "https://api.openai.com/v1";
inline constexpr std::string_view openrouter_base_url = "https://openrouter.ai/api/v1";

// "none", "ollama", "anthropic", "openai", "openrouter", or "legacy" for an engine the
// settings cannot show (an OpenAI-compatible endpoint elsewhere, the direct engines).
std::string summary_provider_id(const config::SummarizationConfig& summarization);

// The cloud providers whose keys the settings use, at most two: the summary provider,
// then the dictation polish provider when it differs.
std::vector<std::string> cloud_key_providers_in_use(const config::Config& config);

// Each reads the settings through `settings` and saves a change to its path.
using ProviderState = std::expected<nlohmann::ordered_json, ProviderError>;

// {"provider", "model", "keySet", "keyError", "keyErrorCode", "ollamaUrl"}, or "Could not
// read settings.".
ProviderState summary_provider_state(const desktop_state::Settings& settings);
// {"provider", "model", "keySet", "keyError", "keyErrorCode", "ollamaUrl"} of the polish.
ProviderState dictation_polish_state(const desktop_state::Settings& settings);

// The connect check's limit.
inline constexpr std::chrono::seconds key_check_limit{12};

ProviderState summary_connect(const desktop_state::Settings& settings, std::string_view provider,
                              std::string_view api_key);
ProviderState summary_disconnect(const desktop_state::Settings& settings, std::string_view provider);
ProviderState summary_retry_key(const desktop_state::Settings& settings, std::string_view provider);
ProviderState summary_select(const desktop_state::Settings& settings, std::string_view provider,
                             std::string_view model);
ProviderState dictation_polish_select(const desktop_state::Settings& settings, std::string_view provider,
                                      std::string_view model);
// {"models": [...], "message": ...} of `discover_models`.
ProviderState summary_models(const desktop_state::Settings& settings, std::string_view provider);

// cmd_summary_connect, cmd_summary_disconnect, cmd_summary_retry_key, cmd_summary_select,
// cmd_summary_provider_state, cmd_summary_models, cmd_dictation_polish_select,
// cmd_dictation_polish_state.
void bind_summary_provider_rows(desktop_dispatch::Rows& rows, std::shared_ptr<const desktop_state::Settings> settings);

}  // namespace orvane::desktop_main::summary_providers
