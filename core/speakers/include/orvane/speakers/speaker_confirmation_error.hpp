// Why the user's speaker confirmations of a note could not be read. Callers read a
// failure as no confirmations; the text is only logged.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::speakers::overlays {

struct ConfirmationError {
  struct StoreUnavailable {};
  struct Failed { std::string message; };
  using Variant = std::variant<StoreUnavailable, Failed>;

  template <orvane::detail::AlternativeOf<Variant> A>
  ConfirmationError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::speakers::overlays
