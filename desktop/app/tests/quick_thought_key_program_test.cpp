// The real `pellum-app-dev` with the quick-thought key (Ctrl+Shift+M) and the palette's
// shortcut (Ctrl+Shift+K) on: a tap of the chord starts a quick thought and the next tap
// stops it; after the palette's chord, its modifiers let go while its key is still down
// (the palette's grab holds it), and Escape, a plain "m" typed anywhere starts nothing.
// Keys pressed through XTest by another client of the private X server, under Xvfb with
// a session bus and a private sound server.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app_home.hpp"
#include "window_shots.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using testing::act_until;
using testing::wait_for;
using namespace std::chrono_literals;

constexpr std::uint32_t control_sym = 0xffe3, shift_sym = 0xffe1, escape_sym = 0xff1b;

// What the program wrote to standard error so far, read without waiting: the pipe is
// kept empty so the program never blocks on it.
void read_available(int fd, std::string& seen) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    seen.append(chunk, static_cast<std::size_t>(n));
  }
}

TEST(QuickThoughtKeyProgram, APlainKeyAfterThePalettesChordStartsNothing) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription(
      "[consent]\nmode = \"off\"\n[live_transcript]\nrecording_sidecar = false\n"
      "[global_hotkey]\nshortcut_enabled = true\nshortcut = \"CmdOrCtrl+Shift+M\"\n"
      "[palette]\nshortcut_enabled = true\nshortcut = \"CmdOrCtrl+Shift+K\"\n"));
  auto app = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()}});
  ASSERT_GT(app.pid, 0);
  test_support::XcbKeyboard keyboard(x.display());
  const xcb_keycode_t control = keyboard.keycode(control_sym), shift = keyboard.keycode(shift_sym),
                      m = keyboard.keycode('m'), k = keyboard.keycode('k'), escape = keyboard.keycode(escape_sym);
  ASSERT_TRUE(control && shift && m && k && escape);
  std::string err;
  const auto recording = [&] {
    read_available(app.err, err);
    return fs::exists(home.data() / "recording-start.txt");
  };
  const auto quick_thought_tap = [&] {
    keyboard.key(control, true);
    keyboard.key(shift, true);
    keyboard.key(m, true);
    keyboard.key(m, false);
    keyboard.key(shift, false);
    keyboard.key(control, false);
  };

  // The chord works: a tap before the key watch runs reaches nobody, so it is tapped
  // again until a quick thought records; the next tap stops it. The chord is a switch:
  // tapped again only after a patience that grows, never over a start still being made.
  ASSERT_TRUE(act_until(quick_thought_tap, recording)) << err;
  ASSERT_TRUE(act_until(quick_thought_tap, [&] { return !recording(); })) << err;

  // The palette's chord, Shift and Ctrl let go before K while the palette's grab holds
  // it, then Escape; and "m" typed twice, as in any application.
  keyboard.key(control, true);
  keyboard.key(shift, true);
  keyboard.key(k, true);
  EXPECT_TRUE(wait_for([&] { return testing::window_titled(keyboard, "Pellum Palette").has_value(); })) << err;
  keyboard.key(shift, false);
  keyboard.key(control, false);
  keyboard.key(k, false);
  keyboard.key(escape, true);
  keyboard.key(escape, false);
  read_available(app.err, err);
  const std::size_t typed_at = err.size();
  for (int i = 0; i < 2; ++i) {
    keyboard.key(m, true);
    keyboard.key(m, false);
  }
  // Nothing starts, nor is tried: a start refused while the stopped capture is still
  // processing says so on standard error.
  EXPECT_FALSE(wait_for(recording, 3s)) << err;
  read_available(app.err, err);
  EXPECT_EQ(err.find("[shortcut] quick thought not started", typed_at), std::string::npos) << err.substr(typed_at);
  EXPECT_EQ(err.find("[shortcut] stop recording failed", typed_at), std::string::npos) << err.substr(typed_at);

  ::kill(app.pid, SIGTERM);
  err += app.finish().err;
  EXPECT_FALSE(fs::exists(home.data() / "recording-start.txt")) << err;
}

}  // namespace
}  // namespace orvane::desktop_app
