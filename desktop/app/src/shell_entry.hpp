// The hand-over to the window shell: registers the managed state, runs the set-up once
// the loop starts and owns the main thread until the process ends.
#pragma once

#include "started_app.hpp"

namespace orvane::desktop_app {

// The status the program ends with.
int enter_shell(StartedApp&& app);

}  // namespace orvane::desktop_app
