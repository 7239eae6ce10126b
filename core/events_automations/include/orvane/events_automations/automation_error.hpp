// Why an automation step could not run: a webhook's secret, the meeting it reads, or
// the randomness an identifier needs. The text is the sentence shown to the user.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace orvane::events_automations {

struct AutomationError {
  std::string message;
  const std::string& text() const { return message; }
  bool operator==(const AutomationError&) const = default;
};

inline std::unexpected<AutomationError> automation_error(std::string message) {
  return std::unexpected(AutomationError{std::move(message)});
}

}  // namespace orvane::events_automations
