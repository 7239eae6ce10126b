// What a service handed in to the pipeline answers when it fails (a hook, a vault copy,
// a knowledge update, the model title): the roads log or record its text unchanged,
// and a service that was not handed in answers "not available".
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::pipeline {

// What an action service answers when it was not handed in.
inline constexpr std::string_view service_not_available = "not available";

struct ServiceError {
  struct NotAvailable {};
  struct Failed { std::string message; };
  using Variant = std::variant<NotAvailable, Failed>;

  template <detail::AlternativeOf<Variant> A>
  ServiceError(A alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::pipeline
