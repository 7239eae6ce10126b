// The microphone unplugged in the middle of a quick thought, the desktop's recording of
// the microphone alone, in the release program under Xvfb with a session bus and a
// private sound server: the server's default input falls to the speakers' monitor,
// which is never recorded in its place. The microphone is named as
// missing, its seconds are silence, and it is taken back once it is plugged in again.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "tray_bus.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::PulseServer;

std::string module_with(const PulseServer& server, const std::string& argument) {
  std::istringstream lines(server.pactl({"list", "short", "modules"}).out);
  for (std::string line; std::getline(lines, line);)
    if (line.find(argument) != std::string::npos) return line.substr(0, line.find('\t'));
  return {};
}

// The amplitude of `frequency` in each 100 ms of a growing 16 kHz mono capture.
std::vector<double> tone_levels(const fs::path& wav, double frequency) {
  const std::string bytes = testing::slurp(wav);
  std::vector<double> levels;
  constexpr std::size_t window = 1'600;
  const double step = 2 * std::numbers::pi * frequency / 16'000;
  for (std::size_t at = 44; at + 2 * window <= bytes.size(); at += 2 * window) {
    double re = 0, im = 0;
    for (std::size_t i = 0; i < window; ++i) {
      const auto low = static_cast<unsigned char>(bytes[at + 2 * i]);
      const auto high = static_cast<unsigned char>(bytes[at + 2 * i + 1]);
      const double sample = static_cast<std::int16_t>(low | high << 8) / 32768.0;
      re += sample * std::cos(step * static_cast<double>(i));
      im -= sample * std::sin(step * static_cast<double>(i));
    }
    levels.push_back(2 * std::hypot(re, im) / window);
  }
  return levels;
}

std::size_t windows_over(const std::vector<double>& levels, std::size_t from) {
  std::size_t n = 0;
  for (std::size_t i = from; i < levels.size(); ++i) n += levels[i] > 0.01;
  return n;
}

double seconds_in(const fs::path& wav) {
  std::error_code ec;
  const auto size = fs::file_size(wav, ec);
  return ec || size < 44 ? 0.0 : static_cast<double>(size - 44) / 32'000;
}

// The quick thought, started as a user starts it: its key (Ctrl+Shift+M), tapped again
// until the key watch runs and the thought records.
TEST(MicrophoneGoneProgram, AQuickThoughtsMicrophoneThatGoesIsSilenceUntilItIsBackAndNeverTheSpeakers) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  PulseServer pulse;
  test_support::Xvfb x;
  test_support::DbusSession session;
  testing::AppHome home;
  home.use_cores(1);
  ASSERT_TRUE(home.use_test_transcription(
      "[consent]\nmode = \"off\"\n[live_transcript]\nrecording_sidecar = false\n"
      "[global_hotkey]\nshortcut_enabled = true\nshortcut = \"CmdOrCtrl+Shift+M\"\n"));
  pulse.load_module({"module-sine", "sink=micsink", "frequency=300"});
  pulse.load_module({"module-sine", "sink=speakers", "frequency=700"});
  auto app = home.start(PELLUM_APP_BINARY, {"pellum-app"},
                        {{"DISPLAY", x.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", session.address()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  testing::Bus bus(session.address());
  ASSERT_TRUE(bus.connected());
  std::optional<std::string> owner;
  ASSERT_TRUE(testing::wait_for([&] { return (owner = bus.tray_owner(app.pid)).has_value(); }, 90s)) << "no tray item";
  const auto ended = [&] {
    ::kill(app.pid, SIGTERM);
    return app.finish().err;
  };
  const fs::path audio = home.data() / "current.wav";
  test_support::XcbKeyboard keys(x.display());
  ASSERT_TRUE(testing::wait_for(
      [&] {
        keys.chord({0xffe3, 0xffe1, 'm'});
        return testing::wait_for([&] { return pulse.recorded_from("mic") && seconds_in(audio) >= 2; }, 10s);
      },
      120s))
      << "the quick-thought key recorded nothing\n" << ended();

  for (const std::string argument : {"source_name=mic", "sink_name=micsink"})
    ASSERT_TRUE(pulse.pactl({"unload-module", module_with(pulse, argument)}).ok()) << argument;
  const fs::path sources = home.data() / "recording-sources.json";
  ASSERT_TRUE(testing::wait_for([&] { return fs::exists(sources); }, 40s)) << "the microphone was never missing";
  const auto missing = nlohmann::json::parse(testing::slurp(sources), nullptr, false);
  EXPECT_EQ(missing.value("source", ""), "voice") << missing.dump();
  EXPECT_EQ(missing.value("device", ""), "mic") << missing.dump();
  const auto status = home.run(PELLUM_BINARY, {"pellum", "status"},
                               {{"ORVANE_DATA_DIR", home.data().string()}, {"ORVANE_CONFIG_PATH", home.config().string()}});
  EXPECT_EQ(nlohmann::json::parse(status.out, nullptr, false).value("missing_source", ""), "voice") << status.out;
  const double before = seconds_in(audio);
  EXPECT_TRUE(testing::wait_for([&] { return seconds_in(audio) >= before + 3; }, 40s)) << "the recording stalled";
  EXPECT_FALSE(pulse.recorded_from("speakers.monitor")) << "the speakers were taken for the microphone";

  pulse.load_module({"module-null-sink", "sink_name=micsink", "rate=48000"});
  pulse.load_module({"module-remap-source", "master=micsink.monitor", "source_name=mic"});
  pulse.load_module({"module-sine", "sink=micsink", "frequency=300"});
  EXPECT_TRUE(testing::wait_for([&] { return !fs::exists(sources); }, 40s)) << "never taken back";
  const auto back_at = tone_levels(audio, 300).size();
  EXPECT_TRUE(testing::wait_for([&] { return windows_over(tone_levels(audio, 300), back_at) > 0; }, 40s))
      << "the microphone was not heard again";
  EXPECT_EQ(windows_over(tone_levels(audio, 700), 0), 0u) << "the speakers were recorded as the microphone";

  testing::stop_from_tray(bus, *owner);
  const auto err = ended();
  EXPECT_NE(err.find("[pellum] The microphone (mic) is gone since " + missing.value("since", "")), std::string::npos)
      << err;
  EXPECT_NE(err.find("[pellum] The microphone is back after "), std::string::npos) << err;
}

}  // namespace
}  // namespace orvane::desktop_app
