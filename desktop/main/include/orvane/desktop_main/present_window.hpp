// Bringing one of the program's own windows to the person: built from its spec when it
// is not there, restored when minimized, then shown and focused.
#pragma once

#include <optional>

#include "orvane/desktop_state/shell.hpp"

namespace orvane::desktop::commands {

// Whether the window `spec.label` was there already; none when it could not be built.
// Each failed step goes to standard error under the window's label.
std::optional<bool> present_window(Shell& shell, const WindowSpec& spec);

}  // namespace orvane::desktop::commands
