// The texts of the readiness inventory's errors.
#include "orvane/desktop_settings/readiness_error.hpp"

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"

namespace orvane::desktop_settings::commands {

std::string ReadinessError::text() const {
  if (const auto* unavailable = std::get_if<CallCaptureUnavailable>(&value)) return unavailable->reason;
  if (std::holds_alternative<NoCallCaptureCheck>(value)) return "The call capture check is not set.";
  return fmt::format("Readiness inventory could not be encoded: {}", std::get<NotEncoded>(value).reason);
}

}  // namespace orvane::desktop_settings::commands
