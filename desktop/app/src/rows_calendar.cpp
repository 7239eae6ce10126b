// The popover's actions and the tray calendar's services in the program.
#include <fmt/format.h>

#include <thread>

#include "calendar_services.hpp"
#include "call_services.hpp"
#include "libreta_services.hpp"
#include "orvane/base/data_files.hpp"
#include "orvane/calendar/calendar.hpp"
#include "orvane/calendar/helper.hpp"
#include "orvane/capture/call_end.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_calendar/calendar_settings.hpp"
#include "orvane/desktop_calendar/google_calendar_state.hpp"
#include "orvane/desktop_calendar/google_change_look.hpp"
#include "orvane/desktop_calendar/tray_calendar_refresh.hpp"
#include "orvane/desktop_call_prompts/call_end.hpp"
#include "orvane/desktop_call_prompts/call_prompt.hpp"
#include "orvane/desktop_calls/call_detection.hpp"
#include "orvane/desktop_libreta/libreta_window.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_recording/recording_start.hpp"
#include "orvane/desktop_windows/events.hpp"
#include "orvane/desktop_windows/menubar.hpp"
#include "orvane/platform/notify.hpp"
#include "row_services.hpp"
#include "rows.hpp"

namespace orvane::desktop_app {

using desktop_calendar::main::TrayCalendarServices;
using desktop_state::Shell;
using desktop_windows::commands::MenubarServices;

namespace {

MenubarServices menubar_services(std::shared_ptr<const desktop_state::Settings> settings) {
  MenubarServices services;
  // The settings as they are on disk when the popover is built.
  services.hide_from_screen_share = [settings = std::move(settings)] {
    return settings->load().privacy.hide_from_screen_share;
  };
  return services;
}

// The popover's undo of a call's end: the call-end flags as a cancelled countdown sets
// them; with a fresh notice and nothing recording, the ended call goes on and a call
// recording is started again, retried for 12 s on a thread of its own.
std::function<void()> keep_recording_after_call(const RowServices& services,
                                                std::function<void(std::string_view, std::string_view)> notify) {
  return [state = services.app.managed.state, start = recording_start_services(services), notify] {
    state->call_end_dismissed->store(true);
    state->call_end_watch->store(true);
    state->call_end_countdown_running->store(false);
    if (!desktop_call_prompts::call_detect::call_end_notice()) return;
    if (state->recording_active->load() || state->recording_starting->load()) return;
    capture::call_end::continue_last_call();
    desktop_call_prompts::call_detect::clear_call_end_notice();
    std::thread([state, start, notify] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(12);
      desktop_recording::commands::StartArguments args;
      args.intent = "call";
      args.consent_confirmed = true;
      for (;;) {
        auto started = desktop_recording::commands::start_recording(*state, args, start);
        if (started) return;
        if (std::chrono::steady_clock::now() >= deadline) {
          if (notify) notify("Couldn’t keep recording", started.error().message);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
      }
    }).detach();
  };
}

}  // namespace

desktop_windows::commands::MenubarActionServices menubar_action_services(Shell& shell,
                                                                         const RowServices& services) {
  desktop_windows::commands::MenubarActionServices s;
  const auto state = services.app.managed.state;
  s.show_main_window = [&shell, &services] {
    desktop_main::commands::show_main_window(shell, services.setup.main_window);
  };
  s.recording_busy = [state] { return state->recording_active->load() || state->recording_starting->load(); };
  s.notify = [&services](std::string_view title, std::string_view body) {
    if (services.setup.notify) return services.setup.notify(title, body);
    // The row runs on the main thread: a slow notification daemon must not hold it.
    std::thread([title = std::string(title), body = std::string(body)] {
      (void)platform::send_notification(title, body, std::chrono::seconds(2));
    }).detach();
  };
  s.quit = [&shell, &services] { desktop_main::commands::graceful_quit(shell, 0, services.events.quit); };
  s.paste_last_dictation = paste_last_dictation_after_popover(services, s.notify);
  s.set_pending_call_app = [] {
    const auto call = desktop_calls::call_detect::detected_call_snapshot(*program_call_detector());
    desktop_call_prompts::call_detect::set_prompt_app(call ? std::optional(call->process) : std::nullopt);
  };
  s.clear_pending_call_app = [] { desktop_call_prompts::call_detect::set_prompt_app(std::nullopt); };
  s.start_call_recording = [state, start = recording_start_services(services)](
                               const std::optional<calendar::CalendarEvent>& event) -> std::expected<void, UserError> {
    desktop_recording::commands::StartArguments args;
    args.intent = "call";
    args.calendar_event = event;
    if (event) args.title = event->title;
    auto started = desktop_recording::commands::start_recording(*state, args, start);
    if (!started) return std::unexpected(std::move(started.error()));
    // Nothing started: the main window asks for the consent the settings require.
    if (started->disclosure) desktop_recording::commands::ask_consent_in_main_window(start, *started->disclosure, args);
    return {};
  };
  s.keep_recording_after_call = keep_recording_after_call(services, s.notify);
  // Window steps run on the main thread, where this row runs.
  s.new_note = [&shell, libreta = program_libreta_services(services.shell, state, services.app.settings), state] {
    desktop_libreta::commands::libreta_new_note(shell, *state, std::nullopt, false, libreta);
  };
  return s;
}

std::shared_ptr<desktop_state::Guarded<desktop_calendar::main::TrayCalendarState>> tray_calendar_state() {
  static const auto state = std::make_shared<desktop_state::Guarded<desktop_calendar::main::TrayCalendarState>>();
  return state;
}

TrayCalendarServices tray_calendar_services(const StartedApp& app) {
  TrayCalendarServices s;
  s.load_config = [settings = app.settings] { return settings->load(); };
  s.config_healthy = [] {
    const auto problem = config::Config::load_problem();
    return !problem || problem->path != config::Config::config_path();
  };
  s.development = app.identifier.ends_with(".dev");
  s.data_dir = app.data_dir;
  s.reminded_file = app.data_dir / base::data_files::meeting_reminders;
  s.read_upcoming = [settings = app.settings](std::uint32_t minutes) {
    // The Google feed saved before the last exit stands in until the first refresh.
    desktop_calendar::google_calendar::ensure_cache_loaded(*settings);
    return calendar::upcoming_events_read(minutes);
  };
  s.calendar_access = [] { return calendar::calendar_access_status(); };
  s.refresh_google = [settings = app.settings](bool forced) {
    return desktop_calendar::google_calendar::look_for_changes(settings, forced);
  };
  s.calendar_visible = desktop_calendar::google_calendar::is_calendar_visible;
  s.google_checked_at = desktop_calendar::google_calendar::google_checked_at;
  s.window_in_front = [] { return desktop_windows::calendar_feed::process_visible_windows().bits() != 0; };
  return s;
}

std::function<void()> tray_calendar_refresh_thread(const ShellAccess& shell,
                                                   TrayCalendarServices services) {
  return [shell, services = std::move(services)] {
    desktop_calendar::main::tray_calendar_refresh_loop([&](std::uint8_t level) -> std::chrono::nanoseconds {
      Shell* running = shell();
      if (running == nullptr) return std::chrono::seconds(15);
      const bool forced = level != desktop_calendar::calendar_feed::no_level && (level & 1) != 0;
      return desktop_calendar::main::tray_calendar_section(*running, *tray_calendar_state(), services, forced);
    });
  };
}

std::function<void()> menubar_blur_handler(const ShellAccess& shell) {
  return [shell] {
    if (Shell* running = shell())
      desktop_windows::commands::hide_menubar_on_blur(*running, MenubarServices{});
  };
}

std::function<void(int level)> calendar_wake() {
  return [](int level) { desktop_calendar::calendar_feed::wake_calendar_watch(static_cast<std::uint8_t>(level)); };
}

std::function<void()> menubar_opener(const ShellAccess& shell,
                                     std::shared_ptr<const desktop_state::Settings> settings) {
  return [shell, services = menubar_services(std::move(settings))] {
    if (Shell* running = shell())
      desktop_windows::commands::open_menubar_at_work_area(*running, services);
  };
}


desktop_windows::commands::MenubarServices program_menubar_services(const StartedApp& app) {
  return menubar_services(app.settings);
}

}  // namespace orvane::desktop_app
