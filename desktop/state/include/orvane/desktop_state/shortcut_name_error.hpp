// Why a shortcut setting's name did not read: the text is the sentence the page shows.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::desktop_state::shortcut_manager {

struct ShortcutNameError {
  struct UnknownActivationMode { std::string name; };  // as the page sent it
  using Variant = std::variant<UnknownActivationMode>;

  template <orvane::detail::AlternativeOf<Variant> A>
  ShortcutNameError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_state::shortcut_manager
