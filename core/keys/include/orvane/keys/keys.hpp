// Provider keys and tokens kept in the user's keyring: one item per environment
// variable name (the variable that would otherwise hold the key), all under one Pellum
// schema; and credentials named by a service and an account (the desktop's cloud
// session, calendar tokens and share credentials) under a second one. Summaries,
// dictation, the calendar and the cloud read stored keys here; a key lives in the
// keyring and in memory, never in a file, a log line or a child's environment. Reading
// never opens an unlock prompt; with no keyring, or a locked one, storing and clearing
// refuse with the catalogue's sentences.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform::secret_service {
class SecretStore;
}

namespace orvane::keys {

// The schema of every Pellum key item and its one attribute, the variable's name (after
// the build's prefix, below).
inline constexpr std::string_view schema_name = "com.pellum.Key";
inline constexpr std::string_view variable_attribute = "variable";

enum class KeyFault {
  Unavailable,  // no Secret Service answers
  Denied,       // the keyring is locked or refused
  Corrupt,      // the stored item is not UTF-8 text
  Invalid,      // not a variable name, or a blank key or one with control characters
};

struct KeyError {
  KeyFault fault = KeyFault::Unavailable;
  std::string detail;  // never the key

  // The catalogue's code: "summary.key_unavailable", "summary.key_denied",
  // "summary.key_corrupt", or "summary.key_missing" for a key that is no key.
  std::string_view code() const;
  // The sentence to show: the catalogue's for the provider ("Your keyring is unavailable
  // right now. ..."), or "Paste an API key first." for a key that is no key.
  std::string message(std::optional<std::string_view> provider) const;
};

// A name a key variable may have: 1 to 128 ASCII capitals, digits and "_", not starting
// with a digit.
bool valid_variable_name(std::string_view variable);

// The longest key a header may carry.
inline constexpr std::size_t max_key_bytes = 8192;

// The key as it may be stored and sent: surrounding white space (a pasted line end)
// trimmed, 1 to `max_key_bytes` bytes of UTF-8 with no control character (C0, DEL or
// C1; a tab or a NUL inside is no key); none otherwise.
std::optional<std::string_view> usable_key(std::string_view key);
// Whether `text` holds no C0, DEL or C1 control character.
bool control_free(std::string_view text);

// How long a read may wait for the keyring unless the caller is on a shorter budget.
inline constexpr std::chrono::milliseconds read_limit{10'000};

// The stored key, none when there is no item. Never prompts; a keyring that has not
// answered within `limit` is unavailable.
std::expected<std::optional<std::string>, KeyError> read_stored_key(std::string_view variable,
                                                                    std::chrono::milliseconds limit = read_limit);

// Stores the key as `usable_key` gives it, replacing any stored before; a key that is
// not usable is refused as Invalid.
std::expected<void, KeyError> store_key(std::string_view variable, std::string_view key);

// Removes the stored key; none being stored is success.
std::expected<void, KeyError> clear_key(std::string_view variable);

// ---- Items named by service and account ----------------------------------------------------
// One attribute holds "<prefix><service>#<account>": service names are ours and hold no
// "#", so the pair reads back unambiguously. The prefix keeps a development build's or
// a validation run's items apart from the released program's; the desktop fixes it at
// start-up, before any other thread reads it, and it is empty otherwise.
inline constexpr std::string_view item_schema = "com.pellum.Item";
inline constexpr std::string_view item_attribute = "item";

void set_service_prefix(std::string prefix);
std::string_view service_prefix();

// The prefix followed by the service name; accounts are never prefixed.
std::string scoped_service(std::string_view service);
// The attribute's value of an item, or none for a service holding "#" or an empty
// service or account.
std::optional<std::string> item_value(std::string_view service, std::string_view account);

// The item's text, none when there is no item. Never prompts.
std::expected<std::optional<std::string>, KeyError> read_item(std::string_view service, std::string_view account,
                                                              std::chrono::milliseconds limit = read_limit);
// Stores `value` exactly (UTF-8 text, not empty), replacing what was there.
std::expected<void, KeyError> store_item(std::string_view service, std::string_view account, std::string_view value);
// Removes the item; none being stored is success.
std::expected<void, KeyError> clear_item(std::string_view service, std::string_view account);

// The fault's word for an error detail ("denied", "unavailable", "corrupt", "invalid").
std::string_view fault_word(KeyFault fault);

// Tests of callers route the library to another keyring (the in-process fake) for the
// scope; the system keyring again after.
class ScopedSecretStore {
 public:
  explicit ScopedSecretStore(platform::secret_service::SecretStore& store);
  ~ScopedSecretStore();
  ScopedSecretStore(const ScopedSecretStore&) = delete;
  ScopedSecretStore& operator=(const ScopedSecretStore&) = delete;

 private:
  platform::secret_service::SecretStore* previous_;
};

}  // namespace orvane::keys
