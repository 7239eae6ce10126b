// The texts of the shortcut settings' unknown names.
#include "orvane/desktop_state/shortcut_name_error.hpp"

#include <fmt/format.h>

namespace orvane::desktop_state::shortcut_manager {

std::string ShortcutNameError::text() const {
  return fmt::format("Unknown activation mode: {}", std::get<UnknownActivationMode>(value).name);
}

}  // namespace orvane::desktop_state::shortcut_manager
