// What this desktop is, for the coaching overlay's decision to ask before it shows and
// the tray's when no StatusNotifier host runs: the session's name (XDG_CURRENT_DESKTOP)
// and, in an X11 session, the running window manager's name (EWMH's
// _NET_SUPPORTING_WM_CHECK window and its _NET_WM_NAME) and whether an older system tray
// (an XEmbed tray manager, the owner of _NET_SYSTEM_TRAY_S<screen>) runs, read through xcb. No Linux desktop promises how an overlay window is focused, stacked or
// kept out of screen sharing, so no description here claims it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::platform::desktop_context {

struct DesktopDescription {
  std::optional<std::string> desktop;         // XDG_CURRENT_DESKTOP, as set
  std::optional<std::string> window_manager;  // none without an EWMH window manager
  // 2: an X11 session, where the window manager decides focus and stacking;
  // 3: a desktop that cannot be identified (Wayland, no display, a display out of reach).
  std::uint8_t kind = 3;
  bool system_tray = false;
  bool operator==(const DesktopDescription&) const = default;
};

// Synchronous, never fails; opens its own short connection to DISPLAY.
DesktopDescription describe_desktop();

}  // namespace orvane::platform::desktop_context
