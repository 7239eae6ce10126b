// What the desktop application asks of its window shell: windows by label, events to
// the pages, work for the main thread, and the end of the event loop. The GTK shell
// implements it; tests use `desktop_test_support::FakeShell`. Any thread may call: the
// shell posts window work to the main thread and waits for it where an answer is needed.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop_state/desktop_error.hpp"

namespace orvane::desktop_state::main {
struct AppMenu;
}

namespace orvane::desktop_state {

// The exit code that asks the shell to relaunch the program once the loop has ended.
inline constexpr int restart_exit_code = 2147483647;

// A window as it is built. Sizes are logical pixels.
struct WindowSpec {
  std::string label;
  // The page's key in the served tree ("pellum.html").
  std::string page{};
  std::string title{};
  int width = 800;
  int height = 600;
  std::optional<int> min_width{};
  std::optional<int> min_height{};
  std::optional<int> x{};
  std::optional<int> y{};
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focused = true;
  // Floating windows take no focus from the window the user works in.
  bool accept_focus = true;
  bool always_on_top = false;
  // Shown on every workspace, as a floating call window must be.
  bool sticky = false;
  bool skip_taskbar = false;
  bool transparent = false;
  // Kept as asked; Linux has no way to hide a window from screen sharing.
  bool hidden_from_screen_share = false;
};

// A floating card beside the user's work: no frame, a fixed size, see-through corners,
// above other windows on every workspace, out of the taskbar, never taking the focus.
inline void make_floating_card(WindowSpec& spec) {
  spec.resizable = false;
  spec.decorations = false;
  spec.transparent = true;
  spec.focused = false;
  spec.accept_focus = false;
  spec.always_on_top = true;
  spec.sticky = true;
  spec.skip_taskbar = true;
}

// A monitor's place in physical pixels and its scale factor.
struct MonitorArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  double scale = 1.0;
};

// The Coach HUD: 572 x 279, centred near the bottom of `monitor` (the main window's,
// else the primary), at (434, 509) when none is known. It never takes the focus, floats
// above other windows, and is kept from screen sharing where the platform can.
inline WindowSpec copilot_hud_window(std::optional<MonitorArea> monitor) {
  WindowSpec spec;
  spec.label = "copilot-hud";
  spec.page = "copilot-hud.html";
  spec.title = "Coach";
  spec.width = 572;
  spec.height = 279;
  spec.x = 434;
  spec.y = 509;
  if (monitor && monitor->scale > 0) {
    const double s = monitor->scale;
    spec.x = static_cast<int>(monitor->x / s + (monitor->width / s - 572) / 2);
    spec.y = static_cast<int>(monitor->y / s + monitor->height / s - 279 - 112);
  }
  spec.decorations = false;
  spec.transparent = true;
  spec.resizable = false;
  spec.always_on_top = true;
  spec.focused = false;
  spec.accept_focus = false;
  spec.hidden_from_screen_share = true;
  return spec;
}

// A window's top-left corner, frame included, in physical pixels.
struct PhysicalPosition {
  int x = 0;
  int y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

// A window's size in physical pixels.
struct PhysicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// One monitor and the part of it panels and docks leave free, both in physical pixels
// with the monitor's scale.
struct DisplayArea {
  MonitorArea frame;
  MonitorArea work;
  bool primary = false;
};

// The largest window side a shell accepts, in logical pixels.
inline constexpr int largest_window_side = 16384;

// Why a window operation did nothing, in words for the log.
using ShellResult = std::expected<void, DesktopError>;

// A tray menu entry as the shell shows it; an entry with a submenu opens it.
struct TrayMenuEntry {
  std::string id;
  std::string text;
  bool enabled = true;
  std::vector<TrayMenuEntry> submenu;
  bool operator==(const TrayMenuEntry&) const = default;
};

// Straight (not premultiplied) RGBA, 4 bytes a pixel, rows top to bottom.
struct TrayImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
  bool operator==(const TrayImage&) const = default;
};

struct TraySpec {
  std::string id;
  TrayImage icon;
  // A template image is a silhouette the shell colours to suit the panel.
  bool template_image = true;
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  // The entry a middle click on the icon picks, where the tray host offers that.
  std::string secondary_entry;
  // Called on the main thread with the id of the entry picked.
  std::function<void(std::string_view id)> on_menu_event;
};

// A file type the file chooser offers: its name and its extensions without the dot,
// matched as written ("csv" and "CSV" are two).
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// One entry the user picked: a local file's path, or only the address of a location
// that is no local file (a network share the desktop did not mount).
struct PickedFile {
  std::optional<std::filesystem::path> path;
  std::string address;
  bool operator==(const PickedFile&) const = default;
};

inline ShellResult tray_unavailable() { return desktop_error("the tray is not available in this shell"); }

class Shell {
 public:
  virtual ~Shell() = default;

  virtual ShellResult create_window(const WindowSpec& spec) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  // Brings the application to the front (the platform's "activate").
  virtual void show_application() = 0;
  virtual ShellResult show_window(std::string_view label) = 0;
  // Maps the window without giving it the keyboard, under the window that has it: the
  // program the user works in keeps the focus and its place in front.
  virtual ShellResult show_window_inactive(std::string_view label) = 0;
  virtual ShellResult hide_window(std::string_view label) = 0;
  virtual ShellResult focus_window(std::string_view label) = 0;
  virtual ShellResult unminimize_window(std::string_view label) = 0;
  virtual ShellResult center_window(std::string_view label) = 0;
  // Destroys the window; its page gets no further events.
  virtual ShellResult close_window(std::string_view label) = 0;
  virtual std::expected<bool, DesktopError> is_minimized(std::string_view label) const = 0;
  // Whether any part of the window lies on a connected monitor.
  virtual std::expected<bool, DesktopError> is_on_a_monitor(std::string_view label) const = 0;
  // The monitor holding most of the window, else the primary one; none when neither is
  // known (or there is no such window and no primary monitor).
  virtual std::optional<MonitorArea> monitor_of(std::string_view /*label*/) const { return std::nullopt; }
  // The desktop's appearance, "dark" or "light"; none when the shell cannot tell.
  virtual std::optional<std::string> theme() const { return std::nullopt; }
  // Whether windows can be kept out of screen sharing. Linux has no way to: the
  // setting is kept and shown, and changes nothing.
  virtual bool can_hide_from_screen_share() const { return false; }

  // Sends `event` with its JSON payload to every page, or only to the window `target`.
  // Fails for an event no window may receive or a payload that is not JSON.
  virtual ShellResult emit(std::string_view event, std::string_view payload_json,
                           std::optional<std::string_view> target = std::nullopt) = 0;

  // Runs `job` on the main thread, after what is already queued there.
  virtual void post_to_main(std::function<void()> job) = 0;
  // Runs `job` on the main thread once `delay` has passed, unless the shell is gone by
  // then: a job may hold the shell. Fails where the shell keeps no timer.
  virtual ShellResult post_to_main_after(std::chrono::milliseconds /*delay*/, std::function<void()> /*job*/) {
    return desktop_error("timers are not available in this shell");
  }

  // Ends the event loop; the program then exits with `code` (relaunching itself first
  // for `restart_exit_code`). The first request wins.
  virtual void request_exit(int code) = 0;

  // ---- The tray (indicator, its menu, title and icon) ----

  // Builds the tray `spec.id`. Where the desktop shows no tray icons the tray is still
  // built (it appears if a host starts later) and that is said once in the log.
  virtual ShellResult create_tray(const TraySpec& /*spec*/) { return tray_unavailable(); }
  virtual bool has_tray(std::string_view /*id*/) const { return false; }
  virtual ShellResult set_tray_icon(std::string_view /*id*/, const TrayImage& /*icon*/, bool /*template_image*/) {
    return tray_unavailable();
  }
  // An empty title clears it. One line: the caller joins lines with " · ".
  virtual ShellResult set_tray_title(std::string_view /*id*/, std::string_view /*title*/) { return tray_unavailable(); }
  // Linux trays show no tooltip: the default answers so.
  virtual ShellResult set_tray_tooltip(std::string_view /*id*/, std::string_view /*text*/) {
    return desktop_error("tray tooltips are not available on this platform");
  }
  // Replaces the whole menu.
  virtual ShellResult set_tray_menu(std::string_view /*id*/, const std::vector<TrayMenuEntry>& /*menu*/) {
    return tray_unavailable();
  }
  // Sets one entry's text and enabling, wherever it sits in the menu.
  virtual ShellResult set_tray_entry(std::string_view /*id*/, std::string_view /*entry*/, std::string_view /*text*/,
                                     bool /*enabled*/) {
    return tray_unavailable();
  }

  // ---- The application menu bar ----

  // Puts `menu` on the main window, now or when the window is built. An item's click or
  // accelerator calls `on_item` with its id, and `on_open` runs before a submenu opens,
  // both on the main thread. A key reaches the page first; the menu takes the keys the
  // page leaves, as a menu bar's shortcuts do.
  virtual ShellResult set_app_menu(const main::AppMenu& menu, std::function<void(std::string_view id)> on_item,
                                   std::function<void()> on_open) = 0;
  // Gives the item `id` a new text and enabling.
  virtual ShellResult set_app_menu_entry(std::string_view id, std::string_view label, bool enabled) = 0;
  // The labels of the windows that exist, sorted.
  virtual std::vector<std::string> window_labels() const = 0;
  // Hands an http(s), mail or telephone link to the desktop's handler; any other
  // target is refused ("Not allowed to open {}").
  virtual ShellResult open_link(std::string_view target) = 0;
  // Opens a folder in the desktop's file manager; anything else is refused.
  virtual ShellResult open_folder(const std::filesystem::path& folder) = 0;

  // ---- Window geometry, work area and zoom ----

  // Moves the window's top-left corner to (x, y), physical pixels.
  virtual ShellResult set_window_position(std::string_view label, int x, int y) = 0;
  // The monitor holding the physical point (x, y); none when no monitor does.
  virtual std::optional<MonitorArea> monitor_at(int x, int y) const = 0;
  // The primary monitor, else the first; none without monitors.
  virtual std::optional<MonitorArea> primary_monitor() const = 0;
  // The part of the primary monitor that panels and docks leave free; none when the
  // desktop does not say.
  virtual std::optional<MonitorArea> work_area() const = 0;
  // The window's content size in logical pixels; a side below 1 or above
  // `largest_window_side` is refused.
  virtual ShellResult set_inner_size(std::string_view label, int width, int height) = 0;
  // The window's frame corner in physical pixels.
  virtual std::expected<PhysicalPosition, DesktopError> outer_position(std::string_view label) const = 0;
  // Moves the window's frame corner to (x, y) in logical pixels.
  virtual ShellResult set_position(std::string_view label, int x, int y) = 0;
  // The usable area (without panels and docks) of the monitor holding most of the
  // window, else of the primary one, in physical pixels with its scale; none when
  // neither is known.
  virtual std::optional<MonitorArea> work_area_of(std::string_view label) const = 0;
  // Whether the window is shown, and whether it fills its monitor as a full-screen
  // window; an error for a label without a window.
  virtual std::expected<bool, DesktopError> is_visible(std::string_view /*label*/) const {
    return desktop_error("window visibility is not available in this shell");
  }
  virtual std::expected<bool, DesktopError> is_fullscreen(std::string_view /*label*/) const {
    return desktop_error("the full-screen state is not available in this shell");
  }
  // Whether the window has the keyboard focus (is the active window); an error for a
  // label without a window.
  virtual std::expected<bool, DesktopError> is_focused(std::string_view /*label*/) const {
    return desktop_error("the window focus is not available in this shell");
  }
  // The window's size as `set_inner_size` sets it (the window manager's frame left
  // out), in physical pixels.
  virtual std::expected<PhysicalSize, DesktopError> inner_size(std::string_view /*label*/) const {
    return desktop_error("window sizes are not available in this shell");
  }

  // Every monitor with its work area, in the desktop's order; empty when the shell
  // cannot tell.
  virtual std::vector<DisplayArea> displays() const { return {}; }
  // The mouse pointer in physical pixels; none when it cannot be read.
  virtual std::optional<PhysicalPosition> pointer_position() const { return std::nullopt; }
  // The window's size with the window manager's frame, in physical pixels.
  virtual std::expected<PhysicalSize, DesktopError> outer_size(std::string_view /*label*/) const {
    return desktop_error("window frames are not available in this shell");
  }
  // Keeps the window above other windows, or lets it go back among them.
  virtual ShellResult set_keep_above(std::string_view /*label*/, bool /*above*/) {
    return desktop_error("keeping windows above others is not available in this shell");
  }

  // ---- Message windows ----

  // Shows a small window with `title` and the message `body` and a button that closes
  // it, without waiting for the user: the last way a notice reaches the user when the
  // desktop has no notification service. One is shown at a time: a new one takes the
  // place of the one shown.
  virtual ShellResult show_message(std::string_view /*title*/, std::string_view /*body*/) {
    return desktop_error("message windows are not available in this shell");
  }
  // Closes the shown message window if it is titled `title` (a notice whose moment has
  // passed), after any message posted before this call.
  virtual ShellResult close_message(std::string_view /*title*/) {
    return desktop_error("message windows are not available in this shell");
  }
  // Asks a warning question with OK and Cancel, started natively without waiting (no
  // nested loop): `answered` runs once on the main thread, true for OK. Any thread may
  // ask. An error means nothing was shown and `answered` never runs.
  virtual ShellResult ask_ok_cancel(std::string_view /*title*/, std::string_view /*message*/,
                                    std::function<void(bool ok)> /*answered*/) {
    return desktop_error("message windows are not available in this shell");
  }

  // Asks for files to open, several at once, started natively without waiting (no
  // nested loop): `answered` runs once on the main thread with what was picked, nothing
  // when the user cancelled. Any thread may ask. An error means nothing was shown and
  // `answered` never runs.
  virtual ShellResult choose_files(std::string_view /*title*/, const std::vector<FileFilter>& /*filters*/,
                                   std::function<void(std::vector<PickedFile>)> /*answered*/) {
    return desktop_error("file choosers are not available in this shell");
  }

  // ---- Global shortcuts ----

  // Grabs the key `keysym` (its X keysym name) with `modifiers` (X11's mask bits) on the
  // whole display, in every Num Lock, Caps Lock and Scroll Lock variant, so its presses
  // and releases reach the hotkey handler as `id` whatever window has the focus. A key
  // another program holds is refused and nothing of it stays grabbed.
  virtual ShellResult register_hotkey(std::uint32_t /*id*/, std::uint32_t /*modifiers*/, std::string_view /*keysym*/) {
    return desktop_error("global shortcuts are not available in this shell");
  }
  virtual ShellResult unregister_hotkey(std::uint32_t /*id*/) {
    return desktop_error("global shortcuts are not available in this shell");
  }
  // Gets every grabbed key's press (true) and release (false), one after another, on a
  // thread of the shell's own: never the main thread, so a handler may wait for it.
  virtual void set_hotkey_handler(std::function<void(std::uint32_t id, bool pressed)> /*handler*/) {}

  // ---- Page editing and the focused element ----

  // What has the keyboard focus in the application's active window: a native entry or
  // the page's `document.activeElement`. None when nothing of ours has it.
  enum class FocusRole { other, text_field, search_field, text_area, combo_box };
  // A field's words and its selection, in UTF-16 units as a page counts them.
  struct FocusedText {
    std::string value;
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const FocusedText&) const = default;
  };
  struct FocusedElement {
    FocusRole role = FocusRole::other;
    bool value_settable = false;
    // None for a field that hides its words (a password), a rich-text one, or one
    // holding more than a dictation reads around its caret.
    std::optional<FocusedText> text{};
  };
  virtual std::expected<std::optional<FocusedElement>, DesktopError> focused_element() const {
    return desktop_error("Reading the focused element is not available on this platform.");
  }
};

}  // namespace orvane::desktop_state
