// Why a window command did nothing: a layout size that is not finite, the shell's
// refusal, or a menu bar action no page may name. Each text is the sentence the page
// shows.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/desktop_state/desktop_error.hpp"

namespace orvane::desktop_windows {

struct WindowError {
  struct InvalidLayoutSize {};
  struct Shell {
    desktop_state::DesktopError error;
  };
  struct UnknownMenubarAction { std::string name; };  // as the page sent it
  using Variant = std::variant<InvalidLayoutSize, Shell, UnknownMenubarAction>;

  template <orvane::detail::AlternativeOf<Variant> A>
  WindowError(A alt) : value(std::move(alt)) {}
  WindowError(desktop_state::DesktopError error) : value(Shell{std::move(error)}) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_windows
