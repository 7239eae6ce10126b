// The keyring identity fixed once per process, the application's items under their
// scoped service names (both kept by the key library), the voice and OpenAI-compatible
// keys, and the start-up import of provider keys into memory.
#include "orvane/desktop_main/secret_store.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/path_variables.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_main/startup.hpp"
#include "orvane/desktop_main/summary_providers.hpp"
#include "orvane/desktop_main/summary_providers_rows.hpp"
#include "orvane/keys/keys.hpp"
#include "orvane/summarize/provider_keys.hpp"

namespace orvane::desktop_main::secret_store {
namespace {

std::atomic<bool> prefix_fixed{false};

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<std::string> environment(std::string_view variable) { return base::named_variable(variable); }

// Every variable name the voice key went to in memory.
struct ExportRegistry {
  std::mutex mutex;
  std::vector<std::string> names;
};

ExportRegistry& exported() {
  static ExportRegistry registry;
  return registry;
}

void keep_voice_key(std::string_view variable, std::string key) {
  summarize::set_stored_key(variable, std::move(key));
  auto& registry = exported();
  const std::lock_guard lock(registry.mutex);
  if (std::find(registry.names.begin(), registry.names.end(), variable) == registry.names.end())
    registry.names.emplace_back(variable);
}

std::optional<std::string> stored_voice_key() {
  auto found = keys::read_item(voice_service, item_account);
  if (!found || !*found) return std::nullopt;
  return std::move(*found);
}

std::optional<std::string> stored_compatible_key() {
  auto found = keys::read_stored_key(openai_compatible_variable);
  if (!found || !*found) return std::nullopt;
  return std::move(*found);
}

}  // namespace

std::string keyring_detail(const keys::KeyError& error) {
  return error.detail.empty() ? std::string(keys::fault_word(error.fault)) : error.detail;
}

std::expected<void, KeyStoreError> store_keychain_secret(std::string_view base_service, std::string_view account,
                                                         std::string_view secret) {
  if (auto stored = keys::store_item(base_service, account, secret); !stored)
    return std::unexpected(KeyStoreError::NotSaved{std::move(stored.error())});
  return {};
}

std::expected<void, KeyStoreError> delete_keychain_secret(std::string_view base_service, std::string_view account) {
  if (auto cleared = keys::clear_item(base_service, account); !cleared)
    return std::unexpected(KeyStoreError::NotRemoved{std::move(cleared.error())});
  return {};
}

std::expected<std::string, desktop_state::DesktopError> identity_prefix(std::string_view identifier) {
  if (identifier != startup::development_identifier) return std::string();
  const char* profile = std::getenv("PELLUM_VALIDATION_PROFILE");
  if (profile == nullptr) return std::string("Pellum Dev: ");
  const std::string_view value(profile);
  if (!base::text::valid_utf8(value)) return desktop_state::desktop_error("validation profile must be ASCII");
  if (value.size() != 32 || !std::all_of(value.begin(), value.end(), hex_digit))
    return desktop_state::desktop_error("validation profile must be 32 hexadecimal characters");
  return fmt::format("Pellum QA {}: ", base::text::ascii_lower(value));
}

std::expected<void, desktop_state::DesktopError> configure_keychain_identity(std::string_view identifier) {
  auto prefix = identity_prefix(identifier);
  if (!prefix) return std::unexpected(std::move(prefix.error()));
  if (prefix_fixed.load()) {
    std::fputs("keychain identity is configured once at startup\n", stderr);
    std::abort();
  }
  prefix_fixed.store(true);
  keys::set_service_prefix(std::move(*prefix));
  return {};
}

std::string_view keychain_prefix() { return keys::service_prefix(); }

std::string scoped_service(std::string_view base_service) { return keys::scoped_service(base_service); }

std::expected<std::optional<std::string>, keys::KeyError> read_keychain_secret(std::string_view base_service,
                                                                               std::string_view account) {
  return keys::read_item(base_service, account);
}

nlohmann::ordered_json key_status_json(const KeyStatus& status) {
  nlohmann::ordered_json out;
  out["supported"] = status.supported;
  out["keySet"] = status.key_set;
  out["storedKeySet"] = status.stored_key_set;
  out["storageLabel"] = status.storage_label;
  out["envVar"] = status.env_var;
  out["message"] = status.message;
  return out;
}

KeyStatus key_source_status(std::string_view variable, bool in_environment, bool stored) {
  KeyStatus status;
  status.env_var = std::string(variable);
  status.stored_key_set = stored;
  status.key_set = in_environment || stored;
  if (stored)
    status.message = fmt::format("Key saved in {}.", storage_label);
  else if (in_environment)
    status.message = fmt::format("Using {} from this app environment.", variable);
  else
    status.message = fmt::format("Paste a key once. Pellum stores it in {}.", storage_label);
  return status;
}

KeyStatus bootstrap_voice_key(std::string_view variable) {
  const bool in_environment = environment(variable).has_value();
  std::optional<std::string> found = stored_voice_key();
  const bool stored = found.has_value();
  if (stored && !in_environment) keep_voice_key(variable, std::move(*found));
  return key_source_status(variable, in_environment, stored);
}

KeyStatus voice_key_status(std::string_view variable) {
  return key_source_status(variable, environment(variable).has_value(), stored_voice_key().has_value());
}

std::expected<void, KeyStoreError> store_voice_key(std::string_view variable, std::string_view key) {
  if (base::text::trim_white_space(key).empty()) return std::unexpected(KeyStoreError::Empty{});
  const auto usable = keys::usable_key(key);
  if (!usable) return std::unexpected(KeyStoreError::Unusable{});
  if (auto stored = store_keychain_secret(voice_service, item_account, *usable); !stored) return stored;
  keep_voice_key(variable, std::string(*usable));
  return {};
}

std::expected<void, KeyStoreError> clear_voice_key(std::string_view variable) {
  {
    auto& registry = exported();
    const std::lock_guard lock(registry.mutex);
    for (const std::string& name : registry.names) summarize::clear_stored_key(name);
    registry.names.clear();
    summarize::clear_stored_key(variable);
  }
  // The names are out of memory even when the keyring refuses the removal.
  return delete_keychain_secret(voice_service, item_account);
}

KeyStatus openai_compatible_key_status() {
  return key_source_status(openai_compatible_variable, environment(openai_compatible_variable).has_value(),
                           stored_compatible_key().has_value());
}

KeyStatus bootstrap_openai_compatible_key() {
  if (!environment(openai_compatible_variable)) {
    if (auto found = stored_compatible_key()) summarize::set_stored_key(openai_compatible_variable, std::move(*found));
  }
  return openai_compatible_key_status();
}

nlohmann::ordered_json provider_key_status_json() { return key_status_json(bootstrap_openai_compatible_key()); }

std::vector<std::string> cloud_providers_in_use(const config::Config& config) {
  return summary_providers::cloud_key_providers_in_use(config);
}

void load_provider_keys(const config::Config& config) {
  (void)bootstrap_openai_compatible_key();
  // Resolving keeps each key in use in memory.
  for (const std::string& provider : cloud_providers_in_use(config))
    (void)summary_providers::provider_api_key(provider);
  auto voice = summary_providers::validate_key_env_var(config);
  if (!voice) {
    spdlog::warn("{}", voice.error().text());
    return;
  }
  (void)bootstrap_voice_key(*voice);
}

}  // namespace orvane::desktop_main::secret_store
