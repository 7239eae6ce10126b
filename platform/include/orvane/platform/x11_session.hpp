// Which display session this process runs in, as every display-dependent facility
// decides it.
#pragma once

namespace orvane::platform::x11 {

enum class DisplaySession {
  x11,      // DISPLAY set and WAYLAND_DISPLAY not
  wayland,  // WAYLAND_DISPLAY set
  none,     // neither
};

DisplaySession display_session();

// display_session() == DisplaySession::x11.
bool x11_session();

}  // namespace orvane::platform::x11
