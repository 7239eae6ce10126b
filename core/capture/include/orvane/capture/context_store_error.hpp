// Why the desktop context store did not answer: the capture asked and none is
// registered, a job asked and the program has no context sessions, or the store refused
// with its own sentence. The store belongs to the program that hands it in; every
// failure is a warning.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::capture::screen {

struct ContextStoreError {
  struct NoStore {};
  struct NotAvailable {};
  struct Refused { std::string message; };
  using Variant = std::variant<NoStore, NotAvailable, Refused>;

  template <orvane::detail::AlternativeOf<Variant> A>
  ContextStoreError(A alt) : value(std::move(alt)) {}
  std::string text() const {
    if (const auto* refused = std::get_if<Refused>(&value)) return refused->message;
    if (std::holds_alternative<NotAvailable>(value)) return "context sessions are not available";
    return "no context store";
  }

  Variant value;
};

}  // namespace orvane::capture::screen
