// The recording pill's row over the pill's services the program hands in.
#include <string>

#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_tray/pill_action_rows.hpp"

namespace orvane::desktop_tray::main {

void bind_pill_action_rows(desktop_dispatch::Rows& rows, const PillServices& pill) {
  namespace dd = desktop_dispatch;
  rows.bind("cmd_recording_pill_action", dd::command(dd::key<std::string>("action"), [pill](std::string action) {
              return cmd_recording_pill_action(action, pill);
            }));
}

}  // namespace orvane::desktop_tray::main
