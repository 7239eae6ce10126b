#include "orvane/summarize/ollama_adapter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/http/client.hpp"

namespace orvane::summarize::ollama {
namespace {

http::Limits limits_of(std::chrono::milliseconds timeout) {
  http::Limits limits;
  limits.overall = timeout;
  return limits;
}

// An error answer's body, empty when it could not be read whole.
std::string body_of(const http::Response& answer) { return answer.body_failure ? std::string{} : answer.body; }

}  // namespace

OllamaHealth OllamaAdapter::health() const {
  auto answer = http::get(base_url + "/api/tags", {}, limits_of(timeout));
  if (!answer) return {false, fmt::format("Ollama is unavailable at {}: {}", base_url, answer.error().text())};
  if (answer->status >= 400) return {false, fmt::format("Ollama HTTP {}: {}", answer->status, body_of(*answer))};
  return {true, fmt::format("Ollama is reachable at {}", base_url)};
}

std::expected<void, OllamaError> OllamaAdapter::prewarm() const {
  const nlohmann::json body = {{"model", model}, {"prompt", ""}, {"stream", false}, {"keep_alive", "10m"}};
  auto answer = http::post(base_url + "/api/generate", {{"Content-Type", "application/json"}}, body.dump(),
                           limits_of(timeout));
  if (!answer) return std::unexpected(OllamaError{OllamaError::Transport{answer.error().text()}});
  if (answer->status >= 400) return std::unexpected(OllamaError{OllamaError::Http{answer->status, body_of(*answer)}});
  return {};
}

nlohmann::ordered_json to_json(const ChatMessage& message) {
  return nlohmann::ordered_json{{"role", message.role}, {"content", message.content}};
}

const json::Record<OllamaTag>& OllamaTag::json_record() {
  static const json::Record<OllamaTag> r{
      "OllamaTag", {json::defaulted("name", &OllamaTag::name), json::defaulted("model", &OllamaTag::model)}};
  return r;
}

const json::Record<OllamaTagsResponse>& OllamaTagsResponse::json_record() {
  static const json::Record<OllamaTagsResponse> r{"OllamaTagsResponse",
                                                  {json::defaulted("models", &OllamaTagsResponse::models)}};
  return r;
}

const json::Record<OllamaPullFrame>& OllamaPullFrame::json_record() {
  static const json::Record<OllamaPullFrame> r{
      "OllamaPullFrame",
      {json::defaulted("status", &OllamaPullFrame::status), json::optional_defaulted("completed", &OllamaPullFrame::completed),
       json::optional_defaulted("total", &OllamaPullFrame::total),
       json::optional_defaulted("error", &OllamaPullFrame::error)}};
  return r;
}

std::vector<std::string> tag_names(const OllamaTagsResponse& tags) {
  std::vector<std::string> names;
  const auto keep = [&](std::string_view text) {
    std::string name(base::text::trim_raw(text));
    if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) return;
    names.push_back(std::move(name));
  };
  for (const auto& tag : tags.models) {
    keep(tag.name);
    keep(tag.model);
  }
  return names;
}

std::expected<std::vector<std::string>, TagsProbeError> probe_tags(std::string_view base,
                                                                   std::chrono::milliseconds time_limit,
                                                                   std::size_t body_limit) {
  using Kind = TagsProbeError::Kind;
  auto answer = http::get(fmt::format("{}/api/tags", base), {}, http::Limits{time_limit, body_limit});
  if (!answer) {
    const bool too_large = std::holds_alternative<http::HttpError::TooLarge>(answer.error().value);
    return std::unexpected(TagsProbeError{too_large ? Kind::Unreadable : Kind::Unreachable, 0, answer.error().text()});
  }
  if (answer->status < 200 || answer->status >= 300)
    return std::unexpected(TagsProbeError{Kind::Status, answer->status, body_of(*answer)});
  if (answer->body_failure) return std::unexpected(TagsProbeError{Kind::Unreadable, 0, answer->body_failure->text()});
  auto tags = json::read<OllamaTagsResponse>(answer->body);
  if (!tags) return std::unexpected(TagsProbeError{Kind::Unreadable, 0, tags.error().text()});
  return tag_names(*tags);
}

SummaryResult<std::vector<std::string>> list_tags(std::string_view base, std::chrono::milliseconds time_limit) {
  auto names = probe_tags(base, time_limit, 10 * 1024 * 1024);
  if (names) return std::move(*names);
  const TagsProbeError& failed = names.error();
  if (failed.kind == TagsProbeError::Kind::Status)
    return std::unexpected(PlainError{fmt::format("Ollama HTTP {}: {}", failed.status, failed.detail)});
  return std::unexpected(PlainError{failed.detail});
}

}  // namespace orvane::summarize::ollama
