#include "orvane/platform/x11_session.hpp"

#include <cstdlib>

namespace orvane::platform::x11 {

bool x11_session() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return display != nullptr && *display != '\0' && (wayland == nullptr || *wayland == '\0');
}

}  // namespace orvane::platform::x11
