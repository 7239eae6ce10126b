// The summary and dictation polish settings' commands over the provider keys, the model
// catalogue and the strictly loaded settings file.
#include "orvane/desktop_main/summary_providers_rows.hpp"

#include <algorithm>
#include <array>

#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/summary_providers.hpp"
#include "orvane/desktop_main/summary_providers_catalog.hpp"
#include "orvane/http/client.hpp"
#include "orvane/keys/keys.hpp"
#include "orvane/summarize/provider_hosts.hpp"

namespace orvane::desktop_main::summary_providers {
namespace {

namespace dd = desktop_dispatch;
using summarize::ApiProvider;
using summarize::api_base;
using State = std::expected<nlohmann::ordered_json, ProviderError>;

constexpr std::array<std::string_view, 3> cloud = {"openai", "anthropic", "openrouter"};
constexpr std::string_view polish_ollama_url = "http://127.0.0.1:11434";

// A refusal's sentence as the command's answer.
std::unexpected<ProviderError> row_refused(std::string_view sentence) {
  return std::unexpected<ProviderError>(ProviderError::Refused{std::string(sentence)});
}

bool is_cloud(std::string_view provider) { return std::find(cloud.begin(), cloud.end(), provider) != cloud.end(); }

std::string unslashed(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

std::expected<config::Config, ProviderError> load_settings(const desktop_state::Settings& settings) {
  auto loaded = settings.load_strict();
  if (!loaded) return row_refused("Could not read settings.");
  return std::move(*loaded);
}

void add_key_maps(nlohmann::ordered_json& state) {
  ProviderKeyMaps maps = provider_key_maps();
  state["keySet"] = std::move(maps.key_set);
  state["keyError"] = std::move(maps.key_error);
  state["keyErrorCode"] = std::move(maps.key_error_code);
}

// Whether the provider accepts the key: a 2xx is yes, 401 or 403 is no; anything else
// (no network, a timeout, another status) says nothing either way.
enum class KeyCheck { Verified, Rejected, Unknown };

KeyCheck check_key(std::string_view provider, const std::string& key) {
  std::string url;
  http::HeaderTable headers;
  if (provider == "openai") {
    url = api_base(ApiProvider::OpenAi) + "v1/models";
    headers = {{"Authorization", "Bearer " + key}};
  } else if (provider == "anthropic") {
    url = api_base(ApiProvider::Anthropic) + "v1/models?limit=1";
    headers = {{"anthropic-version", "2023-06-01"}, {"x-api-key", key}};
  } else if (provider == "openrouter") {
    url = api_base(ApiProvider::OpenRouter) + "api/v1/key";
    headers = {{"Authorization", "Bearer " + key}};
  } else {
    return KeyCheck::Unknown;
  }
  http::Request request(url);
  request.headers = std::move(headers);
  // Only the status counts: the body is not read.
  http::Sink ignore{[](std::string_view, const http::Response&) { return false; }, nullptr};
  const auto answer = http::send_to(request, http::Limits(key_check_limit, std::nullopt), ignore);
  if (!answer) return KeyCheck::Unknown;
  if (answer->status >= 200 && answer->status <= 299) return KeyCheck::Verified;
  if (answer->status == 401 || answer->status == 403) return KeyCheck::Rejected;
  return KeyCheck::Unknown;
}

// The catalogue check and the key check both selection commands make.
std::expected<void, ProviderError> check_choice(const desktop_state::Settings& settings, std::string_view provider,
                                                std::string_view model) {
  auto models = discover_models(settings, provider);
  if (!models) return std::unexpected(std::move(models.error()));
  const bool listed = std::any_of(models->begin(), models->end(), [&](const CatalogModel& m) { return m.id == model; });
  if (!listed) return row_refused("Choose a model from the provider's current catalog.");
  if (!is_cloud(provider)) return {};
  auto key = provider_api_key(provider);
  if (!key) return std::unexpected(std::move(key.error()));
  if (!*key) return row_refused("Reconnect this provider before selecting a model.");
  return {};
}

std::expected<void, ProviderError> write_summary_choice(config::SummarizationConfig& s, std::string_view provider,
                                                        std::string_view model) {
  if (provider == "none") {
    s.engine = "none";
  } else if (provider == "ollama") {
    s.engine = "ollama";
    s.ollama_model = model;
  } else if (provider == "anthropic") {
    s.engine = "claude";
    s.claude_model = model;
  } else if (provider == "openai" || provider == "openrouter") {
    const bool openai = provider == "openai";
    s.engine = "openai-compatible";
    s.openai_compatible_base_url = openai ? openai_base_url : openrouter_base_url;
    s.openai_compatible_model = model;
    s.openai_compatible_api_key_env = summarize::provider_key_slot(provider)->variable;
  } else {
    return row_refused("Choose a supported provider.");
  }
  s.provider = provider;
  return {};
}

}  // namespace

std::string summary_provider_id(const config::SummarizationConfig& s) {
  if (s.engine == "openai-compatible" || s.engine == "openai_compatible") {
    const std::string base = unslashed(s.openai_compatible_base_url);
    if (base == openai_base_url) return "openai";
    if (base == openrouter_base_url) return "openrouter";
    return "legacy";
  }
  if (s.engine == "ollama") return "ollama";
  if (s.engine == "claude") return "anthropic";
  if (s.engine == "none") return "none";
  return "legacy";
}

std::vector<std::string> cloud_key_providers_in_use(const config::Config& config) {
  std::vector<std::string> used;
  const std::string summary = summary_provider_id(config.summarization);
  if (is_cloud(summary)) used.push_back(summary);
  const std::string& polish = config.dictation.polish.provider;
  if (is_cloud(polish) && (used.empty() || used.front() != polish)) used.push_back(polish);
  return used;
}

State summary_provider_state(const desktop_state::Settings& settings) {
  auto config = load_settings(settings);
  if (!config) return std::unexpected(std::move(config.error()));
  const config::SummarizationConfig& s = config->summarization;
  const std::string id = summary_provider_id(s);
  nlohmann::ordered_json state;
  state["provider"] = id;
  state["model"] = id == "anthropic" ? s.claude_model
                   : id == "ollama"  ? s.ollama_model
                   : id == "none"    ? std::string()
                                     : s.openai_compatible_model;
  add_key_maps(state);
  state["ollamaUrl"] = s.ollama_url;
  return state;
}

State dictation_polish_state(const desktop_state::Settings& settings) {
  auto config = load_settings(settings);
  if (!config) return std::unexpected(std::move(config.error()));
  nlohmann::ordered_json state;
  state["provider"] = config->dictation.polish.provider;
  state["model"] = config->dictation.polish.model;
  add_key_maps(state);
  state["ollamaUrl"] = polish_ollama_url;
  return state;
}

State summary_connect(const desktop_state::Settings& settings, std::string_view provider, std::string_view api_key) {
  const std::string key(base::text::trim_white_space(api_key));
  if (key.empty()) return row_refused("Paste an API key to connect.");
  // Checked before it goes into a request header: a line break inside would add headers.
  if (!keys::usable_key(key)) return row_refused("Paste a valid API key.");
  const KeyCheck checked = check_key(provider, key);
  if (checked == KeyCheck::Rejected) return row_refused("That key didn’t work. Check it and paste it again.");
  if (auto saved = save_provider_key(provider, key); !saved) return std::unexpected(std::move(saved.error()));
  auto state = summary_provider_state(settings);
  if (!state) return state;
  (*state)["verified"] = checked == KeyCheck::Verified;
  return state;
}

State summary_disconnect(const desktop_state::Settings& settings, std::string_view provider) {
  if (auto deleted = delete_provider_key(provider); !deleted) return std::unexpected(std::move(deleted.error()));
  return summary_provider_state(settings);
}

State summary_retry_key(const desktop_state::Settings& settings, std::string_view provider) {
  forget_key_failure(provider);
  return summary_provider_state(settings);
}

State summary_select(const desktop_state::Settings& settings, std::string_view provider, std::string_view model) {
  if (provider != "none") {
    if (auto checked = check_choice(settings, provider, model); !checked)
      return std::unexpected(std::move(checked.error()));
  }
  auto config = load_settings(settings);
  if (!config) return std::unexpected(std::move(config.error()));
  if (auto written = write_summary_choice(config->summarization, provider, model); !written)
    return std::unexpected(std::move(written.error()));
  if (!config->save_to(settings.path())) return row_refused("Could not save summary settings.");
  return summary_provider_state(settings);
}

State dictation_polish_select(const desktop_state::Settings& settings, std::string_view provider,
                              std::string_view model) {
  if (provider == "ollama") {
    auto config = load_settings(settings);
    if (!config) return std::unexpected(std::move(config.error()));
    const std::string url = unslashed(config->summarization.ollama_url);
    if (url != "http://localhost:11434" && url != polish_ollama_url)
      return row_refused(
          "Dictation uses Ollama on localhost port 11434. Set that local address before discovering its models.");
  } else if (provider != "none" && !is_cloud(provider)) {
    return row_refused("Choose a supported provider.");
  }
  if (provider != "none") {
    if (auto checked = check_choice(settings, provider, model); !checked)
      return std::unexpected(std::move(checked.error()));
  }
  auto config = load_settings(settings);
  if (!config) return std::unexpected(std::move(config.error()));
  config->dictation.polish.provider = provider;
  config->dictation.polish.model = provider == "none" ? std::string_view() : model;
  if (!config->save_to(settings.path())) return row_refused("Could not save dictation settings.");
  return dictation_polish_state(settings);
}

State summary_models(const desktop_state::Settings& settings, std::string_view provider) {
  auto models = discover_models(settings, provider);
  if (!models) return std::unexpected(std::move(models.error()));
  nlohmann::ordered_json listed = nlohmann::ordered_json::array();
  for (const CatalogModel& model : *models) listed.push_back(catalog_model_json(model));
  nlohmann::ordered_json out;
  out["models"] = std::move(listed);
  out["message"] = catalog_message;
  return out;
}

void bind_summary_provider_rows(dd::Rows& rows, std::shared_ptr<const desktop_state::Settings> settings) {
  const auto provider = dd::key<std::string>("provider");
  const auto model = dd::key<std::string>("model");
  rows.bind("cmd_summary_connect", dd::command(provider, dd::key<std::string>("apiKey"),
                                               [settings](const std::string& p, const std::string& k) {
                                                 return summary_connect(*settings, p, k);
                                               }));
  rows.bind("cmd_summary_disconnect",
            dd::command(provider, [settings](const std::string& p) { return summary_disconnect(*settings, p); }));
  rows.bind("cmd_summary_retry_key",
            dd::command(provider, [settings](const std::string& p) { return summary_retry_key(*settings, p); }));
  rows.bind("cmd_summary_select", dd::command(provider, model, [settings](const std::string& p, const std::string& m) {
              return summary_select(*settings, p, m);
            }));
  rows.bind("cmd_summary_provider_state", dd::command([settings] { return summary_provider_state(*settings); }));
  rows.bind("cmd_summary_models",
            dd::command(provider, [settings](const std::string& p) { return summary_models(*settings, p); }));
  rows.bind("cmd_dictation_polish_select",
            dd::command(provider, model, [settings](const std::string& p, const std::string& m) {
              return dictation_polish_select(*settings, p, m);
            }));
  rows.bind("cmd_dictation_polish_state", dd::command([settings] { return dictation_polish_state(*settings); }));
}

}  // namespace orvane::desktop_main::summary_providers
