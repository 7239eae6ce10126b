// The writing providers' table and what their requests and replies have in common.
#include "provider_table.hpp"

#include <charconv>
#include <cstdlib>

#include "orvane/dictation_polish/polish.hpp"
#include "orvane/summarize/provider_hosts.hpp"

namespace orvane::dictation_polish::provider_table {
namespace {

constexpr ProviderRow providers[] = {
    {"ollama", "", Reply::Ollama},
    {"anthropic", "ANTHROPIC_API_KEY", Reply::Anthropic},
    {"openrouter", "PELLUM_OPENROUTER_API_KEY", Reply::Choices},
    {"openai", "PELLUM_OPENAI_API_KEY", Reply::Choices},
};

std::uint16_t local_port() {
  const char* value = std::getenv("ORVANE_DICTATION_OLLAMA_PORT");
  if (value == nullptr) return ollama_port;
  const std::string_view text(value);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) return ollama_port;
  return static_cast<std::uint16_t>(port);
}

bool field_is(const nlohmann::json& object, std::string_view name, std::string_view value) {
  if (!object.is_object()) return false;
  const auto found = object.find(name);
  return found != object.end() && found->is_string() && found->get_ref<const std::string&>() == value;
}

const nlohmann::json* member(const nlohmann::json* at, std::string_view name) {
  if (at == nullptr || !at->is_object()) return nullptr;
  const auto found = at->find(name);
  return found == at->end() ? nullptr : &*found;
}

const nlohmann::json* first(const nlohmann::json* at) {
  if (at == nullptr || !at->is_array() || at->empty()) return nullptr;
  return &at->front();
}

}  // namespace

// The provider spelled exactly; "Ollama" and "none" are none.
const ProviderRow* find_provider(std::string_view provider) {
  for (const ProviderRow& row : providers) {
    if (row.provider == provider) return &row;
  }
  return nullptr;
}

std::string endpoint(std::string_view provider) {
  using summarize::ApiProvider;
  if (provider == "ollama") return "http://127.0.0.1:" + std::to_string(local_port()) + "/api/chat";
  if (provider == "anthropic") return summarize::anthropic_messages_url();
  if (provider == "openrouter") return summarize::api_base(ApiProvider::OpenRouter) + "api/v1/chat/completions";
  return summarize::openai_chat_url();
}

http::HeaderTable headers_for(const ProviderRow& row, const std::string& key) {
  http::HeaderTable headers = {{"Content-Type", "application/json"}};
  if (row.reply == Reply::Anthropic) {
    headers.emplace_back("x-api-key", key);
    headers.emplace_back("anthropic-version", "2023-06-01");
  } else if (!row.key_variable.empty()) {
    headers.emplace_back("Authorization", "Bearer " + key);
  }
  return headers;
}

// A reply the model had to stop short of, whichever provider's field says so.
bool cut_off(const nlohmann::json& answer) {
  if (field_is(answer, "stop_reason", "max_tokens") || field_is(answer, "done_reason", "length")) return true;
  const auto choices = answer.find("choices");
  return choices != answer.end() && choices->is_array() && !choices->empty() &&
         field_is(choices->front(), "finish_reason", "length");
}

std::optional<std::string> reply_text(const nlohmann::json& answer, Reply reply) {
  const nlohmann::json* text = nullptr;
  switch (reply) {
    case Reply::Ollama: text = member(member(&answer, "message"), "content"); break;
    case Reply::Anthropic: text = member(first(member(&answer, "content")), "text"); break;
    case Reply::Choices: text = member(member(first(member(&answer, "choices")), "message"), "content"); break;
  }
  if (text == nullptr || !text->is_string()) return std::nullopt;
  return text->get<std::string>();
}

}  // namespace orvane::dictation_polish::provider_table
