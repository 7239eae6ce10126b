// The keyring identity fixed once per process, the application's items under their
// scoped service names (both kept by the key library), and the start-up import of
// provider keys into memory.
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
#include "orvane/summarize/provider_keys.hpp"

namespace orvane::desktop::secret_store {
namespace {

std::atomic<bool> prefix_fixed{false};

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<std::string> environment(std::string_view variable) {
  const char* value = std::getenv(std::string(variable).c_str());
  if (value == nullptr || !base::text::valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

struct CloudProvider {
  std::string_view name;
  std::string_view variable;
};
constexpr CloudProvider cloud_providers[] = {
    {"openai", "OPENAI_API_KEY"},
    {"anthropic", "ANTHROPIC_API_KEY"},
    {"openrouter", "PELLUM_OPENROUTER_API_KEY"},
};

// The key `pellum` or a settings page stored under the variable's name: one store for
// both programs.
bool stored_key_found(std::string_view variable, std::optional<std::string>* key = nullptr) {
  auto found = keys::read_stored_key(variable);
  if (!found || !*found) return false;
  if (key != nullptr) *key = std::move(*found);
  return true;
}

// Into memory when the variable is unset; what the item holds is never logged.
bool import_key(std::string_view variable) {
  if (environment(variable)) return false;
  std::optional<std::string> found;
  if (!stored_key_found(variable, &found)) return false;
  summarize::set_stored_key(variable, std::move(*found));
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
  std::optional<std::string> found;
  const bool stored = stored_key_found(variable, &found);
  if (stored && !in_environment) summarize::set_stored_key(variable, std::move(*found));
  return key_source_status(variable, in_environment, stored);
}

nlohmann::ordered_json provider_key_status_json() {
  const bool stored = stored_key_found(openai_compatible_variable);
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

void load_provider_keys(const config::Config& config) {
  import_key(openai_compatible_variable);
  for (const std::string& name : cloud_providers_in_use(config)) {
    for (const CloudProvider& provider : cloud_providers)
      if (provider.name == name) import_key(provider.variable);
  }
  const std::string voice =
      config.voice_live.api_key_env.empty() ? std::string("GEMINI_API_KEY") : config.voice_live.api_key_env;
  if (!keys::valid_variable_name(voice)) {
    spdlog::debug("voice key not hydrated: {} is not a key variable name", voice);
    return;
  }
  (void)bootstrap_voice_key(voice);
}

}  // namespace orvane::desktop::secret_store
