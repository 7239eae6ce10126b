// Why a bounded check gave nothing: another one still runs, or it stopped on an
// exception. Each text is the sentence the page shows.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::desktop_main::commands {

struct InventoryError {
  struct Busy { std::string name; };
  struct Stopped { std::string name; std::string why; };  // the exception's words
  using Variant = std::variant<Busy, Stopped>;

  template <orvane::detail::AlternativeOf<Variant> A>
  InventoryError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_main::commands
