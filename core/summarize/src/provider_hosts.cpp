#include "orvane/summarize/provider_hosts.hpp"

#include <cstdlib>

#include "orvane/base/text/ascii.hpp"

namespace orvane::summarize {
namespace {

struct HostRow {
  ApiProvider provider;
  const char* variable;
  std::string_view base;
};

constexpr HostRow hosts[] = {
    {ApiProvider::Anthropic, "ORVANE_ANTHROPIC_API_BASE", "https://api.anthropic.com/"},
    {ApiProvider::OpenAi, "ORVANE_OPENAI_API_BASE", "https://api.openai.com/"},
    {ApiProvider::Mistral, "ORVANE_MISTRAL_API_BASE", "https://api.mistral.ai/"},
    {ApiProvider::OpenRouter, "ORVANE_OPENROUTER_API_BASE", "https://openrouter.ai/"},
};

}  // namespace

std::string api_base(ApiProvider provider) {
  for (const HostRow& row : hosts) {
    if (row.provider != provider) continue;
    std::string base(row.base);
    if (const char* value = std::getenv(row.variable)) {
      const std::string_view set = base::text::trim(value);
      if (!set.empty()) base = set;
    }
    if (!base.ends_with('/')) base.push_back('/');
    return base;
  }
  return {};
}

std::string anthropic_messages_url() { return api_base(ApiProvider::Anthropic) + "v1/messages"; }
std::string openai_chat_url() { return api_base(ApiProvider::OpenAi) + "v1/chat/completions"; }
std::string mistral_chat_url() { return api_base(ApiProvider::Mistral) + "v1/chat/completions"; }

bool is_openrouter_url(std::string_view url) { return url.starts_with(api_base(ApiProvider::OpenRouter)); }

}  // namespace orvane::summarize
