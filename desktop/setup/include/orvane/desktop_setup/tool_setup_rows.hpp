// The command-line tool set-up rows whose bodies this build has. Downloads on Linux
// carry no quarantine mark, so clearing one runs nothing and says so.
#pragma once

#include <string_view>

#include "orvane/desktop_dispatch/rows.hpp"

namespace orvane::desktop_setup {

inline constexpr std::string_view quarantine_not_available =
    "Clearing the download quarantine flag is not available on this platform.";

// "cmd_cli_clear_quarantine" (a task) -> the error `quarantine_not_available`.
void bind_tool_setup_rows(desktop_dispatch::Rows& rows);

}  // namespace orvane::desktop_setup
