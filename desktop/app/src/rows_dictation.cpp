// The dictation session's rows over the running program: the start, the cancel and the
// overlay's dismissal and remembered place. The target capture, the delivery into the
// target, the Escape listener and the microphone test are not part of this build: a
// dictation takes no target and its text is copied to the clipboard meanwhile.
#include "orvane/desktop/dictation_control.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

void bind_dictation_session_rows(desktop_dispatch::Rows& rows, const RowServices& services) {
  desktop::commands::DictationServices s;
  s.shell = services.shell;
  s.state = services.app.managed.state;
  s.runtime = services.runtime;
  s.config_path = [] { return config::Config::config_path(); };
  s.own_app_id = services.app.identifier;
  s.refresh_capture_indicators = [&setup = services.setup] {
    if (setup.refresh_capture_indicators) setup.refresh_capture_indicators();
  };
  desktop::commands::bind_dictation_session_rows(rows, s);
}

}  // namespace orvane::desktop_app
