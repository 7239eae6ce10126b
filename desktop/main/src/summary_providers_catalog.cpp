// Model discovery through the one HTTP client: each page gets the time left before the
// deadline, bodies stream into one byte budget, and the page count is capped, so a
// misbehaving provider costs at most 30 s and 4 MiB.
#include "orvane/desktop_main/summary_providers_catalog.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/summary_providers.hpp"
#include "orvane/desktop_state/speech_model_records.hpp"
#include "orvane/http/client.hpp"
#include "orvane/http/url.hpp"
#include "orvane/keys/keys.hpp"
#include "orvane/summarize/provider_hosts.hpp"
#include "orvane/summarize/provider_keys.hpp"

namespace orvane::desktop_main::summary_providers {
namespace {

using summarize::ApiProvider;
using summarize::api_base;
using Clock = std::chrono::steady_clock;

constexpr std::string_view openai_excluded[] = {"audio",    "realtime", "transcrib", "tts",  "image",
                                                "search",   "instruct", "codex",     "-pro", "deep-research"};

// A refusal's sentence as the command's answer.
std::unexpected<ProviderError> refused(std::string_view sentence) {
  return std::unexpected<ProviderError>(ProviderError::Refused{std::string(sentence)});
}

bool digit(char c) { return c >= '0' && c <= '9'; }
bool unreserved(char c) {
  return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' || c == '.' || c == '~';
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> string_member(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* value = member(object, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool holds_text(const nlohmann::json* list) {
  if (list == nullptr || !list->is_array() || list->empty()) return false;
  return std::any_of(list->begin(), list->end(), [](const nlohmann::json& v) { return v.is_string() && v == "text"; });
}

bool provider_rule(std::string_view provider, const nlohmann::json& element) {
  const std::string id = base::text::ascii_lower(string_member(element, "id").value_or(""));
  if (provider == "anthropic") return string_member(element, "type") == "model";
  if (provider == "openrouter") {
    const nlohmann::json* architecture = member(element, "architecture");
    if (architecture == nullptr) return false;
    return holds_text(member(*architecture, "input_modalities")) &&
           holds_text(member(*architecture, "output_modalities")) && !contains(id, "embed");
  }
  if (provider == "openai") {
    const bool family = id.starts_with("gpt-") || id.starts_with("chatgpt-") ||
                        (id.size() >= 2 && (id.starts_with("o1") || id.starts_with("o3") || id.starts_with("o4")));
    return family && std::none_of(std::begin(openai_excluded), std::end(openai_excluded),
                                  [&](std::string_view part) { return contains(id, part); });
  }
  return true;
}

bool retired(const nlohmann::json& element) {
  const nlohmann::json* deprecated = member(element, "deprecated");
  if (deprecated != nullptr && deprecated->is_boolean() && deprecated->get<bool>()) return true;
  const auto lifecycle = string_member(element, "lifecycle");
  return lifecycle == "retired" || lifecycle == "deprecated";
}

bool usable_id(std::string_view id) {
  return !id.empty() && id.size() <= 512 && base::text::valid_utf8(id) && keys::control_free(id);
}

// A price per token as the provider writes it ("0.000003"): only a decimal string that
// is zero or more and finite, and only while the price per million stays finite.
std::optional<double> per_million(const nlohmann::json& pricing, std::string_view name) {
  const auto text = string_member(pricing, name);
  if (!text || text->empty()) return std::nullopt;
  double value = 0;
  const char* end = text->data() + text->size();
  const auto [at, error] = std::from_chars(text->data(), end, value, std::chars_format::general);
  if (error != std::errc() || at != end || !std::isfinite(value) || value < 0) return std::nullopt;
  const double product = value * 1'000'000;
  if (!std::isfinite(product)) return std::nullopt;
  return product;
}

std::string query_escape(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (unreserved(static_cast<char>(c))) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

struct Source {
  std::string url;
  http::HeaderTable headers;
};

std::expected<Source, ProviderError> source_of(const desktop_state::Settings& settings, std::string_view provider) {
  if (provider == "openai") return Source{api_base(ApiProvider::OpenAi) + "v1/models", {}};
  if (provider == "anthropic")
    return Source{api_base(ApiProvider::Anthropic) + "v1/models?limit=1000", {{"anthropic-version", "2023-06-01"}}};
  if (provider == "openrouter") return Source{api_base(ApiProvider::OpenRouter) + "api/v1/models", {}};
  if (provider == "ollama") {
    auto config = settings.load_strict();
    if (!config) return refused("Could not read settings.");
    auto url = ollama_tags_url(config->summarization.ollama_url);
    if (!url) return std::unexpected(std::move(url.error()));
    return Source{std::move(*url), {}};
  }
  return refused("Choose a supported provider.");
}

std::expected<void, ProviderError> add_key(std::string_view provider, Source& source) {
  if (provider == "ollama") return {};
  auto key = provider_api_key(provider);
  if (!key) return std::unexpected(std::move(key.error()));
  if (!*key) return refused("Connect this provider with an API key first.");
  // A launch variable comes as set: trimmed for the header, refused with a control
  // character inside (a line break would add headers).
  summarize::CleanKey clean = summarize::clean_key(std::move(*key));
  if (!clean.key) return refused(key_failure_message(KeyFailure::Corrupt));
  if (provider == "anthropic")
    source.headers.emplace_back("x-api-key", *clean.key);
  else
    source.headers.emplace_back("Authorization", "Bearer " + *clean.key);
  return {};
}

// One page within the time and bytes left; the sentence to show on failure.
std::expected<std::string, ProviderError> fetch_page(const Source& source, const std::string& url,
                                                     std::chrono::milliseconds timeout, std::size_t& budget_left) {
  http::Request request(url);
  request.headers = source.headers;
  http::Limits limits(timeout, std::nullopt);
  std::string body;
  bool too_large = false;
  bool refused_status = false;
  http::Sink sink;
  sink.on_data = [&](std::string_view data, const http::Response& head) {
    if (head.status < 200 || head.status > 299) {
      refused_status = true;
      return false;
    }
    if (body.empty()) {
      // An announced length past the budget is refused before anything is read.
      if (auto length = head.header("Content-Length")) {
        std::uint64_t announced = 0;
        const auto [at, error] = std::from_chars(length->data(), length->data() + length->size(), announced);
        if (error == std::errc() && at == length->data() + length->size() && announced > budget_left) {
          too_large = true;
          return false;
        }
      }
    }
    if (data.size() > budget_left) {
      too_large = true;
      return false;
    }
    budget_left -= data.size();
    body.append(data);
    return true;
  };
  auto answer = http::send_to(request, limits, sink);
  if (!answer && std::holds_alternative<http::HttpError::NoClient>(answer.error().value))
    return refused("Could not start model discovery.");
  if (!answer) return refused("Could not reach provider model catalog. Check your connection.");
  const std::uint16_t status = answer->status;
  if (refused_status || status < 200 || status > 299) {
    if (status == 401 || status == 403) return refused("Provider rejected this API key or model-list permission.");
    if (status == 429) return refused("Provider rate limit reached. Try again shortly.");
    return refused("Provider model catalog is unavailable.");
  }
  if (too_large) return refused("Provider model catalog exceeded the size limit.");
  if (answer->body_failure) {
    if (answer->body_failure->kind() == http::FailureKind::Timeout)
      return refused("Could not reach provider model catalog. Check your connection.");
    return refused("Could not read provider model catalog.");
  }
  return body;
}

}  // namespace

nlohmann::ordered_json catalog_model_json(const CatalogModel& model) {
  nlohmann::ordered_json out;
  out["id"] = model.id;
  out["name"] = model.name;
  out["recommended"] = model.recommended;
  out["recommendation"] = model.recommendation ? nlohmann::ordered_json(*model.recommendation) : nullptr;
  out["inputPricePerMillion"] =
      model.input_price_per_million ? nlohmann::ordered_json(*model.input_price_per_million) : nullptr;
  out["outputPricePerMillion"] =
      model.output_price_per_million ? nlohmann::ordered_json(*model.output_price_per_million) : nullptr;
  return out;
}

std::expected<std::string, ProviderError> ollama_tags_url(std::string_view address) {
  const auto parts = http::parse_url(address);
  if (!parts || !parts->host || !parts->scheme) return refused("Invalid Ollama URL.");
  const std::string host = base::text::ascii_lower(*parts->host);
  const bool local = host == "localhost" || host == "127.0.0.1" || host == "[::1]" || host == "::1";
  const bool web = parts->scheme == "http" || parts->scheme == "https";
  // libcurl's parts carry no query or fragment: the text is looked at for those.
  const bool plain = !parts->user && !parts->password && address.find_first_of("?#") == std::string_view::npos;
  if (!local || !web || !plain) return refused("Model discovery requires an Ollama URL on localhost.");
  std::string_view trimmed = address;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  return std::string(trimmed) + "/api/tags";
}

std::expected<std::vector<CatalogModel>, ProviderError> catalog_entries(std::string_view provider,
                                                                        const nlohmann::json& body) {
  const bool ollama = provider == "ollama";
  const nlohmann::json* list = member(body, ollama ? "models" : "data");
  if (list == nullptr || !list->is_array()) return refused("Provider returned an invalid model catalog.");
  std::vector<CatalogModel> entries;
  for (const nlohmann::json& element : *list) {
    if (!ollama && !provider_rule(provider, element)) continue;
    if (retired(element)) continue;
    const auto id = string_member(element, ollama ? "name" : "id");
    if (!id || !usable_id(*id)) continue;
    CatalogModel entry;
    entry.id = *id;
    entry.name = string_member(element, "name").value_or(string_member(element, "display_name").value_or(*id));
    if (const nlohmann::json* pricing = member(element, "pricing")) {
      entry.input_price_per_million = per_million(*pricing, "prompt");
      entry.output_price_per_million = per_million(*pricing, "completion");
    }
    entries.push_back(std::move(entry));
  }
  recommend_models(entries);
  return entries;
}

void recommend_models(std::vector<CatalogModel>& models) {
  const auto by_id = [](const CatalogModel& a, const CatalogModel& b) { return a.id < b.id; };
  const auto same_id = [](const CatalogModel& a, const CatalogModel& b) { return a.id == b.id; };
  std::stable_sort(models.begin(), models.end(), by_id);
  models.erase(std::unique(models.begin(), models.end(), same_id), models.end());
  for (CatalogModel& model : models) {
    model.recommended = false;
    model.recommendation.reset();
  }
  std::vector<std::string> ids;
  ids.reserve(models.size());
  for (const CatalogModel& model : models) ids.push_back(model.id);
  for (const std::string_view family : desktop_state::summary_providers::recommended_families) {
    const auto winner = desktop_state::summary_providers::recommended_model(family, ids);
    if (!winner) continue;
    models[*winner].recommended = true;
    models[*winner].recommendation = std::string(recommendation_text);
  }
  std::stable_sort(models.begin(), models.end(), [](const CatalogModel& a, const CatalogModel& b) {
    if (a.recommended != b.recommended) return a.recommended;
    return a.name < b.name;
  });
}

std::expected<std::vector<CatalogModel>, ProviderError> discover_models(const desktop_state::Settings& settings,
                                                                        std::string_view provider,
                                                                        const DiscoveryBudget& budget) {
  auto source = source_of(settings, provider);
  if (!source) return std::unexpected(std::move(source.error()));
  if (auto keyed = add_key(provider, *source); !keyed) return std::unexpected(std::move(keyed.error()));

  const Clock::time_point deadline = Clock::now() + budget.deadline;
  std::size_t budget_left = budget.bytes;
  std::size_t pages = 0;
  std::optional<std::string> cursor;
  std::vector<CatalogModel> models;
  while (true) {
    if (pages == budget.pages) return refused("Provider catalog exceeded pagination limit.");
    ++pages;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds(0)) return refused("Model discovery timed out. Try again.");
    const std::string url = cursor ? source->url + "&after_id=" + query_escape(*cursor) : source->url;
    auto body = fetch_page(*source, url, std::min(left, budget.request_timeout), budget_left);
    if (!body) return std::unexpected(std::move(body.error()));
    const nlohmann::json parsed = nlohmann::json::parse(*body, nullptr, false);
    if (parsed.is_discarded()) return refused("Provider returned an unreadable model catalog.");
    auto entries = catalog_entries(provider, parsed);
    if (!entries) return std::unexpected(std::move(entries.error()));
    models.insert(models.end(), std::make_move_iterator(entries->begin()), std::make_move_iterator(entries->end()));

    const nlohmann::json* more = member(parsed, "has_more");
    if (provider != "anthropic" || more == nullptr || !more->is_boolean() || !more->get<bool>()) break;
    const auto last = string_member(parsed, "last_id");
    if (!last || last->empty()) return refused("Incomplete provider pagination.");
    if (cursor == last) return refused("Provider repeated a model catalog page.");
    cursor = *last;
  }
  recommend_models(models);
  return models;
}

}  // namespace orvane::desktop_main::summary_providers
