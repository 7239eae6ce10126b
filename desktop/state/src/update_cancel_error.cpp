// The texts of a refused update cancel.
#include "orvane/desktop_state/update_cancel_error.hpp"

namespace orvane::desktop_state::commands {

std::string UpdateCancelError::text() const {
  if (std::holds_alternative<NotInstalling>(value)) return "No update is currently in progress.";
  return "Update can no longer be canceled.";
}

}  // namespace orvane::desktop_state::commands
