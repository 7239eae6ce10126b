// The window probes on a private Xvfb: a test client makes windows, sets their
// properties and sets the root's _NET_ACTIVE_WINDOW itself, as a window manager would.
#include "orvane/platform/window_probe.hpp"

#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "orvane/test_support/env.hpp"
#include "orvane/test_support/xcb_client.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::platform::desktop_context {
namespace window_probe_test {

class Client : public test_support::XcbClient {
 public:
  explicit Client(const std::string& display) : XcbClient(display) {}

  xcb_window_t window() {
    const xcb_window_t w = xcb_generate_id(conn_);
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, screen_->root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
    return w;
  }
  void destroy(xcb_window_t w) { xcb_destroy_window(conn_, w); }

  void set_bytes(xcb_window_t w, const std::string& property, xcb_atom_t type, const std::string& bytes) {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, atom(property), type, 8,
                        static_cast<std::uint32_t>(bytes.size()), bytes.data());
  }
  void set_utf8(xcb_window_t w, const std::string& property, const std::string& text) {
    set_bytes(w, property, atom("UTF8_STRING"), text);
  }
  void set_cardinal(xcb_window_t w, const std::string& property, xcb_atom_t type, std::uint32_t value) {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, atom(property), type, 32, 1, &value);
  }
  void set_pid(xcb_window_t w, std::uint32_t pid) { set_cardinal(w, "_NET_WM_PID", XCB_ATOM_CARDINAL, pid); }
  void activate(xcb_window_t w) { set_cardinal(screen_->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, w); }
};

// A process id that names no process: a child that has exited and been reaped.
pid_t vanished_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

std::string own_comm() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::optional<FrontmostWindow> window_from_other_thread() {
  std::optional<FrontmostWindow> seen;
  std::thread([&] { seen = system_window_probe().focused_window_title(); }).join();
  return seen;
}

TEST(WindowProbe, NoFrontmostApplicationWithoutAnActiveWindowWithAPid) {
  test_support::Xvfb x;
  Client client(x.display());
  auto& probe = system_window_probe();
  // A fresh server: nobody has interned _NET_ACTIVE_WINDOW yet.
  EXPECT_EQ(probe.frontmost_app(), std::nullopt);
  EXPECT_EQ(probe.focused_window_title(), std::nullopt);

  const xcb_window_t no_pid = client.window();
  client.set_utf8(no_pid, "_NET_WM_NAME", "Untitled");
  client.set_bytes(no_pid, "WM_CLASS", XCB_ATOM_STRING, std::string("gedit\0Gedit\0", 12));
  const xcb_window_t closed = client.window();
  client.set_pid(closed, static_cast<std::uint32_t>(::getpid()));
  client.destroy(closed);
  const xcb_window_t zero_pid = client.window();
  client.set_pid(zero_pid, 0);
  const xcb_window_t huge_pid = client.window();
  client.set_pid(huge_pid, 0x80000000u);
  struct Case {
    const char* what;
    xcb_window_t active;
  };
  const Case cases[] = {
      {"active window None", XCB_WINDOW_NONE},
      {"no _NET_WM_PID", no_pid},
      {"a window that was closed", closed},
      {"pid 0", zero_pid},
      {"pid past 32-bit signed", huge_pid},
  };
  for (const auto& c : cases) {
    client.activate(c.active);
    client.sync();
    EXPECT_EQ(probe.frontmost_app(), std::nullopt) << c.what;
    EXPECT_EQ(probe.focused_window_title(), std::nullopt) << c.what;
  }
}

TEST(WindowProbe, ReadsTheActiveWindowsApplicationAndTitle) {
  test_support::Xvfb x;
  Client client(x.display());
  const auto other = static_cast<std::uint32_t>(vanished_pid());
  const auto self = static_cast<std::uint32_t>(::getpid());
  const xcb_atom_t string = XCB_ATOM_STRING;
  struct Case {
    const char* what;
    std::uint32_t pid;
    std::function<void(xcb_window_t)> set;
    FrontmostApp app;
    FrontmostWindow window;
  };
  const std::vector<Case> cases = {
      {"class, and a title with spaces around it", other,
       [&](xcb_window_t w) {
         client.set_bytes(w, "WM_CLASS", string, std::string("Navigator\0firefox\0", 18));
         client.set_utf8(w, "_NET_WM_NAME", "  Inbox — Mail \t");
       },
       {"firefox", "firefox", static_cast<std::int32_t>(other)},
       {"firefox", "firefox", "Inbox — Mail", static_cast<std::int32_t>(other), true}},
      {"GTK application id as the bundle id", other,
       [&](xcb_window_t w) {
         client.set_bytes(w, "WM_CLASS", string, std::string("gnome-text-editor\0Gnome-text-editor\0", 36));
         client.set_utf8(w, "_GTK_APPLICATION_ID", "org.gnome.TextEditor");
         client.set_utf8(w, "_NET_WM_NAME", "notes.txt");
       },
       {"Gnome-text-editor", "org.gnome.TextEditor", static_cast<std::int32_t>(other)},
       {"Gnome-text-editor", "org.gnome.TextEditor", "notes.txt", static_cast<std::int32_t>(other), true}},
      {"WM_NAME in Latin-1 when _NET_WM_NAME is blank", other,
       [&](xcb_window_t w) {
         client.set_bytes(w, "WM_CLASS", string, std::string("xterm\0XTerm\0", 12));
         client.set_utf8(w, "_NET_WM_NAME", "   ");
         client.set_bytes(w, "WM_NAME", string, "Caf\xe9");
       },
       {"XTerm", "XTerm", static_cast<std::int32_t>(other)},
       {"XTerm", "XTerm", "Café", static_cast<std::int32_t>(other), true}},
      {"a title that is not UTF-8 and a title of spaces only", other,
       [&](xcb_window_t w) {
         client.set_bytes(w, "WM_CLASS", string, std::string("xterm\0XTerm\0", 12));
         client.set_utf8(w, "_NET_WM_NAME", "bad \xff title");
         client.set_bytes(w, "WM_NAME", string, " \t ");
       },
       {"XTerm", "XTerm", static_cast<std::int32_t>(other)},
       {"XTerm", "XTerm", std::nullopt, static_cast<std::int32_t>(other), true}},
      {"a blank class and a process that is gone", other,
       [&](xcb_window_t w) {
         client.set_bytes(w, "WM_CLASS", string, std::string("  \0  \0", 6));
         client.set_utf8(w, "_NET_WM_NAME", "Window");
       },
       {std::nullopt, std::nullopt, static_cast<std::int32_t>(other)},
       {"Unknown App", std::nullopt, "Window", static_cast<std::int32_t>(other), true}},
      {"no class: the process's command name", self,
       [&](xcb_window_t w) { client.set_utf8(w, "_NET_WM_NAME", "Window"); },
       {own_comm(), std::nullopt, static_cast<std::int32_t>(self)},
       {own_comm(), std::nullopt, "Window", static_cast<std::int32_t>(self), true}},
      {"no class, a client of another host: its pid is not ours to look up", self,
       [&](xcb_window_t w) { client.set_bytes(w, "WM_CLIENT_MACHINE", string, "elsewhere.invalid"); },
       {std::nullopt, std::nullopt, static_cast<std::int32_t>(self)},
       {"Unknown App", std::nullopt, std::nullopt, static_cast<std::int32_t>(self), true}},
  };
  for (const auto& c : cases) {
    const xcb_window_t w = client.window();
    client.set_pid(w, c.pid);
    c.set(w);
    client.activate(w);
    client.sync();
    auto app = c.app;
    auto window = c.window;
    app.window = window.window = w;
    EXPECT_EQ(system_window_probe().frontmost_app(), app) << c.what;
    EXPECT_EQ(system_window_probe().focused_window_title(), window) << c.what;
  }
}

TEST(WindowProbe, OwnWindowIsReadOnlyOnTheMainThread) {
  test_support::Xvfb x;
  Client client(x.display());
  const auto self = static_cast<std::int32_t>(::getpid());
  const xcb_window_t w = client.window();
  client.set_pid(w, static_cast<std::uint32_t>(self));
  client.set_bytes(w, "WM_CLASS", XCB_ATOM_STRING, std::string("pellum-app\0Pellum\0", 18));
  client.set_utf8(w, "_NET_WM_NAME", "Pellum — Meetings");
  client.activate(w);
  client.sync();
  const FrontmostWindow facts{"Pellum", "Pellum", std::nullopt, self, true, w};
  FrontmostWindow titled = facts;
  titled.window_title = "Pellum — Meetings";
  EXPECT_EQ(system_window_probe().focused_window_title(), titled);
  EXPECT_EQ(window_from_other_thread(), facts);

  // Another application's window is read from any thread.
  const xcb_window_t editor = client.window();
  client.set_pid(editor, static_cast<std::uint32_t>(vanished_pid()));
  client.set_utf8(editor, "_NET_WM_NAME", "notes.txt");
  client.activate(editor);
  client.sync();
  const auto seen = window_from_other_thread();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->window_title, "notes.txt");
}

TEST(WindowProbe, NothingOutsideAnX11Session) {
  test_support::Xvfb x;
  Client client(x.display());
  const xcb_window_t w = client.window();
  client.set_pid(w, static_cast<std::uint32_t>(vanished_pid()));
  client.set_utf8(w, "_NET_WM_NAME", "Window");
  client.activate(w);
  client.sync();
  ASSERT_TRUE(system_window_probe().frontmost_app());
  {
    test_support::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_EQ(system_window_probe().frontmost_app(), std::nullopt);
    EXPECT_EQ(system_window_probe().focused_window_title(), std::nullopt);
  }
  {
    test_support::ScopedEnv display("DISPLAY", std::nullopt);
    EXPECT_EQ(system_window_probe().frontmost_app(), std::nullopt);
    EXPECT_EQ(system_window_probe().focused_window_title(), std::nullopt);
  }
  // A display nobody serves.
  x.stop();
  EXPECT_EQ(system_window_probe().focused_window_title(), std::nullopt);
}

// The connection of a thread follows DISPLAY to a new server, and forgets the atoms it
// knew on the old one (the same names take other numbers there).
TEST(WindowProbe, FollowsDisplayToAnotherServer) {
  {
    test_support::Xvfb first;
    Client client(first.display());
    const xcb_window_t w = client.window();
    client.set_pid(w, static_cast<std::uint32_t>(vanished_pid()));
    client.set_utf8(w, "_NET_WM_NAME", "first");
    client.activate(w);
    client.sync();
    const auto seen = system_window_probe().focused_window_title();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->window_title, "first");
  }
  test_support::Xvfb second;
  Client client(second.display());
  for (int i = 0; i < 5; ++i) client.atom("PELLUM_TEST_SHIFT_" + std::to_string(i));
  const xcb_window_t w = client.window();
  client.set_utf8(w, "_NET_WM_NAME", "second");
  client.set_pid(w, static_cast<std::uint32_t>(vanished_pid()));
  client.activate(w);
  client.sync();
  const auto seen = system_window_probe().focused_window_title();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->window_title, "second");
}

}  // namespace window_probe_test
}  // namespace orvane::platform::desktop_context
