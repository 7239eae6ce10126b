// A quit signal that comes before the window shell's loop exists.
#pragma once

namespace orvane::desktop_shell {

// Keeps a SIGTERM, SIGINT or SIGHUP that arrives before `run` sets up its own signal
// sources, so it is taken as a quit once the loop runs instead of ending the process by
// the default action. Only a handler is installed: no signal is blocked, and programs
// started later begin with the default actions.
void keep_early_quit_signals();

}  // namespace orvane::desktop_shell
