// The real `pellum-app-dev` shows the recording pill while it records and closes it
// after: a page script starts and stops a recording through the bridge while the test
// watches the X server's windows. A click on the pill of a recording started from the
// tray opens the popover, and the pill of a recording started with the microphone muted
// says so. Under Xvfb with a session bus and a private sound server.
#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "atspi_window.hpp"
#include "tray_bus.hpp"
#include "window_shots.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xcb_client.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

using testing::AppHome;
using testing::page_script_line;
using namespace std::chrono_literals;

constexpr const char* pill_app = PELLUM_APP_DEV_BINARY;

constexpr std::string_view pill_record_script = R"js(
const shell = window.pellumShell;
const call = async (name, args) => {
  try { return { answer: await shell.invoke(name, args) }; }
  catch (e) { return { error: String((e && (e.message || JSON.stringify(e))) || e) }; }
};
const started = await call('cmd_start_recording',
                           { mode: 'meeting', intent: 'room', title: 'Pill meeting', consentConfirmed: true });
if (started.error) return { started };
await new Promise((done) => setTimeout(done, 6000));
const stopped = await call('cmd_stop_recording', null);
for (let i = 0; i < 300; ++i) {
  const status = await call('cmd_capture_status', null);
  if (status.answer && !status.answer.recording && !status.answer.starting) break;
  await new Promise((done) => setTimeout(done, 100));
}
// The capture indicators follow within the lifecycle watcher's second.
await new Promise((done) => setTimeout(done, 3000));
return { started, stopped };
)js";

// What the X server shows of a mapped top-level window titled `title`.
struct PillSeen {
  bool above = false;
  bool skip_taskbar = false;
};

class PillWatcher : public test_support::XcbClient {
 public:
  explicit PillWatcher(const std::string& display) : XcbClient(display) {}

  std::optional<PillSeen> find(std::string_view title) {
    auto* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, screen_->root), nullptr);
    if (tree == nullptr) return std::nullopt;
    std::optional<PillSeen> seen;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !seen; ++i) {
      const xcb_window_t w = children[i];
      auto* attributes = xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, w), nullptr);
      const bool mapped = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(attributes);
      if (!mapped || property(w, "_NET_WM_NAME") != title) continue;
      const std::string states = property(w, "_NET_WM_STATE");
      seen = PillSeen{holds(states, "_NET_WM_STATE_ABOVE"), holds(states, "_NET_WM_STATE_SKIP_TASKBAR")};
    }
    std::free(tree);
    return seen;
  }

 private:
  std::string property(xcb_window_t w, const std::string& name) {
    auto* reply = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, w, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    if (reply == nullptr) return {};
    std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
                      static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return value;
  }
  bool holds(const std::string& atoms, const std::string& name) {
    const xcb_atom_t wanted = atom(name);
    for (std::size_t at = 0; at + 4 <= atoms.size(); at += 4)
      if (*reinterpret_cast<const xcb_atom_t*>(atoms.data() + at) == wanted) return true;
    return false;
  }
};

TEST(PillProgram, ThePillShowsWhileARecordingRunsAndGoesAfter) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription("[consent]\nmode = \"off\"\n[live_transcript]\nrecording_sidecar = false\n"));
  const auto script = home.root() / "record.js";
  std::ofstream(script) << pill_record_script;
  auto app = home.start(pill_app, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()},
                         {"PELLUM_DEV_PAGE_SCRIPT", script.string()}});
  ASSERT_GT(app.pid, 0);

  std::atomic<bool> done{false};
  std::optional<PillSeen> during;
  std::thread watch([&] {
    PillWatcher watcher(x.display());
    while (!done.load() && !during) {
      during = watcher.find("Pellum · Recording");
      std::this_thread::sleep_for(100ms);
    }
  });
  std::string err;
  const auto line = page_script_line(app.err, err, 120s);
  done = true;
  watch.join();
  const auto after = PillWatcher(x.display()).find("Pellum · Recording");
  ::kill(app.pid, SIGTERM);
  err += app.finish().err;
  ASSERT_TRUE(line) << err;
  const auto answers = nlohmann::json::parse(*line, nullptr, false);
  ASSERT_TRUE(answers.is_object()) << *line;
  ASSERT_EQ(answers["started"].value("error", ""), "") << err;
  ASSERT_EQ(answers["stopped"].value("error", ""), "") << err;
  ASSERT_TRUE(during) << "no pill while recording\n" << err;
  EXPECT_TRUE(during->above);
  EXPECT_TRUE(during->skip_taskbar);
  EXPECT_FALSE(after) << "the pill stayed after the recording";
  // The page fitted the pill it was shown in; nothing failed to show or fit.
  EXPECT_EQ(err.find("[recording-pill] could not"), std::string::npos) << err;
}

// The recording starts from the tray, its libreta opens beside it, and a click on the
// pill opens the popover (340 by 600): the libreta is already on screen, so the pill does
// not stand for it.
TEST(PillProgram, AClickOnThePillOpensThePopover) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription("[consent]\nmode = \"off\"\n[live_transcript]\nrecording_sidecar = false\n"));
  auto app = home.start(pill_app, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", session.address()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  testing::Bus bus(session.address());
  ASSERT_TRUE(bus.connected());
  std::optional<std::string> owner;
  ASSERT_TRUE(testing::wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); })) << "no tray item";
  test_support::XcbKeyboard client(x.display());
  std::optional<xcb_window_t> pill;
  testing::act_until(
      [&] {
        if (const auto start = testing::entry_labelled(bus.menu_of(*owner), "Start Recording"); start && start->enabled)
          bus.click(*owner, start->id);
      },
      [&] { return (pill = testing::window_titled(client, "Pellum · Recording")).has_value(); });
  ASSERT_TRUE(pill) << "the tray's Start Recording showed no pill";
  // Someone speaks, so the recording has a note to write (one that holds no speech is
  // resolved as empty, with no note).
  const auto playing = pulse.play(pulse.speech_file("We agreed to ship the budget on Friday.", "speech"), "micsink");
  // A click before the pill's page listens reaches nobody: clicked again until the
  // popover is there.
  const bool opened = testing::act_until(
      [&] {
        if (const auto shown = testing::window_titled(client, "Pellum · Recording"))
          testing::click_middle(client, *shown);
      },
      [&] { return testing::window_sized(client, 340, 600).has_value(); });
  EXPECT_TRUE(opened) << "a click on the pill opened no popover";

  // Stopped as the user stops it, and ended once the recording has.
  testing::stop_from_tray(bus, *owner);
  // The program ends once the recording's note is written, not in the middle of it.
  const auto noted = [&] {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(home.meetings(), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->path().extension() == ".md") return true;
    return false;
  };
  const bool written = testing::wait_for(noted, 120s);
  ::kill(app.pid, SIGTERM);
  const auto outcome = app.finish();
  EXPECT_TRUE(written) << "the recording wrote no note\n" << outcome.err;
  EXPECT_EQ(outcome.code(), 0) << outcome.err;
}

// What an assistive technology says of the nodes of the window titled `title` besides
// their names: their descriptions, one line each.
std::string descriptions_in(int pid, const std::string& title) {
  std::string said;
  testing::walk_window(pid, title, [&](AtspiAccessible* node) {
    if (gchar* description = atspi_accessible_get_description(node, nullptr)) {
      if (*description != '\0') said.append(description).push_back('\n');
      g_free(description);
    }
    return false;
  });
  return said;
}

// A mute set while nothing records holds for the next recording, and the pill, the
// window that shows a recording's state, says so from its start: `pellum mic-toggle
// --state on` in the program's home (Linux's tray has no mute entry), then a recording
// started from the tray. The release program, read over the accessibility bus.
TEST(PillProgram, ARecordingStartedMutedSaysSoOnItsPill) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription("[consent]\nmode = \"off\"\n[live_transcript]\nrecording_sidecar = false\n"));
  const char* bus_address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  auto app = home.start(PELLUM_APP_BINARY, {"pellum-app"},
                        {{"DISPLAY", desktop.display()},
                         {"DBUS_SESSION_BUS_ADDRESS",
                          bus_address != nullptr ? std::optional<std::string>(bus_address) : std::nullopt},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  testing::Bus bus(bus_address != nullptr ? bus_address : "");
  ASSERT_TRUE(bus.connected());
  std::optional<std::string> owner;
  ASSERT_TRUE(testing::wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); }, 90s)) << "no tray item";
  ASSERT_TRUE(testing::wait_for([&] {
    const auto start = testing::entry_labelled(bus.menu_of(*owner), "Start Recording");
    return start && start->enabled;
  }));

  const auto muted = home.run(PELLUM_BINARY, {"pellum", "mic-toggle", "--state", "on"},
                              {{"ORVANE_DATA_DIR", home.data().string()}, {"ORVANE_CONFIG_PATH", home.config().string()}});
  ASSERT_EQ(muted.code(), 0) << muted.err;
  const std::filesystem::path sentinel = home.data() / "mic_mute";
  ASSERT_TRUE(std::filesystem::exists(sentinel));

  const std::string pill = "Pellum · Recording";
  test_support::XcbClient x(desktop.display());
  ASSERT_TRUE(testing::act_until([&] { testing::click_labelled(bus, *owner, "Start Recording"); },
                                 [&] { return testing::window_titled(x, pill).has_value(); }))
      << "the tray's Start Recording showed no pill";
  // The capsule, a button named for what a click does, is described by its state.
  std::string said;
  EXPECT_TRUE(testing::wait_for(
      [&] { return (said = descriptions_in(app.pid, pill)).find("Mic muted") != std::string::npos; }, 90s))
      << "the pill said:\n" << said;
  testing::stop_from_tray(bus, *owner);
  // The mute ends with the recording it held for.
  EXPECT_TRUE(testing::wait_for([&] { return !std::filesystem::exists(sentinel); }));
}

// A call recorded from the tray as a user records one, the microphone talking and the
// call's side silent: for the first ten seconds the pill reads "Recording", then it says
// the call is not heard, as the libreta's meter says it, and once the call is heard again
// it reads "Recording" again. The release program, read over the accessibility bus.
TEST(PillProgram, ACallSideSilentForTenSecondsWhileTheOtherTalksIsSaidOnThePill) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription("[consent]\nmode = \"off\"\n[live_transcript]\nrecording_sidecar = false\n"));
  const char* bus_address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus_address, nullptr);
  auto app = home.start(PELLUM_APP_BINARY, {"pellum-app"},
                        {{"DISPLAY", desktop.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", std::string(bus_address)},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  testing::Bus bus(bus_address);
  ASSERT_TRUE(bus.connected());
  std::optional<std::string> owner;
  ASSERT_TRUE(testing::wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); })) << "no tray item";
  ASSERT_TRUE(testing::wait_for([&] {
    const auto start = testing::entry_labelled(bus.menu_of(*owner), "Start Recording");
    return start && start->enabled;
  }));

  // The microphone talks from before the recording to its end; nothing plays on the call.
  std::string words;
  for (int i = 0; i < 6; ++i)
    words += "We agreed to ship the budget on Friday. Ana takes the pricing page, Ben the launch notes, and we "
             "meet again on Monday to read them together. ";
  const auto speech = pulse.speech_file(words, "speech");
  const auto talking = pulse.play(speech, "micsink");
  const std::string pill = "Pellum · Recording";
  test_support::XcbClient x(desktop.display());
  ASSERT_TRUE(testing::act_until([&] { testing::click_labelled(bus, *owner, "Start Recording"); },
                                 [&] { return testing::window_titled(x, pill).has_value(); }))
      << "the tray's Start Recording showed no pill";
  const auto began = std::chrono::steady_clock::now();
  // The capsule, a button named for what a click does, is described by its state: a
  // meter inside a button is no node of its own, so what it hears is said there.
  std::string said;
  ASSERT_TRUE(testing::wait_for([&] { return (said = descriptions_in(app.pid, pill)).find("Recording") != std::string::npos; }))
      << "the pill said:\n" << said;
  // Ten seconds without the call: the pill says so.
  EXPECT_TRUE(testing::wait_for([&] {
    return (said = descriptions_in(app.pid, pill)).find("Call audio: silent") != std::string::npos;
  })) << "the pill said:\n" << said;
  EXPECT_GE(std::chrono::steady_clock::now() - began, 10s);
  // The call is heard: the pill reads "Recording" again.
  const auto far = pulse.play(speech, "speakers");
  EXPECT_TRUE(testing::wait_for([&] {
    return (said = descriptions_in(app.pid, pill)).find("Recording") != std::string::npos;
  })) << "the pill said:\n" << said;
  testing::stop_from_tray(bus, *owner);
}

}  // namespace
}  // namespace orvane::desktop_app
