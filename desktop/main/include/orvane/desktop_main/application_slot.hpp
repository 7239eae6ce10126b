// The application handle the set-up stores once for the quit hook. Tests that run the
// set-up on a shell of their own empty it again before that shell goes.
#pragma once

namespace orvane::desktop_state {
class Shell;
}

namespace orvane::desktop_main::setup {

// Stores `shell` unless a handle is already held.
void hold_application(desktop_state::Shell& shell);
void clear_application_slot();

}  // namespace orvane::desktop_main::setup
