// Bringing one of the program's own windows to the person: built from its spec when it
// is not there, restored when minimized, then shown and focused, the program's other
// windows left where they are.
#pragma once

#include <optional>

#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop_main::commands {

// Whether the window `spec.label` was there already; none when it could not be built.
// Each failed step goes to standard error under the window's label.
std::optional<bool> present_window(desktop_state::Shell& shell, const desktop_state::WindowSpec& spec);

}  // namespace orvane::desktop_main::commands
