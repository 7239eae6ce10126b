#include "orvane/summarize/ollama_adapter.hpp"

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/cloud/http_post.hpp"

namespace orvane::summarize::ollama {
namespace {

cloud::cloud_sync::HttpLimits limits_of(std::chrono::milliseconds timeout) {
  cloud::cloud_sync::HttpLimits limits;
  limits.overall = timeout;
  return limits;
}

// An error answer's body, empty when it could not be read whole.
std::string body_of(const cloud::cloud_sync::HttpAnswer& answer) { return answer.body_failure ? std::string{} : answer.body; }

}  // namespace

OllamaHealth OllamaAdapter::health() const {
  auto answer = cloud::cloud_sync::http_get(base_url + "/api/tags", {}, limits_of(timeout));
  if (!answer) return {false, fmt::format("Ollama is unavailable at {}: {}", base_url, answer.error().description)};
  if (answer->status >= 400) return {false, fmt::format("Ollama HTTP {}: {}", answer->status, body_of(*answer))};
  return {true, fmt::format("Ollama is reachable at {}", base_url)};
}

std::expected<void, OllamaError> OllamaAdapter::prewarm() const {
  const nlohmann::json body = {{"model", model}, {"prompt", ""}, {"stream", false}, {"keep_alive", "10m"}};
  auto answer = cloud::cloud_sync::http_post(base_url + "/api/generate", {{"Content-Type", "application/json"}}, body.dump(),
                                      limits_of(timeout));
  if (!answer) return std::unexpected(OllamaError{OllamaError::Transport{answer.error().description}});
  if (answer->status >= 400) return std::unexpected(OllamaError{OllamaError::Http{answer->status, body_of(*answer)}});
  return {};
}

nlohmann::ordered_json to_json(const ChatMessage& message) {
  return nlohmann::ordered_json{{"role", message.role}, {"content", message.content}};
}

}  // namespace orvane::summarize::ollama
