// The real `pellum-app-dev` reminds the user that it records in a notice window (the
// session bus here has no notification service) and keeps one such notice at a time:
// two recordings one after another, started and stopped through the page's own calls,
// while the test counts the X server's windows titled as the notice. Under Xvfb with a
// session bus and a private sound server.
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "window_shots.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xcb_client.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

using testing::AppHome;
using testing::page_script_line;
using namespace std::chrono_literals;

constexpr std::string_view two_recordings_script = R"js(
const shell = window.pellumShell;
const call = async (name, args) => {
  try { return { answer: await shell.invoke(name, args) }; }
  catch (e) { return { error: String((e && (e.message || JSON.stringify(e))) || e) }; }
};
const idle = async () => {
  for (let i = 0; i < 600; ++i) {
    const status = await call('cmd_capture_status', null);
    if (status.answer && !status.answer.recording && !status.answer.starting) return true;
    await new Promise((done) => setTimeout(done, 100));
  }
  return false;
};
const runs = [];
for (const title of ['First meeting', 'Second meeting']) {
  const started = await call('cmd_start_recording', { mode: 'meeting', intent: 'room', title });
  if (started.error) { runs.push({ started }); break; }
  await new Promise((done) => setTimeout(done, 5000));
  const stopped = await call('cmd_stop_recording', null);
  runs.push({ started, stopped, idle: await idle() });
}
return { runs };
)js";

// The shown top-level windows titled `title`.
std::vector<xcb_window_t> windows_titled(test_support::XcbClient& x, const std::string& title) {
  std::vector<xcb_window_t> found;
  testing::shown_window_where(x, [&](xcb_window_t window) {
    xcb_connection_t* c = x.connection();
    xcb_get_property_reply_t* name = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"), 0, 256), nullptr);
    if (name != nullptr && std::string(static_cast<const char*>(xcb_get_property_value(name)),
                                       static_cast<std::size_t>(xcb_get_property_value_length(name))) == title)
      found.push_back(window);
    std::free(name);
    return false;
  });
  return found;
}

TEST(RecordingNoticeProgram, OneRecordingNoticeAtATimeAndNoneAfterTheRecordings) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription("[consent]\nmode = \"remind\"\n[live_transcript]\nrecording_sidecar = false\n"));
  const auto script = home.root() / "record.js";
  std::ofstream(script) << two_recordings_script;
  auto app = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", session.address()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()},
                         {"PELLUM_DEV_PAGE_SCRIPT", script.string()}});
  ASSERT_GT(app.pid, 0);

  // Every notice window seen, and the most shown at once.
  std::atomic<bool> done{false};
  std::set<xcb_window_t> seen;
  std::size_t most = 0;
  std::thread watch([&] {
    test_support::XcbClient watcher(x.display());
    while (!done.load()) {
      const auto shown = windows_titled(watcher, "Recording");
      seen.insert(shown.begin(), shown.end());
      most = std::max(most, shown.size());
      std::this_thread::sleep_for(50ms);
    }
  });
  std::string err;
  const auto line = page_script_line(app.err, err, 180s);
  // The last recording's notice closes as that recording ends.
  test_support::XcbClient client(x.display());
  const bool none_after = testing::wait_for([&] { return windows_titled(client, "Recording").empty(); });
  done = true;
  watch.join();
  ::kill(app.pid, SIGTERM);
  err += app.finish().err;
  ASSERT_TRUE(line) << err;
  const auto answers = nlohmann::json::parse(*line, nullptr, false);
  ASSERT_TRUE(answers.is_object()) << *line;
  ASSERT_EQ(answers["runs"].size(), 2u) << *line << "\n" << err;
  for (const auto& run : answers["runs"]) {
    ASSERT_EQ(run["started"].value("error", ""), "") << *line << "\n" << err;
    ASSERT_EQ(run["stopped"].value("error", ""), "") << *line << "\n" << err;
    ASSERT_TRUE(run.value("idle", false)) << *line;
  }
  // Each recording showed its own notice, and never beside another.
  EXPECT_GE(seen.size(), 2u) << "the recordings showed " << seen.size() << " notice windows\n" << err;
  EXPECT_EQ(most, 1u) << "notice windows piled up";
  EXPECT_TRUE(none_after) << "a notice stayed after the recordings";
}

}  // namespace
}  // namespace orvane::desktop_app
