// The real `pellum-app-dev` records a meeting from the tray while a call application's
// window (a GTK program that calls itself "zoom") shows who speaks: the speaking spans
// it showed are written beside the recording. Under Xvfb with a session bus, its
// accessibility bus and registry, and a private sound server.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app_home.hpp"
#include "tray_bus.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::desktop_app {
namespace call_speakers {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<testing::Shown> tray_entry(const testing::Bus& bus, const std::string& owner, std::string_view label) {
  for (const auto& entry : bus.menu_of(owner))
    if (entry.label == label) return entry;
  return std::nullopt;
}

constexpr std::string_view sidecar_suffix = ".active-speakers.jsonl";

// Whether another file of the directory shares the sidecar's stem: its recording.
bool beside_its_recording(const fs::path& sidecar) {
  const std::string name = sidecar.filename().string();
  const std::string stem = name.substr(0, name.size() - sidecar_suffix.size()) + ".";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(sidecar.parent_path(), ec)) {
    const std::string other = entry.path().filename().string();
    if (other != name && other.starts_with(stem)) return true;
  }
  return false;
}

// The text of every active-speakers sidecar under the home that sits beside its
// recording.
std::string sidecars(const testing::AppHome& home) {
  std::string text;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(home.root(), ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->path().filename().string().ends_with(sidecar_suffix) || !beside_its_recording(it->path())) continue;
    std::ifstream in(it->path());
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return text;
}

TEST(CallSpeakersProgram, AMeetingRecordingKeepsTheSpeakingSpansTheCallWindowShowed) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::AtspiDesktop desktop;
  test_support::TextApp call_app{CALL_WINDOW_APP};
  testing::AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription(
      "[consent]\nmode = \"off\"\n[live_transcript]\nrecording_sidecar = false\n[voice]\nenabled = true\n"
      "passive_enrollment = true\n"));
  const std::string session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  auto app = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
                        {{"DISPLAY", desktop.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", session},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()}});
  ASSERT_GT(app.pid, 0);
  testing::Bus bus(session);
  std::string err;
  const auto fail = [&] {
    ::kill(app.pid, SIGTERM);
    err += app.finish().err;
    return err;
  };
  std::optional<std::string> owner;
  ASSERT_TRUE(testing::wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); })) << "no tray item";
  const auto recording = [&] {
    const auto stop = tray_entry(bus, *owner, "Stop Recording");
    return stop && stop->enabled;
  };
  const bool started = testing::act_until(
      [&] {
        if (const auto record = tray_entry(bus, *owner, "Start Recording"); record && record->enabled)
          bus.click(*owner, record->id);
      },
      recording);
  ASSERT_TRUE(started) << "the tray's Start Recording never started a recording\n" << fail();

  // Zod's tile lights up and goes out until a poll saw both and his span is written; on a
  // busy machine the polls come late, so each time he speaks a little longer.
  auto speaks = 300ms;
  const bool written = testing::wait_for(
      [&] {
        call_app.must("tile 0 participant-tile active-speaker");
        std::this_thread::sleep_for(speaks);
        call_app.must("tile 0 participant-tile");
        std::this_thread::sleep_for(speaks);
        speaks = std::min(speaks * 2, std::chrono::milliseconds(4000));
        return sidecars(home).find(
                   R"("participant_display_name":"Zod Ruiz","signal_kind":"active_tile","app":"Zoom")") !=
               std::string::npos;
      },
      120s);
  const bool stopped = testing::act_until(
      [&] {
        if (const auto stop = tray_entry(bus, *owner, "Stop Recording"); stop && stop->enabled)
          bus.click(*owner, stop->id);
      },
      [&] { return !recording(); });
  const std::string seen = fail();
  EXPECT_TRUE(written) << "no speaking span beside the recording: " << sidecars(home) << "\n" << seen;
  EXPECT_TRUE(stopped) << "the tray's Stop did not end the recording";
}

}  // namespace call_speakers
}  // namespace orvane::desktop_app
