// Why this application's own focused element could not be read, or text could not be
// handed to the accessibility layer: each text is the sentence the log shows.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/desktop_state/desktop_error.hpp"

namespace orvane::desktop_main::main {

struct AccessibilityError {
  struct FocusUnread {
    desktop_state::DesktopError error;
  };  // the shell's
  struct NoFocus {};
  struct InteriorNul {};
  struct NotUtf8 {};
  using Variant = std::variant<FocusUnread, NoFocus, InteriorNul, NotUtf8>;

  template <orvane::detail::AlternativeOf<Variant> A>
  AccessibilityError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_main::main
