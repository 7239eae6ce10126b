// Test support: a test's own X11 client on the test's display (another application, a
// window manager, a clipboard owner), with the screen and atoms by name; tests derive
// from it and add what they play.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace orvane::test_support {

class XcbClient {
 public:
  // `display`: nullptr for DISPLAY.
  explicit XcbClient(const char* display = nullptr) {
    int screen = 0;
    conn_ = xcb_connect(display, &screen);
    if (xcb_connection_has_error(conn_) != 0) {
      xcb_disconnect(conn_);
      throw std::runtime_error(std::string("cannot reach ") + (display != nullptr ? display : "the display"));
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screen; ++i) xcb_screen_next(&it);
    screen_ = it.data;
  }
  explicit XcbClient(const std::string& display) : XcbClient(display.c_str()) {}
  ~XcbClient() { xcb_disconnect(conn_); }
  XcbClient(const XcbClient&) = delete;
  XcbClient& operator=(const XcbClient&) = delete;

  xcb_connection_t* connection() const { return conn_; }
  const xcb_screen_t* screen() const { return screen_; }

  xcb_atom_t atom(const std::string& name) {
    auto* reply = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    if (reply == nullptr) throw std::runtime_error("cannot intern " + name);
    const xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
  }

  // One round trip, so the server has applied everything sent before.
  void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

 protected:
  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

}  // namespace orvane::test_support
