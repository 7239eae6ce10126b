// The cloud summary providers' keys (OpenAI, Anthropic, OpenRouter) as the settings and
// the summaries see them: a key the launch environment names wins and is never written;
// otherwise the key kept in memory, else the one in the system keyring, which then goes
// to memory (summarize::set_stored_key), never into the environment, so no child
// inherits it. A keyring read that failed is remembered per provider until the user
// retries, saves or disconnects, so a refusing keyring is not asked again and again.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop_main/provider_error.hpp"
#include "orvane/summarize/provider_keys.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_main::summary_providers {

inline constexpr std::string_view unknown_provider = "Unknown cloud summary provider.";

// `KeyFailure` (provider_error.hpp): why reading a stored key failed.

// "No saved key was found in the system keyring." and the rest: the sentence to show.
std::string_view key_failure_message(KeyFailure failure);
// "summary.key_missing", "summary.key_denied", "summary.key_unavailable",
// "summary.key_corrupt".
std::string_view key_failure_code(KeyFailure failure);

// The slot of a provider id, or `unknown_provider`.
std::expected<summarize::ProviderKeySlot, ProviderError> provider_key_slot(std::string_view provider);

struct ProviderKeyLookup {
  enum class Kind { Found, NotConfigured, Failed } kind = Kind::NotConfigured;
  std::string key;                               // Found only
  KeyFailure failure = KeyFailure::Unavailable;  // Failed only
};

// The provider's key: the launch variable when it is set and not blank (as set), else
// the key in memory, else a remembered failure, else the keyring's item (trailing CR
// and LF removed; a control character left inside is Corrupt), kept in memory when
// found. An unknown id fails as Unavailable.
ProviderKeyLookup resolve_provider_key(std::string_view provider);

// The key, none when not configured, or the failure's sentence (`unknown_provider` for
// an unknown id).
std::expected<std::optional<std::string>, ProviderError> provider_api_key(std::string_view provider);

// The remembered failure; none for an unknown id and while a usable key is at hand
// without the keyring (the launch variable or memory).
std::optional<KeyFailure> cached_key_failure(std::string_view provider);
void forget_key_failure(std::string_view provider);

// Checks the key (`keys::usable_key`: "Paste a valid API key."), stores it trimmed,
// keeps it in memory and forgets the provider's failure.
std::expected<void, ProviderError> save_provider_key(std::string_view provider, std::string_view key);
// Removes the stored key (none stored is success), drops it from memory and forgets the
// provider's failure. A launch variable is left as the user set it.
std::expected<void, ProviderError> delete_provider_key(std::string_view provider);

// {"keySet", "keyError", "keyErrorCode"}: per provider whether a key is at hand, and for
// those whose key could not be read, the sentence and its code. Resolving reads the
// keyring for a provider with neither a variable, a key in memory nor a failure.
struct ProviderKeyMaps {
  nlohmann::ordered_json key_set = nlohmann::ordered_json::object();
  nlohmann::ordered_json key_error = nlohmann::ordered_json::object();
  nlohmann::ordered_json key_error_code = nlohmann::ordered_json::object();
};
ProviderKeyMaps provider_key_maps();

inline constexpr std::string_view default_voice_variable = "GEMINI_API_KEY";

// The variable the voice key goes to: `[voice_live] api_key_env` trimmed, blank meaning
// GEMINI_API_KEY; refused when it names a summary key's variable or is not letters,
// digits and underscores not starting with a digit.
std::expected<std::string, ProviderError> validate_key_env_var(const config::Config& config);

}  // namespace orvane::desktop_main::summary_providers
