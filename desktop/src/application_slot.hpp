// The application handle the set-up stores once for the quit hook. Tests that run the
// set-up on a shell of their own empty it again before that shell goes.
#pragma once

namespace orvane::desktop::setup {

void clear_application_slot();

}  // namespace orvane::desktop::setup
