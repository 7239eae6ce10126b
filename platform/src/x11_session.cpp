#include "orvane/platform/x11_session.hpp"

#include <cstdlib>

namespace orvane::platform::x11 {

namespace {

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

DisplaySession display_session() {
  if (set("WAYLAND_DISPLAY")) return DisplaySession::wayland;
  return set("DISPLAY") ? DisplaySession::x11 : DisplaySession::none;
}

bool x11_session() { return display_session() == DisplaySession::x11; }

}  // namespace orvane::platform::x11
