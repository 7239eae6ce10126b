// The set-up's and the quit path's services over the parts this build has.
#include "services.hpp"

#include "orvane/jobs/queue.hpp"
#include "updates.hpp"

namespace orvane::desktop_app {

desktop::commands::QuitServices quit_services(const StartedApp& app) {
  return desktop::commands::quit_services_for(app.managed.state->recording_active,
                                              app.managed.state->recording_stop_requested);
}

desktop::setup::SetupServices setup_services(const StartedApp& app, desktop::setup::LoginItem* login_item,
                                             const ShellAccess& shell) {
  desktop::setup::SetupServices services;
  services.recording_running = desktop::commands::live_recording_owner;
  services.login_item = login_item;
  const auto state = app.managed.state;
  services.main_window.hide_from_screen_share = [state] { return state->hide_from_screen_share->load(); };
  services.active_job_count = [] { return static_cast<std::uint64_t>(jobs::active_job_count()); };
  // ---- Each area's set-up services ----
  services.artifacts_watcher = meetings_watcher(shell);
  services.update_check_loop = [checks = update_check_services(app, shell, services.main_window)] {
    desktop::commands::update_check_loop(checks);
  };
  return services;
}

desktop::main::EventServices event_services(const StartedApp& app, const desktop::setup::SetupServices& setup,
                                            const desktop::commands::QuitServices& quit, const ShellAccess& shell) {
  desktop::main::EventServices events;
  events.state = app.managed.state;
  events.main_window = setup.main_window;
  events.quit = quit;
  // The shell starts the main view's liveness probe on focus itself and relaunches the
  // program after a restart; the tray, the calendar feed, the meeting-link router and
  // the Coach are not part of this build, so their members stay unset.
  // ---- Each area's event services ----
  (void)shell;
  return events;
}

desktop::setup::SetupContext setup_context(const StartedApp& app) { return {app.identifier, app.args, app.data_dir}; }

}  // namespace orvane::desktop_app
