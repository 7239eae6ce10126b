// The commands this build binds, one function per area, over the running program's
// services. Each is called once, before the dispatcher exists.
#pragma once

#include "orvane/desktop/events.hpp"
#include "orvane/desktop/setup.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "services.hpp"
#include "started_app.hpp"

namespace orvane::desktop_app {

// What every area's rows may use; all of it outlives the rows.
struct RowServices {
  ShellAccess shell;
  StartedApp& app;
  const desktop::setup::SetupServices& setup;
  const desktop::main::EventServices& events;
};

// Every area's rows, as the program binds them.
void bind_program_rows(desktop_dispatch::Rows& rows, const RowServices& services);

// ---- One binder per area ----
void bind_update_rows(desktop_dispatch::Rows& rows, const RowServices& services);

}  // namespace orvane::desktop_app
