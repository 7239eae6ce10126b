// Why a request to cancel the running update install was refused: each text is the
// sentence the page shows.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::desktop_state::commands {

struct UpdateCancelError {
  struct NotInstalling {};
  struct PastCancel {};  // verifying or later: the install no longer stops
  using Variant = std::variant<NotInstalling, PastCancel>;

  template <orvane::detail::AlternativeOf<Variant> A>
  UpdateCancelError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_state::commands
