// The program's rows: each area's binder, in one place, so the tests bind what the
// program binds.
#include "rows.hpp"

#include "orvane/config/config.hpp"
#include "orvane/desktop/call_answers.hpp"
#include "orvane/desktop/settings_inputs.hpp"
#include "orvane/desktop/space_inputs.hpp"

namespace orvane::desktop_app {

void bind_program_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  // ---- Each area binds its rows ----
  bind_actions_rows(rows, services);
  bind_core_rows(rows, services);
  bind_window_rows(rows, services);
  bind_logo_rows(rows, services);
  bind_notice_rows(rows, services);
  bind_calendar_rows(rows, services);
  bind_update_rows(rows, services);
  desktop::call_detect::bind_call_answer_rows(rows, {[] { return config::Config::config_path(); }});
  desktop::commands::bind_settings_input_rows(rows, {[] { return config::Config::config_path(); }});
  desktop::space_commands::bind_space_update_row(rows, {[] { return config::Config::load().output_dir; }});
}

}  // namespace orvane::desktop_app
