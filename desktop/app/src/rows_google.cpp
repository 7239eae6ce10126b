// The Google Calendar client's commands: they need nothing of the running program but
// the settings file and the keyring, which the library reaches itself.
#include "orvane/desktop/google_calendar_tokens.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

void bind_google_rows(desktop_dispatch::Rows& rows, const RowServices&) { desktop::bind_google_client_rows(rows); }

}  // namespace orvane::desktop_app
