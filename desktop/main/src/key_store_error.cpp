// The texts of the keyring's refusals.
#include "orvane/desktop_main/key_store_error.hpp"

#include <fmt/format.h>

#include "orvane/desktop_main/secret_store.hpp"

namespace orvane::desktop_main::secret_store {

std::string KeyStoreError::text() const {
  if (std::holds_alternative<Empty>(value)) return "Paste an API key first.";
  if (std::holds_alternative<Unusable>(value)) return "Paste a valid API key.";
  if (const auto* e = std::get_if<NotSaved>(&value))
    return fmt::format("Could not save API key to the system keyring: {}", keyring_detail(e->error));
  return fmt::format("Could not update the system keyring: {}", keyring_detail(std::get<NotRemoved>(value).error));
}

}  // namespace orvane::desktop_main::secret_store
