// The note window's rows over the program's settings file and task runtime.
#include "orvane/config/config.hpp"
#include "orvane/desktop/note_commands.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

void bind_notes_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop::bind_note_rows(rows, {[] { return config::Config::config_path(); }, services.runtime});
}

}  // namespace orvane::desktop_app
