// Where the model providers' APIs live: one table of https API bases, each overridable
// by an environment variable (so a test or a proxy can stand in), read on every use.
// The provider clients, the usage ledger's provider test and the exact-OpenAI-URL rule
// all take their bases from here.
#pragma once

#include <string>
#include <string_view>

namespace orvane::summarize {

enum class ApiProvider { Anthropic, OpenAi, Mistral, OpenRouter };

// The base, always ending in "/" ("https://api.openai.com/").
std::string api_base(ApiProvider provider);

std::string anthropic_messages_url();  // <base>v1/messages
std::string openai_chat_url();         // <base>v1/chat/completions
std::string mistral_chat_url();        // <base>v1/chat/completions

bool is_openrouter_url(std::string_view url);

}  // namespace orvane::summarize
