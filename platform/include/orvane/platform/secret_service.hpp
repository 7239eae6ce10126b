// The user's keyring: items of the freedesktop Secret Service (gnome-keyring, KWallet's
// service, KeePassXC) on the session bus, through libsecret. Each item is named by a
// schema and the value of its one attribute. Nothing here ever opens a prompt: a
// locked keyring, or one that would need the user to confirm, is a refusal, so a
// background read never puts a dialog in front of the user.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform::secret_service {

// One item: `schema` and its attribute `attribute` holding `value`.
struct SecretRef {
  std::string_view schema;
  std::string_view attribute;
  std::string_view value;
};

enum class SecretFault {
  Unavailable,  // no Secret Service answers on the session bus
  Denied,       // the keyring is locked, or refused (it would have prompted)
  Corrupt,      // the stored secret is not UTF-8 text
};

struct SecretError {
  SecretFault fault = SecretFault::Unavailable;
  std::string detail;  // the service's own words; never the secret
};

// A call that takes longer is abandoned as unavailable.
inline constexpr std::chrono::milliseconds call_limit{10'000};

// Every call is synchronous, ends within its limit and may run on any thread.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The item's secret; none when there is no such item. A caller on a budget (a polish
  // before text is typed) gives a shorter limit.
  virtual std::expected<std::optional<std::string>, SecretError> lookup(const SecretRef& ref,
                                                                        std::chrono::milliseconds limit) = 0;
  // Creates the item in the default keyring, or replaces its secret.
  virtual std::expected<void, SecretError> store(const SecretRef& ref, std::string_view label,
                                                 std::string_view secret) = 0;
  // Removes every item so named; none being there is success.
  virtual std::expected<void, SecretError> clear(const SecretRef& ref) = 0;
};

// The session bus's Secret Service.
SecretStore& system_secret_store();

}  // namespace orvane::platform::secret_service
