// The desktop application's keyring identity and key status. Development builds and
// validation runs keep items of their own: a prefix fixed once at start-up precedes
// every service name. Keys read at start-up go to the in-memory key store
// (summarize::set_stored_key), never into the process environment, so no child
// inherits them.
#pragma once

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop_main/key_store_error.hpp"
#include "orvane/desktop_state/desktop_error.hpp"
#include "orvane/keys/keys.hpp"

namespace orvane::config {
struct Config;
}

namespace orvane::desktop_main::secret_store {

// Where stored keys live, as the settings screens say it.
inline constexpr std::string_view storage_label = "system keyring";

inline constexpr std::string_view openai_compatible_variable = "ORVANE_OPENAI_COMPATIBLE_API_KEY";

// The prefix for `identifier`: "Pellum Dev: " or "Pellum QA <32 hex, lowercased>: " for
// the development build (from PELLUM_VALIDATION_PROFILE), empty for any other; the
// refusal's sentence for a wrong validation profile.
std::expected<std::string, desktop_state::DesktopError> identity_prefix(std::string_view identifier);

// Fixes the prefix for the process. A second call is a programming error and stops the
// process with "keychain identity is configured once at startup".
std::expected<void, desktop_state::DesktopError> configure_keychain_identity(std::string_view identifier);

// The prefix fixed at start-up (the key library keeps it); empty before.
std::string_view keychain_prefix();

// The prefix followed by the base service name; accounts are never prefixed.
std::string scoped_service(std::string_view base_service);

// One of the application's items, named by its base service and account, in the key
// library's one store. None when absent.
std::expected<std::optional<std::string>, keys::KeyError> read_keychain_secret(std::string_view base_service,
                                                                               std::string_view account);

// The keyring's own words for a refusal (never the key), for "Could not ...: {}".
std::string keyring_detail(const keys::KeyError& error);

// Creates or replaces one of the application's items; "Could not save API key to the
// system keyring: {}" with the keyring's words.
std::expected<void, KeyStoreError> store_keychain_secret(std::string_view base_service, std::string_view account,
                                                         std::string_view secret);
// Removes one (none stored is success); "Could not update the system keyring: {}".
std::expected<void, KeyStoreError> delete_keychain_secret(std::string_view base_service, std::string_view account);

struct KeyStatus {
  bool supported = true;
  bool key_set = false;
  bool stored_key_set = false;
  std::string storage_label{secret_store::storage_label};
  std::string env_var;
  std::string message;
};

// {"supported", "keySet", "storedKeySet", "storageLabel", "envVar", "message"} in order.
nlohmann::ordered_json key_status_json(const KeyStatus& status);

// The status of the key `variable`, given where it was found.
KeyStatus key_source_status(std::string_view variable, bool in_environment, bool stored);

// ---- The voice key ---------------------------------------------------------------------------
// One item whatever variable the settings name; the key goes to memory under that
// variable's name, and every name it went to is remembered, so clearing the key takes it
// out of all of them.
inline constexpr std::string_view voice_service = "Pellum Voice (Gemini)";
inline constexpr std::string_view item_account = "default";

// Reads the voice item; when the variable is not set in the environment, keeps what was
// found in memory under the variable's name. Read failures import nothing.
KeyStatus bootstrap_voice_key(std::string_view variable);
// The voice key's status for `variable`, reading nothing into memory.
KeyStatus voice_key_status(std::string_view variable);
// Stores the key (checked and trimmed: "Paste an API key first.", "Paste a valid API
// key."), then keeps it in memory under `variable`.
std::expected<void, KeyStoreError> store_voice_key(std::string_view variable, std::string_view key);
// Drops the key from memory under every name it went to and under `variable`, then
// removes the item (none stored is success).
std::expected<void, KeyStoreError> clear_voice_key(std::string_view variable);

// ---- The OpenAI-compatible summary key --------------------------------------------------------
// Its status: stored when its item reads; the variable counts when set in the launch
// environment, blank or not.
KeyStatus openai_compatible_key_status();
// Keeps a stored key in memory when the launch environment does not name one, then the
// status afresh.
KeyStatus bootstrap_openai_compatible_key();
// The status as the settings commands answer it.
nlohmann::ordered_json provider_key_status_json();

// The cloud summary providers the settings use ("openai", "anthropic", "openrouter"):
// the summarization provider, then the dictation polish provider, without duplicates.
std::vector<std::string> cloud_providers_in_use(const config::Config& config);

// Start-up: the OpenAI-compatible key, the cloud providers' keys in use and the voice
// key from the keyring into the in-memory key store, each only when its variable is
// unset.
void load_provider_keys(const config::Config& config);

}  // namespace orvane::desktop_main::secret_store
