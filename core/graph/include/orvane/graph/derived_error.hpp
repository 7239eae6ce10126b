// Why a service handed to the derived-views refresh failed: a service nobody wired, or
// the subsystem's own text, which the refresh turns into a warning as it is.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::graph::derived {

struct DerivedError {
  struct NotAvailable {};
  struct Failed { std::string message; };
  using Variant = std::variant<NotAvailable, Failed>;

  template <orvane::detail::AlternativeOf<Variant> A>
  DerivedError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::graph::derived
