// One frontmost-window probe call on a private Xvfb, beside the bare round trip it
// cannot avoid: the same server, one active window with a process id, a class and a
// title, set by a client of the bench's own (no window manager). No goal: the desktop
// collector samples a few times a second at most.
//
// Usage: probe_bench [--calls N]   (default 2000; the median of five rounds counts)
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "orvane/platform/window_probe.hpp"
#include "orvane/test_support/xvfb.hpp"

using Clock = std::chrono::steady_clock;
namespace desktop_context = orvane::platform::desktop_context;

namespace {

xcb_atom_t intern(xcb_connection_t* conn, const std::string& name) {
  auto* reply = xcb_intern_atom_reply(
      conn, xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

// A window that looks like an editor's, made active on the root.
void make_active_window(xcb_connection_t* conn) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  const xcb_window_t w = xcb_generate_id(conn);
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  const std::uint32_t pid = 1;
  const std::string wm_class("gnome-text-editor\0Gnome-text-editor\0", 36);
  const std::string title = "notes.txt — Text Editor";
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, intern(conn, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(wm_class.size()), wm_class.data());
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, w, intern(conn, "_NET_WM_NAME"), intern(conn, "UTF8_STRING"), 8,
                      static_cast<std::uint32_t>(title.size()), title.data());
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, screen->root, intern(conn, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW,
                      32, 1, &w);
  std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
}

template <class F>
double median_us_per_call(int calls, F&& call) {
  std::array<double, 5> rounds{};
  for (double& r : rounds) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) call();
    r = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
  }
  std::ranges::sort(rounds);
  return rounds[2];
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 2000;
  if (argc == 3 && std::string(argv[1]) == "--calls") calls = std::max(1, std::atoi(argv[2]));
  orvane::test_support::Xvfb xvfb;
  xcb_connection_t* conn = xcb_connect(xvfb.display().c_str(), nullptr);
  if (xcb_connection_has_error(conn) != 0) {
    std::fprintf(stderr, "probe_bench: cannot reach the X server on %s\n", xvfb.display().c_str());
    return 1;
  }
  make_active_window(conn);

  auto& probe = desktop_context::system_window_probe();
  const auto first = probe.focused_window_title();
  if (!first || !first->window_title) {
    std::fprintf(stderr, "probe_bench: the probe did not see the active window\n");
    return 1;
  }
  const double round_trip = median_us_per_call(
      calls, [&] { std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr)); });
  const double title = median_us_per_call(calls, [&] { (void)probe.focused_window_title(); });
  const double app = median_us_per_call(calls, [&] { (void)probe.frontmost_app(); });
  xcb_disconnect(conn);

  fmt::print("one X round trip (GetInputFocus): {:.1f} us\n", round_trip);
  fmt::print("frontmost_app: {:.1f} us ({:.1f} round trips)\n", app, app / round_trip);
  fmt::print("probe_bench: focused_window_title {:.1f} us per call, {:.1f} round trips (goal: none)\n", title,
             title / round_trip);
  return 0;
}
