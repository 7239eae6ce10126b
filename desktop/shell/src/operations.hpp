// The window shell's own operations a page may ask for (window.close, opener.open, …):
// which ones the application grants every window and which of those Linux has no form
// for. What a page may open is checked by `desktop_state::openable_link` and `openable_path`.
#pragma once

#include <string>
#include <string_view>

namespace orvane::desktop_shell {

enum class OperationGrant {
  refused,      // not granted to any window
  granted,      // granted to every window ("*")
  unavailable,  // granted, but this platform has no such thing
};

// The grant of operation `name` for the window `label`: refused unless the
// application's grants list it for the label; unavailable where Linux has no form.
OperationGrant operation_grant(std::string_view name, std::string_view label);

// "Operation {} is not allowed in this window" / "{} is not available on this platform".
std::string operation_refused(std::string_view name);
std::string operation_unavailable(std::string_view name);

}  // namespace orvane::desktop_shell
