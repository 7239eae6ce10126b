// The keyring identity fixed once per process, the application's items under their
// scoped service names, and the start-up import of provider keys into memory.
#include "orvane/desktop/secret_store.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop/startup.hpp"
#include "orvane/keys/keys.hpp"
#include "orvane/platform/secret_service.hpp"
#include "orvane/summarize/provider_keys.hpp"

namespace orvane::desktop::secret_store {
namespace {

namespace secret = platform::secret_service;

// Written once on the main thread before any other thread reads it.
std::string prefix_cell;
std::atomic<bool> prefix_fixed{false};

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<std::string> environment(std::string_view variable) {
  const char* value = std::getenv(std::string(variable).c_str());
  if (value == nullptr || !base::text::valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

struct CloudProvider {
  std::string_view name;
  std::string_view service;
  std::string_view variable;
};
constexpr CloudProvider cloud_providers[] = {
    {"openai", "Pellum Summaries OpenAI", "OPENAI_API_KEY"},
    {"anthropic", "Pellum Summaries Anthropic", "ANTHROPIC_API_KEY"},
    {"openrouter", "Pellum Summaries OpenRouter", "PELLUM_OPENROUTER_API_KEY"},
};

// Into memory when the variable is unset; what the item holds is never logged.
bool import_key(secret::SecretStore& store, std::string_view service, std::string_view variable) {
  if (environment(variable)) return false;
  auto found = read_keychain_secret(store, service, "default");
  if (!found || !*found) return false;
  summarize::set_stored_key(variable, std::move(**found));
  return true;
}

}  // namespace

std::expected<std::string, DesktopError> identity_prefix(std::string_view identifier) {
  if (identifier != startup::development_identifier) return std::string();
  const char* profile = std::getenv("PELLUM_VALIDATION_PROFILE");
  if (profile == nullptr) return std::string("Pellum Dev: ");
  const std::string_view value(profile);
  if (!base::text::valid_utf8(value)) return desktop_error("validation profile must be ASCII");
  if (value.size() != 32 || !std::all_of(value.begin(), value.end(), hex_digit))
    return desktop_error("validation profile must be 32 hexadecimal characters");
  return fmt::format("Pellum QA {}: ", base::text::ascii_lower(value));
}

std::expected<void, DesktopError> configure_keychain_identity(std::string_view identifier) {
  auto prefix = identity_prefix(identifier);
  if (!prefix) return std::unexpected(std::move(prefix.error()));
  if (prefix_fixed.load()) {
    std::fputs("keychain identity is configured once at startup\n", stderr);
    std::abort();
  }
  prefix_cell = std::move(*prefix);
  prefix_fixed.store(true, std::memory_order_release);
  return {};
}

std::string_view keychain_prefix() {
  if (!prefix_fixed.load(std::memory_order_acquire)) return {};
  return prefix_cell;
}

std::string scoped_service(std::string_view base_service) {
  return fmt::format("{}{}", keychain_prefix(), base_service);
}

std::string item_name(std::string_view base_service, std::string_view account) {
  return fmt::format("{}#{}", scoped_service(base_service), account);
}

std::expected<std::optional<std::string>, DesktopError> read_keychain_secret(secret::SecretStore& store,
                                                                             std::string_view base_service,
                                                                             std::string_view account) {
  const std::string value = item_name(base_service, account);
  auto found = store.lookup({item_schema, item_attribute, value}, secret::call_limit);
  if (!found) {
    spdlog::debug("keyring item {} unreadable: {}", value, found.error().detail);
    return desktop_error(found.error().detail);
  }
  return std::move(*found);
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

KeyStatus bootstrap_voice_key(secret::SecretStore& store, std::string_view variable) {
  const bool in_environment = environment(variable).has_value();
  auto found = read_keychain_secret(store, voice_service, "default");
  const bool stored = found && found->has_value();
  if (stored && !in_environment) summarize::set_stored_key(variable, std::move(**found));
  return key_source_status(variable, in_environment, stored);
}

nlohmann::ordered_json provider_key_status_json(secret::SecretStore& store) {
  auto found = read_keychain_secret(store, openai_compatible_service, "default");
  const bool stored = found && found->has_value();
  return key_status_json(
      key_source_status(openai_compatible_variable, environment(openai_compatible_variable).has_value(), stored));
}

std::vector<std::string> cloud_providers_in_use(const config::Config& config) {
  std::vector<std::string> used;
  const std::string summary =
      config.summarization.provider.empty() ? config.summarization.engine : config.summarization.provider;
  for (const std::string& candidate : {summary, config.dictation.polish.provider}) {
    const bool cloud = std::any_of(std::begin(cloud_providers), std::end(cloud_providers),
                                   [&](const CloudProvider& p) { return p.name == candidate; });
    if (cloud && std::find(used.begin(), used.end(), candidate) == used.end()) used.push_back(candidate);
  }
  return used;
}

void load_provider_keys(secret::SecretStore& store, const config::Config& config) {
  import_key(store, openai_compatible_service, openai_compatible_variable);
  for (const std::string& name : cloud_providers_in_use(config)) {
    for (const CloudProvider& provider : cloud_providers)
      if (provider.name == name) import_key(store, provider.service, provider.variable);
  }
  const std::string voice =
      config.voice_live.api_key_env.empty() ? std::string("GEMINI_API_KEY") : config.voice_live.api_key_env;
  if (!keys::valid_variable_name(voice)) {
    spdlog::debug("voice key not hydrated: {} is not a key variable name", voice);
    return;
  }
  (void)bootstrap_voice_key(store, voice);
}

}  // namespace orvane::desktop::secret_store
