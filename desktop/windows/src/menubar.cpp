// The menubar popover's window, placement, blur and actions.
#include "orvane/desktop_windows/menubar.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace orvane::desktop_windows::commands {

using desktop_state::MonitorArea;

namespace {

constexpr std::string_view label = "menubar";

constexpr std::array<std::pair<std::string_view, MenubarAction>, 10> menubar_actions = {{
    {"close", MenubarAction::close},
    {"open", MenubarAction::open},
    {"settings", MenubarAction::settings},
    {"settings-calendars", MenubarAction::settings_calendars},
    {"settings-cloud", MenubarAction::settings_cloud},
    {"record", MenubarAction::record},
    {"keep-recording", MenubarAction::keep_recording},
    {"paste-last-dictation", MenubarAction::paste_last_dictation},
    {"new-note", MenubarAction::new_note},
    {"quit", MenubarAction::quit},
}};

void show_settings(desktop_state::Shell& shell, const MenubarActionServices& services,
                   std::optional<std::string_view> tab) {
  if (services.show_main_window) services.show_main_window();
  const std::string payload = tab ? fmt::format(R"({{"tab":"{}"}})", *tab) : "null";
  if (auto sent = shell.emit("orvane://show-settings", payload); !sent)
    spdlog::warn("orvane://show-settings could not be sent: {}", sent.error().text());
}

using Acted = std::expected<void, desktop_state::DesktopError>;

// An action whose service this program lacks answers why, never success.
Acted unavailable(std::string_view name) {
  return desktop_state::desktop_error(fmt::format("The popover's {} action is not available.", name));
}

Acted record(const std::optional<calendar::CalendarEvent>& event, const MenubarActionServices& services) {
  if (services.recording_busy && services.recording_busy()) return {};
  if (!services.start_call_recording) return unavailable("record");
  if (services.set_pending_call_app) services.set_pending_call_app();
  if (auto started = services.start_call_recording(event); !started) {
    if (services.clear_pending_call_app) services.clear_pending_call_app();
    if (services.notify) services.notify("Couldn’t start recording", started.error().message);
    return desktop_state::desktop_error(std::move(started.error().message));
  }
  return {};
}

Acted run(const std::function<void()>& service, std::string_view name) {
  if (!service) return unavailable(name);
  service();
  return {};
}

}  // namespace

desktop_state::WindowSpec menubar_window_spec(bool hide_from_screen_share) {
  desktop_state::WindowSpec spec;
  spec.label = std::string(label);
  spec.page = "menubar.html";
  spec.title = "Pellum";
  spec.width = popover_width;
  spec.height = popover_height;
  spec.visible = false;  // shown once placed
  spec.decorations = false;
  spec.resizable = false;
  spec.transparent = true;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  spec.focused = true;
  spec.hidden_from_screen_share = hide_from_screen_share;
  return spec;
}

MonitorArea fallback_screen() { return MonitorArea{0, 0, 1440, 900, 1.0}; }

Position popover_position(const IconRect& icon, const MonitorArea& monitor) {
  const double s = monitor.scale > 0 ? monitor.scale : 1.0;
  const double k = icon.logical ? s : 1.0;
  const double ix = icon.x * k, iy = icon.y * k, iw = icon.width * k, ih = icon.height * k;
  const double w = popover_width * s, h = popover_height * s, m = popover_margin * s, g = popover_gap * s;
  const double left = monitor.x + m;
  const double right = std::max(monitor.x + monitor.width - w - m, left);
  const double x = std::clamp(ix + iw / 2 - w / 2, left, right);
  double y = iy + ih + g;
  if (y + h > monitor.y + monitor.height) y = std::max(iy - h - g, monitor.y + m);
  return {static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
}

IconRect work_area_icon(const MonitorArea& work_area) {
  return IconRect{static_cast<double>(work_area.x + work_area.width), static_cast<double>(work_area.y), 0, 0, false};
}

void PopoverBlur::record(std::int64_t now_ms) {
  // Only grows: a clock stepped back does not move it.
  std::int64_t last = last_ms_.load();
  while (now_ms > last && !last_ms_.compare_exchange_weak(last, now_ms)) {
  }
}

bool PopoverBlur::guards(std::int64_t now_ms) const {
  return std::max<std::int64_t>(now_ms - last_ms_.load(), 0) < reopen_guard_ms;
}

PopoverBlur& process_popover_blur() {
  static PopoverBlur blur;
  return blur;
}

std::int64_t wall_clock_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return std::max<std::int64_t>(ms, 0);
}

namespace {

// Toggles the popover, placed by `place` once it is built (the monitor lookups wait for
// the shell: not before the guard has let the request through).
template <class Place>
void toggle_popover(desktop_state::Shell& shell, const MenubarServices& services, Place place) {
  if (shell.has_window(label)) {
    (void)shell.close_window(label);
    return;
  }
  if (services.blur && services.blur->guards(services.now_ms())) return;
  const bool hidden = services.hide_from_screen_share && services.hide_from_screen_share();
  if (auto built = shell.create_window(menubar_window_spec(hidden)); !built) {
    std::fputs(fmt::format("[menubar] failed to build popover: {}\n", built.error().text()).c_str(), stderr);
    return;
  }
  const Position at = place();
  (void)shell.set_window_position(label, at.x, at.y);
  (void)shell.show_window(label);
  (void)shell.focus_window(label);
}

}  // namespace

void open_menubar_window(desktop_state::Shell& shell, const IconRect& icon, const MenubarServices& services) {
  toggle_popover(shell, services, [&] {
    auto monitor = shell.monitor_at(static_cast<int>(icon.x), static_cast<int>(icon.y));
    if (!monitor) monitor = shell.primary_monitor();
    return popover_position(icon, monitor.value_or(fallback_screen()));
  });
}

void open_menubar_at_work_area(desktop_state::Shell& shell, const MenubarServices& services) {
  // The corner is the work area's own edge: a monitor to its right must not claim it,
  // and a dock on the right keeps the popover clear of it.
  toggle_popover(shell, services, [&] {
    auto area = shell.work_area();
    if (!area) area = shell.primary_monitor();
    const MonitorArea bounds = area.value_or(fallback_screen());
    return popover_position(work_area_icon(bounds), bounds);
  });
}

void hide_menubar_on_blur(desktop_state::Shell& shell, const MenubarServices& services) {
  if (services.blur) services.blur->record(services.now_ms());
  if (shell.has_window(label)) (void)shell.close_window(label);
}

std::expected<MenubarAction, WindowError> parse_menubar_action(std::string_view name) {
  for (const auto& [text, action] : menubar_actions)
    if (text == name) return action;
  return std::unexpected(WindowError::UnknownMenubarAction{std::string(name)});
}

std::string_view menubar_action_name(MenubarAction action) { return menubar_actions[static_cast<std::size_t>(action)].first; }

Acted cmd_menubar_action(desktop_state::Shell& shell, MenubarAction action,
                         const std::optional<calendar::CalendarEvent>& event, const MenubarActionServices& services) {
  if (shell.has_window(label)) (void)shell.close_window(label);
  switch (action) {
    case MenubarAction::close:
      return {};
    case MenubarAction::open:
      return run(services.show_main_window, "open");
    case MenubarAction::settings:
      show_settings(shell, services, std::nullopt);
      return {};
    case MenubarAction::settings_calendars:
      show_settings(shell, services, "tab-calendars");
      return {};
    case MenubarAction::settings_cloud:
      show_settings(shell, services, "tab-cloud");
      return {};
    case MenubarAction::record:
      return record(event, services);
    case MenubarAction::keep_recording:
      return run(services.keep_recording_after_call, "keep-recording");
    case MenubarAction::paste_last_dictation:
      // Closing the popover hands the focus back to the window the user was in.
      return run(services.paste_last_dictation, "paste-last-dictation");
    case MenubarAction::new_note:
      return run(services.new_note, "new-note");
    case MenubarAction::quit:
      return run(services.quit, "quit");
  }
  return {};
}

}  // namespace orvane::desktop_windows::commands
