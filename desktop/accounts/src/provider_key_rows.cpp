// The OpenAI-compatible and voice keys' rows over the key library and the in-memory key
// store. The one settings change they make (the OpenAI-compatible variable named as the
// default is written as blank) loads the file strictly first: a file that cannot be
// read is refused with its load sentence before any key is stored, and left as it is.
#include "orvane/desktop_accounts/provider_key_rows.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/secret_store.hpp"
#include "orvane/desktop_main/summary_providers.hpp"
#include "orvane/keys/keys.hpp"
#include "orvane/summarize/provider_keys.hpp"

namespace orvane::desktop_accounts::provider_keys {
namespace {

using Settings = desktop_state::Settings;

namespace dd = desktop_dispatch;
using desktop_main::secret_store::openai_compatible_variable;
using Reply = std::expected<nlohmann::ordered_json, std::string>;

std::expected<config::Config, std::string> load_settings(const Settings& settings) {
  auto loaded = settings.load_strict();
  if (!loaded) return std::unexpected(loaded.error().message());
  return std::move(*loaded);
}

// The default variable written out by name means the same as blank: blank it.
std::expected<void, std::string> blank_default_variable(const Settings& settings, config::Config& config) {
  std::string& named = config.summarization.openai_compatible_api_key_env;
  if (base::text::trim_white_space(named) != desktop_main::secret_store::openai_compatible_variable) return {};
  named.clear();
  if (auto saved = config.save_to(settings.path()); !saved)
    return std::unexpected(fmt::format("Failed to save config: {}", saved.error().text()));
  return {};
}

nlohmann::ordered_json compatible_status() {
  return desktop_main::secret_store::key_status_json(desktop_main::secret_store::openai_compatible_key_status());
}

Reply set_compatible_key(const Settings& settings, const std::string& api_key) {
  if (base::text::trim_white_space(api_key).empty()) return std::unexpected(std::string("Paste an API key first."));
  // The key goes into a header: 1 to 8192 bytes, no control character.
  const auto usable = keys::usable_key(api_key);
  if (!usable) return std::unexpected(std::string("Paste a valid API key."));
  auto config = load_settings(settings);
  if (!config) return std::unexpected(std::move(config.error()));
  if (auto stored = keys::store_key(desktop_main::secret_store::openai_compatible_variable, *usable); !stored)
    return std::unexpected(fmt::format("Could not save API key to the system keyring: {}",
                                       desktop_main::secret_store::keyring_detail(stored.error())));
  summarize::set_stored_key(desktop_main::secret_store::openai_compatible_variable, std::string(*usable));
  if (auto blanked = blank_default_variable(settings, *config); !blanked)
    return std::unexpected(std::move(blanked.error()));
  return compatible_status();
}

Reply clear_compatible_key(const Settings& settings) {
  auto config = load_settings(settings);
  if (!config) return std::unexpected(std::move(config.error()));
  if (auto cleared = keys::clear_key(desktop_main::secret_store::openai_compatible_variable); !cleared)
    return std::unexpected(fmt::format("Could not update the system keyring: {}",
                                       desktop_main::secret_store::keyring_detail(cleared.error())));
  summarize::clear_stored_key(desktop_main::secret_store::openai_compatible_variable);
  if (auto blanked = blank_default_variable(settings, *config); !blanked)
    return std::unexpected(std::move(blanked.error()));
  return compatible_status();
}

// The voice key's variable as the settings name it; a settings file that does not load
// reads as the defaults here, as nothing is written.
std::expected<std::string, std::string> voice_variable(const Settings& settings) {
  auto variable = desktop_main::summary_providers::validate_key_env_var(settings.load());
  if (!variable) return std::unexpected(variable.error().text());
  return std::move(*variable);
}

nlohmann::ordered_json voice_status(const Settings& settings) {
  auto variable = voice_variable(settings);
  if (!variable) {
    nlohmann::ordered_json refused;
    refused["supported"] = false;
    refused["keySet"] = false;
    refused["storedKeySet"] = false;
    refused["message"] = variable.error();
    return refused;
  }
  return desktop_main::secret_store::key_status_json(desktop_main::secret_store::bootstrap_voice_key(*variable));
}

Reply set_voice_key(const Settings& settings, const std::string& api_key) {
  if (base::text::trim_white_space(api_key).empty()) return std::unexpected(std::string("Paste an API key first."));
  auto variable = voice_variable(settings);
  if (!variable) return std::unexpected(std::move(variable.error()));
  if (auto stored = desktop_main::secret_store::store_voice_key(*variable, api_key); !stored)
    return std::unexpected(stored.error().text());
  desktop_main::secret_store::KeyStatus status = desktop_main::secret_store::voice_key_status(*variable);
  status.key_set = true;
  return desktop_main::secret_store::key_status_json(status);
}

Reply clear_voice_key(const Settings& settings) {
  const std::string variable =
      voice_variable(settings).value_or(std::string(desktop_main::summary_providers::default_voice_variable));
  if (auto cleared = desktop_main::secret_store::clear_voice_key(variable); !cleared)
    return std::unexpected(cleared.error().text());
  return desktop_main::secret_store::key_status_json(desktop_main::secret_store::voice_key_status(variable));
}

}  // namespace

void bind_provider_key_rows(dd::Rows& rows, std::shared_ptr<const desktop_state::Settings> settings) {
  rows.bind("cmd_set_openai_compatible_api_key",
            dd::command(dd::key<std::string>("apiKey"),
                        [settings](const std::string& api_key) { return set_compatible_key(*settings, api_key); }));
  rows.bind("cmd_clear_openai_compatible_api_key", dd::command([settings] { return clear_compatible_key(*settings); }));
  rows.bind("cmd_openai_compatible_secret_status", dd::command(&desktop_main::secret_store::provider_key_status_json));
  rows.bind("cmd_set_voice_api_key",
            dd::command(dd::key<std::string>("apiKey"),
                        [settings](const std::string& api_key) { return set_voice_key(*settings, api_key); }));
  rows.bind("cmd_clear_voice_api_key", dd::command([settings] { return clear_voice_key(*settings); }));
  rows.bind("cmd_voice_secret_status", dd::command([settings] { return voice_status(*settings); }));
}

}  // namespace orvane::desktop_accounts::provider_keys
