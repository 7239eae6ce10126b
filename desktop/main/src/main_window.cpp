// The main window, the new-note request, the meeting prompt's close and the graceful
// quit over the window shell.
#include "orvane/desktop_main/main_window.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "orvane/desktop_main/commands.hpp"
#include "orvane/storage/pid.hpp"

namespace orvane::desktop_main::commands {
namespace {

constexpr std::string_view main_label = "main";

void logged(const desktop_state::ShellResult& result, std::string_view step) {
  if (!result) spdlog::warn("main window: {} failed: {}", step, result.error().text());
}

// The detached waiter: the process ends from here.
void quit_after_recording_release(desktop_state::Shell& shell, int code, QuitServices services) {
  const auto deadline = std::chrono::steady_clock::now() + services.release_deadline;
  while (services.recording_running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fputs(fmt::format("[quit] the recording did not stop within {} s; quitting without it\n",
                             std::chrono::duration_cast<std::chrono::seconds>(services.release_deadline).count())
                     .c_str(),
                 stderr);
      break;
    }
    std::this_thread::sleep_for(services.poll_interval);
  }
  exit_after_coach_stop(shell, code, services);
}

}  // namespace

desktop_state::WindowSpec main_window_spec(bool hide_from_screen_share) {
  desktop_state::WindowSpec spec;
  spec.label = std::string(main_label);
  spec.page = "pellum.html";
  spec.title = "Pellum";
  spec.width = 1040;
  spec.height = 780;
  spec.min_width = 760;
  spec.min_height = 560;
  spec.focused = true;
  spec.hidden_from_screen_share = hide_from_screen_share;
  return spec;
}

void show_main_window(desktop_state::Shell& shell, const MainWindowServices& services) {
  shell.show_application();
  if (!shell.has_window(main_label)) {
    const bool hide = services.hide_from_screen_share ? services.hide_from_screen_share() : true;
    if (auto built = shell.create_window(main_window_spec(hide)); !built) {
      spdlog::warn("main window could not be built: {}", built.error().text());
      return;
    }
  }
  if (auto minimized = shell.is_minimized(main_label); !minimized)
    spdlog::warn("main window: minimized state unknown: {}", minimized.error().text());
  else if (*minimized)
    logged(shell.unminimize_window(main_label), "unminimize");
  if (auto on_monitor = shell.is_on_a_monitor(main_label); !on_monitor)
    spdlog::warn("main window: monitor unknown: {}", on_monitor.error().text());
  else if (!*on_monitor)
    logged(shell.center_window(main_label), "center");
  logged(shell.show_window(main_label), "show");
  logged(shell.focus_window(main_label), "focus");
  if (services.refresh_tray) services.refresh_tray();
}

void request_new_note(desktop_state::Shell& shell, const MainWindowServices& services) {
  show_main_window(shell, services);
  if (auto sent = shell.emit("note:requested", "null"); !sent)
    spdlog::warn("note:requested could not be sent: {}", sent.error().text());
}

desktop_state::ShellResult open_calendar_notes(desktop_state::Shell& shell, const MainWindowServices& services,
                                               const std::optional<std::string>& title) {
  show_main_window(shell, services);
  const nlohmann::json payload{{"title", title ? nlohmann::json(*title) : nlohmann::json()}};
  const std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return shell.emit("calendar:open-notes", text);
}

void close_meeting_prompt_window(desktop_state::Shell& shell) {
  if (!shell.has_window("meeting-prompt")) return;
  if (auto closed = shell.close_window("meeting-prompt"); !closed)
    spdlog::warn("meeting prompt could not be closed: {}", closed.error().text());
}

QuitState& process_quit_state() {
  static QuitState state;
  return state;
}

void exit_after_coach_stop(desktop_state::Shell& shell, int code, const QuitServices& services) {
  if (services.stop_coach) services.stop_coach();
  shell.request_exit(code);
}

void graceful_quit(desktop_state::Shell& shell, int code, const QuitServices& services) {
  if (services.state->in_progress.exchange(true)) return;
  if (!services.recording_running()) {
    exit_after_coach_stop(shell, code, services);
    return;
  }
  if (auto stopped = services.request_recording_stop(); !stopped) {
    spdlog::warn("quit cancelled: the recording could not be stopped: {}", stopped.error().text());
    services.state->in_progress.store(false);
    return;
  }
  std::thread(quit_after_recording_release, std::ref(shell), code, services).detach();
}

bool live_recording_owner() {
  auto observed = storage::pid::check_recording_observed();
  // A recording that cannot be observed is not waited for: the deadline would only delay.
  return observed && observed->owner.has_value();
}

QuitServices quit_services_for(std::shared_ptr<std::atomic<bool>> recording,
                               std::shared_ptr<std::atomic<bool>> stop_requested) {
  QuitServices services;
  services.recording_running = live_recording_owner;
  services.request_recording_stop = [recording, stop_requested]() -> std::expected<void, desktop_state::DesktopError> {
    // No other desktop application shares this data directory: a recording owned
    // elsewhere is the command line's, which the stop request aims at by its pid.
    auto stopped = request_recording_stop(*recording, *stop_requested, [](std::uint32_t) { return false; });
    if (!stopped) return desktop_state::desktop_error(stopped.error().text());
    return {};
  };
  return services;
}

}  // namespace orvane::desktop_main::commands
