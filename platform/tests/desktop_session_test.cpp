// The desktop's description on a private Xvfb: the test client plays the window
// manager, setting the root's _NET_SUPPORTING_WM_CHECK and its check window's name.
#include "orvane/platform/desktop_session.hpp"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "orvane/test_support/env.hpp"
#include "orvane/test_support/window_manager.hpp"
#include "orvane/test_support/xcb_client.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::platform::desktop_context {
namespace desktop_session_test {

class WindowManager : public test_support::XcbClient {
 public:
  explicit WindowManager(const std::string& display) : XcbClient(display) {}

  xcb_window_t root() const { return screen_->root; }
  xcb_window_t window() {
    const xcb_window_t w = xcb_generate_id(conn_);
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, screen_->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screen_->root_visual, 0, nullptr);
    return w;
  }
  void point(xcb_window_t from, xcb_window_t to) {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, from, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 32,
                        1, &to);
  }
  void name(xcb_window_t w, const std::string& text) {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        static_cast<std::uint32_t>(text.size()), text.data());
  }
};

TEST(DesktopSession, OutsideAnX11SessionTheDesktopIsUnidentified) {
  test_support::ScopedEnv desktop("XDG_CURRENT_DESKTOP", "GNOME");
  {
    test_support::ScopedEnv display("DISPLAY", std::nullopt);
    EXPECT_EQ(describe_desktop(), (DesktopDescription{"GNOME", std::nullopt, 3}));
  }
  {
    test_support::ScopedEnv display("DISPLAY", ":0");
    test_support::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_EQ(describe_desktop().kind, 3);
  }
  {
    // A display nobody serves.
    test_support::ScopedEnv display("DISPLAY", ":4093");
    test_support::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_EQ(describe_desktop().kind, 3);
  }
}

TEST(DesktopSession, X11NamesTheWindowManagerOnlyThroughASelfPointingCheckWindow) {
  test_support::ScopedEnv desktop("XDG_CURRENT_DESKTOP", "  ");
  test_support::Xvfb x;
  WindowManager wm(x.display());
  EXPECT_EQ(describe_desktop(), (DesktopDescription{std::nullopt, std::nullopt, 2}));

  const xcb_window_t check = wm.window();
  wm.name(check, "Openbox");
  wm.point(wm.root(), check);
  wm.sync();
  // Stale: the window does not point back at itself.
  EXPECT_EQ(describe_desktop().window_manager, std::nullopt);

  wm.point(check, check);
  wm.sync();
  test_support::ScopedEnv xfce("XDG_CURRENT_DESKTOP", "XFCE");
  EXPECT_EQ(describe_desktop(), (DesktopDescription{"XFCE", "Openbox", 2}));

  // A name the user could be misled by is no name.
  wm.name(check, "Open\nbox");
  wm.sync();
  EXPECT_EQ(describe_desktop().window_manager, std::nullopt);
  wm.name(check, std::string(2000, 'w'));
  wm.sync();
  EXPECT_EQ(describe_desktop().window_manager, std::nullopt);
}

// An older system tray is one that owns the screen's tray selection: openbox alone is
// none, and a tray manager that goes takes it with it.
TEST(DesktopSession, X11FindsAnOlderSystemTrayByItsSelection) {
  test_support::Xvfb x;
  test_support::WindowManager openbox(x.display());
  EXPECT_FALSE(describe_desktop().system_tray);
  {
    WindowManager tray(x.display());
    xcb_set_selection_owner(tray.connection(), tray.window(), tray.atom("_NET_SYSTEM_TRAY_S0"), XCB_CURRENT_TIME);
    tray.sync();
    EXPECT_TRUE(describe_desktop().system_tray);
  }
  EXPECT_FALSE(describe_desktop().system_tray);
}

// The window manager the focus tests run under names itself once the fixture returns.
TEST(DesktopSession, X11NamesARunningOpenbox) {
  test_support::ScopedEnv desktop("XDG_CURRENT_DESKTOP", std::nullopt);
  test_support::Xvfb x;
  test_support::WindowManager openbox(x.display());
  EXPECT_EQ(describe_desktop().window_manager, "Openbox");
  EXPECT_EQ(openbox.active_window(), std::nullopt);
}

}  // namespace desktop_session_test
}  // namespace orvane::platform::desktop_context
