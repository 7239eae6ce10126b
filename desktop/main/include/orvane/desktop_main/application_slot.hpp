// The application handle the set-up stores once for the quit hook. Tests that run the
// set-up on a shell of their own empty it again before that shell goes.
#pragma once

namespace orvane::desktop {
class Shell;
}

namespace orvane::desktop::setup {

// Stores `shell` unless a handle is already held.
void hold_application(Shell& shell);
void clear_application_slot();

}  // namespace orvane::desktop::setup
