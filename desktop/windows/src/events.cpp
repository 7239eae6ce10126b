// The window and run events, the Coach HUD, screen-share hiding and the notebook's
// close request over the window shell.
#include "orvane/desktop_windows/events.hpp"

#include <spdlog/spdlog.h>

namespace orvane::desktop_windows {

namespace calendar_feed {

VisibleWindows& process_visible_windows() {
  static VisibleWindows windows;
  return windows;
}

void set_window_visible(VisibleWindows& windows, std::string_view label, bool visible,
                        const std::function<void(int level)>& wake) {
  std::uint8_t bit = 0;
  if (label == "main")
    bit = VisibleWindows::main;
  else if (label == "menubar")
    bit = VisibleWindows::menubar;
  else
    return;
  if (!visible) {
    windows.clear(bit);
    return;
  }
  windows.set(bit);
  if (wake) wake(0);
}

}  // namespace calendar_feed

namespace commands {

namespace {
constexpr std::string_view hud_label = "copilot-hud";
}

std::expected<void, desktop_state::DesktopError> open_copilot_hud(desktop_state::Shell& shell) {
  if (shell.has_window(hud_label))
    if (auto closed = shell.close_window(hud_label); !closed)
      spdlog::warn("the old Coach HUD could not be closed: {}", closed.error().text());
  // Without a main window the HUD takes its fixed place, not the primary monitor's.
  const auto monitor = shell.has_window("main") ? shell.monitor_of("main") : std::nullopt;
  if (auto built = shell.create_window(copilot_hud_window(monitor)); !built)
    return desktop_state::desktop_error("Could not open the Coach HUD: " + built.error().text());
  return {};
}

void apply_screen_share_hidden(desktop_state::Shell& shell, bool hidden) {
  // No platform this shell runs on has a form of it; the setting itself is kept by the
  // caller and shown, and the windows stay as they are.
  if (!shell.can_hide_from_screen_share()) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
      spdlog::info("hiding windows from screen sharing is not available on this platform (asked: {})", hidden);
  }
}

}  // namespace commands

namespace main {

namespace {

constexpr std::uint8_t palette_open = 2;

void focus_gained(std::string_view label, const EventServices& services) {
  if (label == "main") {
    calendar_feed::set_window_visible(*services.visible, label, true, services.wake_calendar_watch);
    if (services.probe_main_webview) services.probe_main_webview();
  } else if (label == "menubar") {
    calendar_feed::set_window_visible(*services.visible, label, true, services.wake_calendar_watch);
  }
}

void focus_lost(desktop_state::Shell& shell, std::string_view label, const EventServices& services) {
  if (label == "main") {
    calendar_feed::set_window_visible(*services.visible, label, false, nullptr);
  } else if (label == "menubar") {
    calendar_feed::set_window_visible(*services.visible, label, false, nullptr);
    if (services.hide_menubar_on_blur) services.hide_menubar_on_blur();
  } else if (label == "palette") {
    // Only an open palette closes on blur: one still opening has not taken the focus yet,
    // and one closing is already going.
    if (services.state && services.state->palette_lifecycle->get() == palette_open)
      commands::palette_close(shell, *services.state);
  }
}

}  // namespace

RestartFlag& process_restart_flag() {
  static RestartFlag flag;
  return flag;
}

desktop_state::Guarded<std::optional<std::string>>& main_window_theme() {
  static desktop_state::Guarded<std::optional<std::string>> theme;
  return theme;
}

Outcome on_window_event(desktop_state::Shell& shell, std::string_view label, const WindowEvent& event,
                        const EventServices& services) {
  switch (event.kind) {
    case WindowEventKind::focus_gained:
      focus_gained(label, services);
      break;
    case WindowEventKind::focus_lost:
      focus_lost(shell, label, services);
      break;
    case WindowEventKind::theme_changed:
      if (label != "main") break;
      if (event.theme) services.theme->set(event.theme);
      if (services.refresh_tray_from_state) services.refresh_tray_from_state();
      break;
    case WindowEventKind::close_requested:
      if (label == "main") {
        // The main window stays alive with its page and state; the tray, a later start
        // or a menu brings it back.
        if (auto hidden = shell.hide_window(label); !hidden)
          spdlog::warn("main window could not be hidden: {}", hidden.error().text());
        return Outcome::prevent;
      }
      if (label == "libreta") {
        desktop_libreta::commands::on_libreta_close_requested(
            shell, services.state ? *services.state : desktop_state::AppState{}, services.libreta);
        return Outcome::prevent;
      }
      break;
    case WindowEventKind::destroyed:
      if (label == "menubar") calendar_feed::set_window_visible(*services.visible, label, false, nullptr);
      break;
  }
  return Outcome::proceed;
}

Outcome on_run_event(desktop_state::Shell& shell, const RunEvent& event, const EventServices& services) {
  if (const auto* links = std::get_if<LinksOpened>(&event)) {
    if (services.open_meeting_link) services.open_meeting_link(links->urls);
    return Outcome::proceed;
  }
  if (std::holds_alternative<Reopen>(event)) {
    desktop_main::commands::show_main_window(shell, services.main_window);
    return Outcome::proceed;
  }
  if (const auto* exit = std::get_if<ExitRequested>(&event)) {
    if (exit->code == desktop_state::restart_exit_code) {
      // A restart skips the graceful quit: the new copy takes over whatever runs.
      services.restart->set.store(true);
      if (services.stop_coach_on_exit) services.stop_coach_on_exit();
      return Outcome::proceed;
    }
    desktop_main::commands::graceful_quit(shell, exit->code.value_or(0), services.quit);
    return Outcome::prevent;
  }
  if (const auto* exit = std::get_if<Exit>(&event)) on_exit(*exit, services);
  return Outcome::proceed;
}

void on_exit(const Exit&, const EventServices& services) {
  if (services.stop_coach_on_exit) services.stop_coach_on_exit();
  if (services.restart->set.load()) {
    if (services.relaunch_app) services.relaunch_app();
    if (services.exit_immediately) services.exit_immediately(0);
  }
}

void request_exit(desktop_state::Shell& shell, std::optional<int> code, const EventServices& services) {
  if (on_run_event(shell, ExitRequested{code}, services) == Outcome::proceed) shell.request_exit(code.value_or(0));
}

std::vector<std::string> links_in_arguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> links;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    const auto colon = a.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == a.size()) continue;
    // ASCII only, whatever the interface locale.
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(a[0])) continue;
    bool scheme = true;
    for (std::size_t k = 1; k < colon && scheme; ++k) {
      const char c = a[k];
      scheme = letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    }
    if (scheme) links.push_back(a);
  }
  return links;
}

}  // namespace main

}  // namespace orvane::desktop_windows
