// Whether this process runs in an X11 session, as every X11-only facility decides it.
#pragma once

namespace orvane::platform::x11 {

// DISPLAY set and WAYLAND_DISPLAY not.
bool x11_session();

}  // namespace orvane::platform::x11
