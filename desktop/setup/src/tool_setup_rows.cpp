// The tool set-up rows.
#include "orvane/desktop_setup/tool_setup_rows.hpp"

#include <expected>
#include <string>

namespace orvane::desktop_setup {

void bind_tool_setup_rows(desktop_dispatch::Rows& rows) {
  // An error, not success: the page must not tell the user a flag was cleared.
  rows.bind("cmd_cli_clear_quarantine", desktop_dispatch::command([]() -> std::expected<void, std::string> {
              return std::unexpected(std::string(quarantine_not_available));
            }));
}

}  // namespace orvane::desktop_setup
