// The windows on screen on a private Xvfb: a test client makes windows (one inside a
// frame, as a reparenting manager keeps them), maps them, and sets the root's
// _NET_CLIENT_LIST_STACKING itself, as a window manager would.
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/platform/window_probe.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/xcb_client.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::platform::desktop_context {
namespace screen_windows_test {

class Manager : public test_support::XcbClient {
 public:
  explicit Manager(const std::string& display) : XcbClient(display) {}

  xcb_window_t window(xcb_window_t parent, std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h,
                      const std::string& wm_class, bool mapped = true) {
    const xcb_window_t id = xcb_generate_id(conn_);
    const xcb_window_t under = parent == XCB_WINDOW_NONE ? screen_->root : parent;
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, id, under, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, 0, nullptr);
    if (!wm_class.empty())
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                          static_cast<std::uint32_t>(wm_class.size()), wm_class.data());
    if (mapped) xcb_map_window(conn_, id);
    return id;
  }
  void set_atoms(xcb_window_t w, const std::string& property, const std::vector<std::string>& names) {
    std::vector<xcb_atom_t> values;
    for (const auto& name : names) values.push_back(atom(name));
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, atom(property), XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(values.size()), values.data());
  }
  // Bottom to top, as managers list them.
  void stack(const std::vector<xcb_window_t>& windows) {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, screen_->root, atom("_NET_CLIENT_LIST_STACKING"),
                        XCB_ATOM_WINDOW, 32, static_cast<std::uint32_t>(windows.size()), windows.data());
  }
};

std::string wm_class(const std::string& instance, const std::string& cls) { return instance + '\0' + cls + '\0'; }

TEST(ScreenWindows, NoneWithoutTheManagersList) {
  test_support::Xvfb x;
  Manager manager(x.display());
  manager.window(XCB_WINDOW_NONE, 0, 0, 800, 600, wm_class("zoom", "zoom"));
  manager.sync();
  EXPECT_EQ(system_window_probe().screen_windows(), std::nullopt);
  manager.stack({});
  manager.sync();
  EXPECT_EQ(system_window_probe().screen_windows(), std::vector<ScreenWindow>{});
}

TEST(ScreenWindows, ListsWhatIsOnScreenFrontToBack) {
  test_support::Xvfb x;
  Manager m(x.display());
  const xcb_window_t none = XCB_WINDOW_NONE;
  const xcb_window_t frame = m.window(none, 100, 50, 820, 640, "");
  const xcb_window_t framed = m.window(frame, 10, 30, 800, 600, wm_class("zoom", "zoom"));
  const xcb_window_t dialog = m.window(none, 300, 200, 400, 300, wm_class("zoom", "zoom"));
  m.set_atoms(dialog, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_NORMAL"});
  const xcb_window_t dock = m.window(none, 0, 0, 1920, 32, wm_class("panel", "Panel"));
  m.set_atoms(dock, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
  const xcb_window_t above = m.window(none, 1500, 40, 300, 200, wm_class("Navigator", "firefox"));
  m.set_atoms(above, "_NET_WM_STATE", {"_NET_WM_STATE_ABOVE"});
  const xcb_window_t minimized = m.window(none, 0, 0, 900, 700, wm_class("slack", "Slack"));
  m.set_atoms(minimized, "_NET_WM_STATE", {"_NET_WM_STATE_HIDDEN"});
  const xcb_window_t unmapped = m.window(none, 0, 0, 900, 700, wm_class("discord", "discord"), false);
  const xcb_window_t unclassed = m.window(none, 0, 0, 900, 700, "");
  const xcb_window_t closed = m.window(none, 0, 0, 900, 700, wm_class("teams", "teams"));
  xcb_destroy_window(m.connection(), closed);
  m.stack({framed, minimized, unmapped, dialog, unclassed, closed, dock, above});
  m.sync();
  const std::vector<ScreenWindow> front_to_back = {
      {"firefox", 1, 1500, 40, 300, 200},
      {"Panel", 1, 0, 0, 1920, 32},
      {"zoom", 0, 300, 200, 400, 300},
      // The client's place on the root, inside its frame; the frame itself is no client.
      {"zoom", 0, 110, 80, 800, 600},
  };
  EXPECT_EQ(system_window_probe().screen_windows(), front_to_back);

  test_support::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
  EXPECT_EQ(system_window_probe().screen_windows(), std::nullopt);
}

}  // namespace screen_windows_test
}  // namespace orvane::platform::desktop_context
