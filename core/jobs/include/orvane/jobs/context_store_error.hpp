// What the desktop context store answers when a job marks or relinks its capture
// session. The store belongs to the program that hands it in; a program without one
// answers that context sessions are not available. Every failure is a warning.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::jobs {

struct ContextStoreError {
  struct NotAvailable {};
  struct Failed { std::string message; };
  using Variant = std::variant<NotAvailable, Failed>;

  template <detail::AlternativeOf<Variant> A>
  ContextStoreError(A alt) : value(std::move(alt)) {}
  std::string text() const {
    if (const auto* failed = std::get_if<Failed>(&value)) return failed->message;
    return "context sessions are not available";
  }

  Variant value;
};

}  // namespace orvane::jobs
