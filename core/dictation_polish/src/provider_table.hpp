// The writing providers both of this library's requests use (the polish and the
// selected-text rewrite): the table of providers, each one's endpoint and headers, and
// the fields of a reply that hold its text or say it was cut short.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/http/client.hpp"

namespace orvane::dictation_polish::provider_table {

enum class Reply { Ollama, Anthropic, Choices };

struct ProviderRow {
  std::string_view provider;
  std::string_view key_variable;  // empty: no key
  Reply reply;
};

// The provider spelled exactly; "Ollama" and "none" are none.
const ProviderRow* find_provider(std::string_view provider);

// The provider's URL: the local model server on 127.0.0.1, the others from the
// summaries' table of API bases.
std::string endpoint(std::string_view provider);

http::HeaderTable headers_for(const ProviderRow& row, const std::string& key);

// A reply the model had to stop short of, whichever provider's field says so.
bool cut_off(const nlohmann::json& answer);

// The reply's text at the provider's place for it; none when missing or not a string.
std::optional<std::string> reply_text(const nlohmann::json& answer, Reply reply);

}  // namespace orvane::dictation_polish::provider_table
