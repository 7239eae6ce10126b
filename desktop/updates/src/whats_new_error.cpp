// The texts of the What's New commands' errors.
#include "orvane/desktop_updates/whats_new_error.hpp"

namespace orvane::desktop_updates::commands {

std::string WhatsNewError::text() const {
  if (std::holds_alternative<NoVersion>(value)) return "App version is unavailable.";
  return std::get<Io>(value).error.text();
}

}  // namespace orvane::desktop_updates::commands
