// Why a readiness probe or the inventory itself has no answer.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"

namespace orvane::desktop_settings::commands {

struct ReadinessError {
  // Both sides of a call cannot be recorded here; the call capture check's sentence.
  struct CallCaptureUnavailable { std::string reason; };
  // This build was given no call capture check.
  struct NoCallCaptureCheck {};
  // The rows could not be written; the serializer's words.
  struct NotEncoded { std::string reason; };
  using Variant = std::variant<CallCaptureUnavailable, NoCallCaptureCheck, NotEncoded>;

  template <orvane::detail::AlternativeOf<Variant> A>
  ReadinessError(A alt) : value(std::move(alt)) {}
  // The call capture check's sentence, "The call capture check is not set." or
  // "Readiness inventory could not be encoded: {}".
  std::string text() const;

  Variant value;
};

}  // namespace orvane::desktop_settings::commands
