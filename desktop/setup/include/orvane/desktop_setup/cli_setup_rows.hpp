// The rows of putting the command-line program on the PATH.
#pragma once

#include <functional>

#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_setup/cli_install.hpp"

namespace orvane::desktop_setup::cli_setup {

struct CliRowServices {
  std::function<CliPlaces()> places;  // asked at each call
};

// "cmd_cli_install_state", "cmd_cli_recheck" (the method cache emptied first) -> the
// install report; "cmd_cli_snooze" {request: {days}} -> the new `snooze_until_ms` or
// the store's failure; "cmd_cli_setup_run" {request: {bundle_root}} -> `CliSetupResult`
// or the `CliSetupError` sentence.
void bind_cli_setup_rows(desktop_dispatch::Rows& rows, CliRowServices services);

}  // namespace orvane::desktop_setup::cli_setup
