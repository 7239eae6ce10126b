// The note window's rows and the libreta's over the program's settings file, task
// runtime, shell and application state.
#include "orvane/config/config.hpp"
#include "orvane/desktop/libreta_commands.hpp"
#include "orvane/desktop/note_commands.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

void bind_notes_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  const auto config_path = [] { return config::Config::config_path(); };
  desktop::bind_note_rows(rows, {config_path, services.runtime});
  // No call detection in this build: the libreta opens beside the main window, never
  // beside a meeting's; the meeting-link router is not here either.
  desktop::commands::LibretaServices libreta;
  libreta.config_path = config_path;
  desktop::bind_libreta_rows(rows, {services.shell, services.app.managed.state, libreta});
}

}  // namespace orvane::desktop_app
