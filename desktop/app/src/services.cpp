// The set-up's and the quit path's services over the parts this build has.
#include "services.hpp"

#include "actions.hpp"
#include "calendar_services.hpp"
#include "calendar_watch_services.hpp"
#include "meeting_prompt_services.hpp"
#include "libreta_services.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_accounts/cloud_session.hpp"
#include "orvane/desktop_call_prompts/call_gates.hpp"
#include "orvane/desktop_dictation/dictation_history.hpp"
#include "orvane/desktop_main/assistant_workspace.hpp"
#include "orvane/desktop_recording/background_threads.hpp"
#include "orvane/desktop_recording/capture_notices.hpp"
#include "orvane/desktop_recording/failed_captures.hpp"
#include "orvane/desktop_recording/processing_followup.hpp"
#include "orvane/desktop_settings/permissions.hpp"
#include "orvane/desktop_state/notification_copy.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/search/authorized_meeting.hpp"
#include "rows.hpp"
#include "tray_wiring.hpp"
#include "updates.hpp"

namespace orvane::desktop_app {

using desktop_main::setup::SetupServices;

desktop_main::commands::QuitServices quit_services(const StartedApp& app) {
  auto quit = desktop_main::commands::quit_services_for(app.managed.state->recording_active,
                                                        app.managed.state->recording_stop_requested);
  // A graceful quit tells a running Coach to stop before it asks the shell to exit.
  quit.stop_coach = [cleanup = exit_cleanup_services(app)] { desktop_tray::main::stop_coach_on_exit(cleanup); };
  return quit;
}

desktop_calendar::main::TrayCalendarServices program_tray_calendar_services(const StartedApp& app,
                                                                           const ShellAccess& shell,
                                                                           const TrayMenuSlot& tray_menu) {
  auto calendar = tray_calendar_services(app);
  connect_calendar_to_tray(calendar, tray_services(app, shell, tray_menu));
  connect_meeting_prompt_to_calendar(calendar, app, shell);
  return calendar;
}

namespace {

// The failure brought back at start-up, the worker for jobs left queued, and the
// capture a crashed recording left behind.
void add_recovery_setup_services(SetupServices& services, const StartedApp& app,
                                 const ShellAccess& shell) {
  const auto state = app.managed.state;
  services.notify_pending_recovery = [state] {
    desktop_recording::commands::notify_pending_recovery(*state->latest_output);
  };
  services.processing_tick = [state, notify = services.notify, shell] {
    desktop_recording::commands::processing_tick(desktop_recording::commands::processing_followup_for(
        *state, notify,
        [shell] { return desktop_recording::commands::main_window_in_front(shell ? shell() : nullptr); }));
  };
  services.abandoned_capture_check = [state, notify = services.notify] {
    desktop_recording::commands::check_abandoned_capture(*state, notify);
  };
}

// The start-up's one-shot passes and the dictation model's warm-up.
void add_background_setup_services(SetupServices& services) {
  services.reset_assistant_workspace = desktop_main::assistant::reset_workspace_state;
  services.prune_empty_recordings_once = desktop_recording::main::prune_empty_recordings_once;
  services.recover_pending_movs = desktop_recording::main::recover_pending_movs;
  services.recover_interrupted_archives = [](const config::Config& config) {
    const auto pass = search::recover_interrupted_archives(config);
    for (const std::string& failure : pass.failures)
      std::fputs(fmt::format("[archive] could not settle an interrupted archive: {}\n", failure).c_str(), stderr);
  };
  services.scan_orphaned_dictation_audio = [] {
    return desktop_dictation::commands::scan_orphaned_dictation_audio(config::Config::config_path());
  };
  services.audio_retention_once = [](const config::Config& config) {
    desktop_recording::main::audio_retention_once(config);
  };
  services.preload_dictation_model = [](const config::Config& config) {
    desktop_recording::main::preload_dictation_model(config);
  };
}

}  // namespace

SetupServices setup_services(const StartedApp& app, desktop_main::setup::LoginItem* login_item,
                                                  const ShellAccess& shell, const TrayMenuSlot& tray_menu) {
  SetupServices services;
  services.settings = app.settings;
  services.recording_running = desktop_main::commands::live_recording_owner;
  services.login_item = login_item;
  const auto state = app.managed.state;
  services.main_window.hide_from_screen_share = [state] { return state->hide_from_screen_share->load(); };
  services.active_job_count = [] { return static_cast<std::uint64_t>(jobs::active_job_count()); };
  services.migrate_call_end_stop_default = [] {
    desktop_call_prompts::commands::migrate_call_end_stop_default(config::Config::config_path(), base::data_dir());
  };
  // ---- Each area's set-up services ----
  add_tray_setup_services(services, tray_services(app, shell, tray_menu), app.settings);
  // Where no notification daemon answers, the notice shows in a message window.
  services.notify =
      [send = desktop_state::commands::notification_channels(
           {desktop_state::commands::desktop_notifications(), desktop_state::commands::message_window(shell)})](
          std::string_view title, std::string_view body) { desktop_state::commands::notify(send, title, body); };
  services.start_permission_monitor = [spawn = services.spawn, shell] {
    desktop_settings::commands::start_permission_monitor(spawn,
                                                         desktop_settings::commands::system_monitor_services(shell));
  };
  services.tray_calendar_refresh_loop =
      tray_calendar_refresh_thread(shell, program_tray_calendar_services(app, shell, tray_menu));
  add_calendar_watch_setup_services(services);
  services.artifacts_watcher = meetings_watcher(shell, app.settings);
  services.update_check_loop = [checks = update_check_services(app, shell, services.main_window)] {
    desktop_updates::commands::update_check_loop(checks);
  };
  services.apply_debug_update_state = debug_update_state(app, shell, services.main_window);
  add_recovery_setup_services(services, app, shell);
  add_background_setup_services(services);
  services.start_mobile_watcher = [mobile = mobile_capture_services(app)](const config::Config& config) {
    desktop_library::mobile_capture::start_at_launch(mobile, config);
  };
  services.install_cloud_session_hooks = desktop_accounts::cloud_account::install_gateway_hooks;
  return services;
}

desktop_windows::main::EventServices event_services(const StartedApp& app,
                                                    const SetupServices& setup,
                                                    const desktop_main::commands::QuitServices& quit,
                                                    const ShellAccess& shell, const TrayMenuSlot& tray_menu) {
  desktop_windows::main::EventServices events;
  events.state = app.managed.state;
  events.main_window = setup.main_window;
  events.quit = quit;
  // The shell starts the main view's liveness probe on focus itself and relaunches the
  // program after a restart.
  // ---- Each area's event services ----
  events.stop_coach_on_exit = [cleanup = exit_cleanup_services(app)] {
    desktop_tray::main::stop_coach_on_exit(cleanup);
  };
  add_tray_event_services(events, tray_services(app, shell, tray_menu));
  events.hide_menubar_on_blur = menubar_blur_handler(shell);
  events.wake_calendar_watch = calendar_wake();
  events.open_meeting_link = meeting_link_opener(shell, setup.main_window, app.settings);
  events.libreta = program_libreta_services(shell, app.managed.state, app.settings);
  return events;
}

desktop_main::setup::SetupContext setup_context(const StartedApp& app) {
  return {app.identifier, app.args, app.data_dir};
}

}  // namespace orvane::desktop_app
