// The menubar popover: a small web window with the everyday actions (open, settings,
// record, keep recording, paste the last dictation, new note, quit), placed by the tray
// icon, closed when it loses the focus, and its action command. Linux trays report no
// icon rectangle: the tray's entry opens it as if the icon sat at the top right corner
// of the work area.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/json/record.hpp"
#include "orvane/calendar/event.hpp"
#include "orvane/base/error.hpp"
#include "orvane/desktop_state/shell.hpp"
#include "orvane/desktop_windows/window_error.hpp"

namespace orvane::desktop_windows::commands {

// Logical pixels; multiplied by the monitor's scale before use.
inline constexpr int popover_width = 340;
inline constexpr int popover_height = 600;
inline constexpr int popover_margin = 8;
inline constexpr int popover_gap = 6;
// An open request this soon after the popover closed on a blur is the click that took
// the focus away: it must not open the popover again.
inline constexpr std::int64_t reopen_guard_ms = 400;

// The clicked icon's place and size, in physical pixels or (`logical`) logical ones.
struct IconRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool logical = false;
};

struct Position {
  int x = 0;
  int y = 0;
  bool operator==(const Position&) const = default;
};

desktop_state::WindowSpec menubar_window_spec(bool hide_from_screen_share);

// The screen used when no monitor is known: 1440 x 900 at the origin, scale 1.
desktop_state::MonitorArea fallback_screen();

// Centred under the icon, 8 px from the monitor's sides, above the icon when it would
// run past the bottom; physical pixels.
Position popover_position(const IconRect& icon, const desktop_state::MonitorArea& monitor);

// The icon Linux does not report: an empty rectangle at the work area's top right.
IconRect work_area_icon(const desktop_state::MonitorArea& work_area);

// When the popover last closed on a blur, in wall-clock milliseconds since the epoch;
// it only grows.
class PopoverBlur {
 public:
  void record(std::int64_t now_ms);
  // Whether an open request at `now_ms` is the blur's own click (within 399 ms).
  bool guards(std::int64_t now_ms) const;

 private:
  std::atomic<std::int64_t> last_ms_{0};
};
PopoverBlur& process_popover_blur();

// Wall-clock milliseconds since the epoch, 0 before it.
std::int64_t wall_clock_ms();

struct MenubarServices {
  // `privacy.hide_from_screen_share` of the settings as loaded now.
  std::function<bool()> hide_from_screen_share;
  PopoverBlur* blur = &process_popover_blur();
  std::function<std::int64_t()> now_ms = wall_clock_ms;
};

// A second request closes an open popover; one within the blur guard does nothing;
// otherwise the popover is built hidden, placed by `icon`, shown and focused.
void open_menubar_window(desktop_state::Shell& shell, const IconRect& icon, const MenubarServices& services);
// The same, placed at the top right of the primary monitor's work area, kept within it.
void open_menubar_at_work_area(desktop_state::Shell& shell, const MenubarServices& services);
// The popover lost the focus: the time is kept and the popover closed.
void hide_menubar_on_blur(desktop_state::Shell& shell, const MenubarServices& services);

enum class MenubarAction {
  close,
  open,
  settings,
  settings_calendars,
  settings_cloud,
  record,
  keep_recording,
  paste_last_dictation,
  new_note,
  quit
};
// The action a page names; "unknown variant `x`, expected one of `close`, …" otherwise.
std::expected<MenubarAction, WindowError> parse_menubar_action(std::string_view name);
// "close", "open", …: the name a page sends for `action`.
std::string_view menubar_action_name(MenubarAction action);

struct MenubarActionServices {
  // Brings up the main window.
  std::function<void()> show_main_window;
  // Whether a recording runs or is starting.
  std::function<bool()> recording_busy;
  // Hands the call detector's current application to the call prompt as its pending
  // one, and takes it back.
  std::function<void()> set_pending_call_app;
  std::function<void()> clear_pending_call_app;
  // Starts a call recording for the offered meeting (its title, the event, intent
  // "call"); why not, when it cannot.
  std::function<std::expected<void, UserError>(const std::optional<calendar::CalendarEvent>& event)>
      start_call_recording;
  std::function<void(std::string_view title, std::string_view body)> notify;
  // Keeps recording after a call ended: the call-end flags, the notice, the retry.
  std::function<void()> keep_recording_after_call;
  // Pastes the last dictation into the application that had the focus before.
  std::function<void()> paste_last_dictation;
  // Opens the notebook window with a new note.
  std::function<void()> new_note;
  // The graceful quit with code 0.
  std::function<void()> quit;
};

// Closes the popover, then does what `action` asks: why not when its service is unset
// or the recording did not start.
std::expected<void, desktop_state::DesktopError> cmd_menubar_action(desktop_state::Shell& shell, MenubarAction action,
                                                                    const std::optional<calendar::CalendarEvent>& event,
                                                                    const MenubarActionServices& services);

}  // namespace orvane::desktop_windows::commands

// The action as a command argument: its wire name, or an object whose one key is the
// name and whose value is null.
template <>
struct orvane::json::EnumForms<orvane::desktop_windows::commands::MenubarAction> {
  static constexpr std::array<std::string_view, 10> forms = {
      "close",          "open",   "settings",       "settings-calendars", "settings-cloud",
      "record",         "keep-recording", "paste-last-dictation", "new-note", "quit"};
};
