// Why a key could not be kept in or removed from the system keyring: each text is the
// sentence the settings page shows (the keyring's own words, never the key).
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/keys/keys.hpp"

namespace orvane::desktop_main::secret_store {

struct KeyStoreError {
  struct Empty {};     // nothing pasted
  struct Unusable {};  // not a key
  struct NotSaved { keys::KeyError error; };
  struct NotRemoved { keys::KeyError error; };
  using Variant = std::variant<Empty, Unusable, NotSaved, NotRemoved>;

  template <orvane::detail::AlternativeOf<Variant> A>
  KeyStoreError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_main::secret_store
