// The texts of the set-up's errors.
#include "orvane/desktop_main/setup_error.hpp"

namespace orvane::desktop_main::setup {

std::string SetupError::text() const {
  if (std::holds_alternative<ThreadNotStarted>(value)) return "failed to spawn thread";
  if (const auto* tray = std::get_if<TrayNotBuilt>(&value)) return tray->reason;
  if (const auto* shortcut = std::get_if<ShortcutRefused>(&value)) return shortcut->reason;
  if (const auto* login = std::get_if<LoginItemNotEnabled>(&value)) return login->error.text();
  return std::get<UpdateStateRefused>(value).reason;
}

}  // namespace orvane::desktop_main::setup
