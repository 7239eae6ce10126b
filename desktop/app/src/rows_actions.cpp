// The services the tray's, the reminder window's and the pill's actions take from the
// running program.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <variant>

#include "actions.hpp"
#include "calendar_services.hpp"
#include "libreta_services.hpp"
#include "meeting_prompt_services.hpp"
#include "orvane/capture/streaming.hpp"
#include "orvane/config/config.hpp"
#include "orvane/copilot_coach/control.hpp"
#include "orvane/desktop_dictation/dictation_rows.hpp"
#include "orvane/desktop_dictation/section_paste.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_libreta/libreta_window.hpp"
#include "orvane/desktop_main/main_window.hpp"
#include "orvane/desktop_recording/live_transcript.hpp"
#include "orvane/desktop_state/links.hpp"
#include "orvane/desktop_state/notification_copy.hpp"
#include "orvane/desktop_state/pty.hpp"
#include "orvane/desktop_tray/tray.hpp"
#include "orvane/note/sensitive/session.hpp"
#include "orvane/platform/opener.hpp"
#include "orvane/platform/window_probe.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/desktop_library/sensitive_meetings.hpp"
#include "row_services.hpp"
#include "rows.hpp"
#include "updates.hpp"

namespace orvane::desktop_app {

namespace dd = desktop_dispatch;
namespace dm = desktop_tray::main;

void notify_in_background(const ShellAccess& shell, std::string_view area, std::string_view title,
                          std::string_view body) {
  auto channels = desktop_state::commands::notification_channels(
      {desktop_state::commands::desktop_notifications(std::chrono::seconds(5)),
       desktop_state::commands::message_window(shell)});
  auto send = [area = std::string(area), channels = std::move(channels)](const std::string& t, const std::string& b) {
    auto shown = channels(t, b);
    if (!shown) std::fputs(fmt::format("[{}] notice \"{}\" not shown\n", area, t).c_str(), stderr);
    return shown;
  };
  desktop_state::commands::notify_in_order(std::move(send), title, body);
}

// The clipboard, the window probe, the paste keys and the wait are the system's own.
desktop_dictation::commands::SectionPasteServices section_paste_services(const RowServices& rs) {
  desktop_dictation::commands::SectionPasteServices s;
  s.settings = rs.app.settings;
  return s;
}

dm::TrayActionServices tray_action_services(const RowServices& rs) {
  dm::TrayActionServices s;
  s.shell = rs.shell;
  s.state = rs.app.managed.state;
  s.main_window = rs.setup.main_window;
  s.quit = rs.events.quit;
  s.notify = [shell = rs.shell](std::string_view title, std::string_view body) {
    notify_in_background(shell, "tray", title, body);
  };
  s.open_link = program_link_opener<dm::TrayError, dm::TrayError::Refused>();
  s.open_path = [](const std::filesystem::path& path) -> dm::Done {
    if (auto opened = program_opener()->open(path.string()); !opened)
      return std::unexpected(dm::TrayError::NotOpened{opened.error()});
    return {};
  };
  s.settings = rs.app.settings;
  s.frontmost_target = [] {
    return desktop_dictation::commands::frontmost_target(platform::desktop_context::system_window_probe());
  };
  s.paste_meeting_section = [state = rs.app.managed.state, paste = section_paste_services(rs)](
                                std::string_view section,
                                std::optional<desktop_dictation::commands::PasteTarget> target) -> dm::Message {
    auto pasted = desktop_dictation::commands::paste_meeting_section(*state, section, target, paste);
    if (!pasted) return std::unexpected(std::move(pasted.error()));
    return std::move(*pasted);
  };
  s.recording_running = desktop_main::commands::live_recording_owner;
  // The calendar section's entries carry their event's key; a key the last refresh
  // dropped finds nothing, so a stale entry does nothing.
  s.calendar_event = [](std::string_view key) -> std::optional<calendar::CalendarEvent> {
    return tray_calendar_state()->with(
        [&](const desktop_calendar::main::TrayCalendarState& section) -> std::optional<calendar::CalendarEvent> {
          const auto found = section.events_by_key.find(std::string(key));
          if (found == section.events_by_key.end()) return std::nullopt;
          return found->second;
        });
  };
  s.start_quick_thought = [state = rs.app.managed.state, start = recording_start_services(rs)]() -> dm::Done {
    desktop_recording::commands::GuardedStart quick;
    quick.mode = storage::RecordingMode::QuickThought;
    quick.style = desktop_recording::commands::CaptureStyle::Memo;
    if (auto started = desktop_recording::commands::guarded_recording_start(*state, quick, start); !started)
      return std::unexpected(dm::TrayError::Refused{started.error().text()});
    return {};
  };
  s.stop_live_transcript = [state = rs.app.managed.state]() -> dm::Done {
    if (auto stopped = desktop_recording::commands::stop_live_transcript(*state); !stopped)
      return std::unexpected(dm::TrayError::Refused{stopped.error().text()});
    return {};
  };
  s.stop_dictation = [state = rs.app.managed.state]() -> dm::Done {
    if (auto stopped = desktop_dictation::commands::stop_dictation(*state); !stopped)
      return std::unexpected(std::move(stopped.error()));
    return {};
  };
  s.start_recording_from_reminder = [state = rs.app.managed.state, start = recording_start_services(rs)](
                                        const calendar::CalendarEvent& event) -> dm::Done {
    auto started = desktop_call_prompts::commands::start_recording_from_reminder(*state, event, start);
    // A start handed to the consent goes on in the main window, which asks for it.
    if (!started &&
        !std::holds_alternative<desktop_call_prompts::call_prompt::CallPromptError::ConsentFirst>(started.error().value))
      return std::unexpected(dm::TrayError::Refused{started.error().text()});
    return {};
  };
  const auto& quit = rs.events.quit;
  // Always set: quit_services_for builds it, and the composition test holds it.
  s.request_recording_stop = [&quit]() -> dm::Done {
    if (auto stopped = quit.request_recording_stop(); !stopped)
      return std::unexpected(dm::TrayError::Refused{stopped.error().text()});
    return {};
  };
  const auto& setup = rs.setup;
  s.refresh_capture_indicators = [&setup] {
    if (setup.refresh_capture_indicators) setup.refresh_capture_indicators();
  };
  s.recording_pid_path = storage::pid::recording_pid_path;
  s.sensitive_active = note::sensitive::is_active;
  s.sensitive_start = [sensitive = sensitive_meeting_services(rs)]() -> std::expected<std::optional<std::string>, dm::TrayError> {
    auto started = desktop_library::commands::sensitive_start(sensitive, std::nullopt);
    if (!started) return std::unexpected(std::move(started.error()));
    const std::string title = started->value("title", std::string());
    return title.empty() ? std::nullopt : std::optional(title);
  };
  s.sensitive_stop = [settings = rs.app.settings]() -> dm::Done {
    if (auto stopped = note::sensitive::stop(std::nullopt, settings->load()); !stopped)
      return std::unexpected(std::move(stopped.error()));
    return {};
  };
  s.toggle_mic_mute = capture::streaming::toggle_mic_mute_with_sentinel;
  s.run_tray_update = tray_update_action(rs.app, rs.shell, rs.setup.main_window, rs.events);
  s.set_entry_text = desktop_tray::set_tray_entry_text;
  s.set_entry_enabled = desktop_tray::set_tray_entry_enabled;
  s.start_copilot_surface = [coach = coach_services(rs)](std::string_view goal) -> dm::Done {
    if (auto started = desktop_coach::commands::start_copilot_surface(coach, std::string(goal)); !started)
      return std::unexpected(dm::TrayError::Refused{started.error().text()});
    return {};
  };
  s.stop_copilot_surface = [coach = coach_services(rs)]() -> dm::Done {
    if (auto stopped = desktop_coach::commands::stop_copilot_surface(coach); !stopped)
      return std::unexpected(dm::TrayError::Refused{stopped.error().text()});
    return {};
  };
  add_dictation_history_tray_actions(s, rs);
  add_assistant_tray_action(s, rs);
  return s;
}

std::function<void(std::string_view id)> tray_menu_handler(const RowServices& services) {
  return [actions = tray_action_services(services)](std::string_view id) { dm::on_tray_menu_event(id, actions); };
}

desktop_call_prompts::commands::ReminderActionServices reminder_action_services(const RowServices& rs) {
  desktop_call_prompts::commands::ReminderActionServices s;
  const auto shell = rs.shell;
  const auto& main_window = rs.setup.main_window;
  s.open_link = program_link_opener<desktop_call_prompts::call_prompt::CallPromptError,
                                    desktop_call_prompts::call_prompt::CallPromptError::LinkNotOpened>();
  s.show_main_window = [shell, &main_window] {
    if (auto* running = shell()) desktop_main::commands::show_main_window(*running, main_window);
  };
  s.emit = [shell](std::string_view event, const std::string& payload) {
    if (auto* running = shell()) (void)running->emit(event, payload);
  };
  s.close_meeting_prompt_window = [shell]() -> std::expected<void, desktop_state::DesktopError> {
    if (auto* running = shell()) desktop_main::commands::close_meeting_prompt_window(*running);
    return {};
  };
  s.start_recording_from_reminder = [state = rs.app.managed.state,
                                     start = recording_start_services(rs)](const calendar::CalendarEvent& event) {
    return desktop_call_prompts::commands::start_recording_from_reminder(*state, event, start);
  };
  s.show_meeting_prompt = [prompts = meeting_prompt_services(rs.app, shell)](const calendar::CalendarEvent& event) {
    return desktop_call_prompts::call_prompt::show_meeting_prompt(prompts, event);
  };
  s.reminder_still_shown = desktop_call_prompts::call_prompt::event_still_listed;
  return s;
}

dm::PillServices pill_services(const RowServices& rs) {
  dm::PillServices s;
  s.shell = rs.shell;
  s.main_window = rs.setup.main_window;
  // A libreta on screen leaves the click to the popover; one folded into the pill comes back.
  s.libreta_folded = [] {
    const auto context = desktop_libreta::commands::libreta_state();
    return context && context->folded;
  };
  s.open_libreta_window = [shell = rs.shell, libreta = program_libreta_services(rs.shell, rs.app.managed.state, rs.app.settings)] {
    if (auto* running = shell())
      running->post_to_main([running, libreta] { desktop_libreta::commands::open_libreta_window(*running, libreta); });
  };
  s.open_menubar_window = menubar_opener(rs.shell, rs.app.settings);
  return s;
}

dm::ExitCleanupServices exit_cleanup_services(const StartedApp& app) {
  dm::ExitCleanupServices s;
  s.state = app.managed.state;
  s.mobile_watcher = app.managed.mobile_watcher;
  s.write_coach_stop = []() -> dm::Done {
    namespace control = copilot_coach::control;
    if (auto written = control::write_control_file(control::stop_path(), "stop"); !written)
      return std::unexpected(std::move(written.error()));
    return {};
  };
  s.kill_session = [sessions = app.managed.state->terminal_sessions](const std::string& id) {
    desktop_state::pty::remove_and_kill(*sessions, id);
  };
  return s;
}

}  // namespace orvane::desktop_app
