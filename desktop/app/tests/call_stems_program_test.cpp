// What the note of a call recorded through `sysrec` says of its stems, in the release
// program where `make install` puts it, under Xvfb with a session bus and a private
// sound server, the call started and stopped from the tray: a side the sound server
// stops delivering before the stop (its output suspended) is named as the command
// line names a stem that stopped, where the note kept silence there as a quiet room.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "app_home.hpp"
#include "installed_tree.hpp"
#include "tray_bus.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace call_stems {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The bytes of the call's stem of `kind` ("voice", "system").
std::uintmax_t stem_bytes(const testing::AppHome& home, std::string_view kind) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home.data() / "native-captures", ec))
    if (entry.path().filename().string().ends_with(fmt::format("-call.{}.wav", kind))) return entry.file_size(ec);
  return 0;
}

TEST(CallStemsProgram, ASideTheSoundServerStopsDeliveringIsNamedInTheCallsNote) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::Xvfb x;
  test_support::DbusSession session;
  testing::AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription("[consent]\nmode = \"off\"\n[live_transcript]\nrecording_sidecar = false\n"));
  std::string why;
  const auto tree = testing::installed_tree(home, home.root() / "prefix", why);
  ASSERT_FALSE(tree.app.empty()) << why;
  pulse.load_module({"module-sine", "sink=speakers", "frequency=700"});
  pulse.load_module({"module-sine", "sink=micsink", "frequency=300"});
  auto app = home.start(tree.app.c_str(), {"pellum-app"},
                        {{"DISPLAY", x.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", session.address()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()}});
  ASSERT_GT(app.pid, 0);
  testing::EndsWithTheTest ends{app.pid};
  std::string err;
  const auto finish = [&] {
    ::kill(app.pid, SIGTERM);
    err += app.finish().err;
    app.pid = -1;
    ends.pid = -1;
    return err;
  };
  testing::Bus bus(session.address());
  ASSERT_TRUE(bus.connected());
  std::optional<std::string> owner;
  ASSERT_TRUE(testing::wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); })) << finish();

  // Two seconds of both sides (mono float at 48 kHz), then the output is suspended: its
  // monitor delivers nothing more, and the call goes on three seconds.
  constexpr std::uintmax_t second = 4 * 48'000;
  const bool recording = testing::act_until(
      [&] {
        if (const auto entry = testing::entry_labelled(bus.menu_of(*owner), "Start Recording"); entry && entry->enabled)
          bus.click(*owner, entry->id);
      },
      [&] { return stem_bytes(home, "system") > 2 * second && stem_bytes(home, "voice") > 2 * second; });
  ASSERT_TRUE(recording) << "the call was never recorded\n" << finish();
  ASSERT_TRUE(pulse.pactl({"suspend-sink", "speakers", "1"}).ok());
  const auto voice = stem_bytes(home, "voice");
  ASSERT_TRUE(testing::wait_for([&] { return stem_bytes(home, "voice") > voice + 3 * second; })) << finish();
  testing::stop_from_tray(bus, *owner);

  std::string note;
  EXPECT_TRUE(testing::wait_for([&] { return !(note = testing::note_words(home)).empty(); }, 180s)) << "no note\n" << finish();
  finish();
  EXPECT_NE(note.find("The system stem ends "), std::string::npos) << note;
  EXPECT_NE(note.find("source: system"), std::string::npos) << note;
  EXPECT_EQ(note.find("The voice stem ends "), std::string::npos) << note;
}

}  // namespace call_stems
}  // namespace orvane::desktop_app
