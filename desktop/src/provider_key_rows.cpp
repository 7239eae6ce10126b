// The OpenAI-compatible key's rows over the key library and the in-memory key store.
#include "orvane/desktop/provider_key_rows.hpp"

#include <nlohmann/json.hpp>

#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop/secret_store.hpp"
#include "orvane/keys/keys.hpp"
#include "orvane/summarize/provider_keys.hpp"

namespace orvane::desktop::provider_keys {
namespace {

namespace dd = desktop_dispatch;
using secret_store::openai_compatible_variable;

nlohmann::json key_status() { return nlohmann::json(secret_store::provider_key_status_json()); }

std::expected<nlohmann::json, std::string> set_key(const std::string& api_key) {
  if (auto stored = keys::store_key(openai_compatible_variable, api_key); !stored)
    return std::unexpected(stored.error().message(openai_compatible_provider));
  // The key the library stored is the trimmed one: the same in memory, at once.
  summarize::set_stored_key(openai_compatible_variable, std::string(base::text::trim_white_space(api_key)));
  return key_status();
}

std::expected<nlohmann::json, std::string> clear_key() {
  if (auto cleared = keys::clear_key(openai_compatible_variable); !cleared)
    return std::unexpected(cleared.error().message(openai_compatible_provider));
  summarize::clear_stored_key(openai_compatible_variable);
  return key_status();
}

}  // namespace

void bind_provider_key_rows(dd::Rows& rows) {
  rows.bind("cmd_set_openai_compatible_api_key", dd::command(dd::key<std::string>("apiKey"), &set_key));
  rows.bind("cmd_clear_openai_compatible_api_key", dd::command(&clear_key));
  rows.bind("cmd_openai_compatible_secret_status", dd::command(&key_status));
}

}  // namespace orvane::desktop::provider_keys
