// The shell's global shortcuts under a private X server: a grabbed chord pressed through
// XTest reaches the handler once as a press and once as a release (also with Num Lock
// on), a chord another client holds is refused with nothing of it left grabbed, and a
// released grab hears nothing more.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <xcb/xtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "orvane/desktop_dispatch/dispatcher.hpp"
#include "orvane/desktop_shell/shell.hpp"
#include "orvane/test_support/xcb_client.hpp"
#include "shell_display.hpp"
#include "window_shell.hpp"
// Last: its X11 headers define words (None, Status) the others use.
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace orvane::desktop_shell {
namespace {

namespace dd = desktop_dispatch;
using namespace std::chrono_literals;
using test::pump_until;

constexpr std::uint32_t control_mask = 4;
constexpr std::uint32_t alt_mask = 8;
constexpr std::uint32_t shift_mask = 1;

struct KeyShell {
  dd::Rows rows;
  dd::Managed managed;
  dd::TaskRuntime runtime{main_poster(), {.workers = 1}};
  dd::Grants grants = *dd::Grants::parse(R"({"main": {"pages": ["index.html"], "commands": [], "events": []}})");
  dd::Dispatcher dispatcher{rows, grants, managed, runtime};
  ShellOptions options;
  std::unique_ptr<WindowShell> shell;
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, bool>> heard;

  KeyShell() {
    options.pages = [](std::string_view) -> std::optional<ServedPage> { return std::nullopt; };
    options.dispatcher = &dispatcher;
    options.grants = &grants;
    shell = std::make_unique<WindowShell>(options, std::make_shared<WebviewTables>());
    shell->set_hotkey_handler([this](std::uint32_t id, bool pressed) {
      const std::lock_guard lock(mutex);
      heard.emplace_back(id, pressed);
    });
  }
  std::vector<std::pair<std::uint32_t, bool>> events() {
    const std::lock_guard lock(mutex);
    return heard;
  }
  bool wait_for(std::size_t count, std::chrono::seconds limit = 10s) {
    return pump_until([&] { return events().size() >= count; }, limit);
  }
};

// Another client on the display that types through XTest and can hold a grab.
struct Typist : test_support::XcbClient {
  xcb_keycode_t code(unsigned keysym) {
    return static_cast<xcb_keycode_t>(XKeysymToKeycode(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), keysym));
  }
  void key(unsigned keysym, bool press) {
    xcb_test_fake_input(conn_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code(keysym), XCB_CURRENT_TIME, XCB_NONE, 0,
                        0, 0);
    sync();
  }
  // Presses the modifiers, taps the key, lets go in the order people do.
  void chord(std::vector<unsigned> modifiers, unsigned keysym) {
    for (const auto m : modifiers) key(m, true);
    key(keysym, true);
    key(keysym, false);
    for (const auto m : modifiers) key(m, false);
  }
  bool grab(unsigned keysym, std::uint16_t modifiers) {
    const auto cookie = xcb_grab_key_checked(conn_, 1, screen_->root, modifiers, code(keysym), XCB_GRAB_MODE_ASYNC,
                                             XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* error = xcb_request_check(conn_, cookie);
    std::free(error);
    return error == nullptr;
  }
};

TEST(GlobalKeys, AGrabbedChordIsOnePressAndOneReleaseAlsoWithNumLockOn) {
  REQUIRE_DISPLAY();
  KeyShell k;
  Typist typist;
  ASSERT_TRUE(k.shell->register_hotkey(7, control_mask | shift_mask, "space"));
  typist.chord({XK_Control_L, XK_Shift_L}, XK_space);
  ASSERT_TRUE(k.wait_for(2));
  EXPECT_EQ(k.events(), (std::vector<std::pair<std::uint32_t, bool>>{{7, true}, {7, false}}));

  typist.key(XK_Num_Lock, true);
  typist.key(XK_Num_Lock, false);
  typist.chord({XK_Control_L, XK_Shift_L}, XK_space);
  typist.key(XK_Num_Lock, true);
  typist.key(XK_Num_Lock, false);
  ASSERT_TRUE(k.wait_for(4));
  EXPECT_EQ(k.events().size(), 4u);

  // A modifier let go before the key still ends the press.
  typist.key(XK_Control_L, true);
  typist.key(XK_Shift_L, true);
  typist.key(XK_space, true);
  typist.key(XK_Control_L, false);
  typist.key(XK_space, false);
  typist.key(XK_Shift_L, false);
  ASSERT_TRUE(k.wait_for(6));
  EXPECT_EQ(k.events()[5], (std::pair<std::uint32_t, bool>{7, false}));

  ASSERT_TRUE(k.shell->unregister_hotkey(7));
  typist.chord({XK_Control_L, XK_Shift_L}, XK_space);
  EXPECT_FALSE(k.wait_for(7, 1s));
}

TEST(GlobalKeys, AChordAnotherClientHoldsIsRefusedAndLeftWhole) {
  REQUIRE_DISPLAY();
  KeyShell k;
  Typist holder;
  // The other program holds only the plain variant; the refusal must not keep ours.
  ASSERT_TRUE(holder.grab(XK_k, control_mask | alt_mask));
  const auto refused = k.shell->register_hotkey(9, control_mask | alt_mask, "k");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "another program holds these keys");
  // Our other shortcut keeps working.
  ASSERT_TRUE(k.shell->register_hotkey(10, control_mask | alt_mask, "j"));
  Typist typist;
  typist.chord({XK_Control_L, XK_Alt_L}, XK_j);
  ASSERT_TRUE(k.wait_for(2));
  EXPECT_EQ(k.events()[0], (std::pair<std::uint32_t, bool>{10, true}));
  EXPECT_EQ(k.shell->register_hotkey(11, 0, "NoSuchKey").error().text(), "unknown key NoSuchKey");
}

}  // namespace
}  // namespace orvane::desktop_shell
