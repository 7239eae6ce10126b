// The microphone unplugged in the middle of a quick thought, the desktop's recording of
// the microphone alone, or none there when it starts, in the release program under Xvfb
// with a session bus and a private sound server: the server's default input falls to
// the speakers' monitor, which is never recorded in its place. The microphone is named
// as missing, its seconds are silence, and it is taken (back) once one is plugged in.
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

// The release desktop program under Xvfb with a session bus and the sound server, its
// quick-thought key Ctrl+Shift+M; the speakers play 700 Hz.
struct QuickThoughtDesktop {
  PulseServer pulse;
  test_support::Xvfb x;
  test_support::DbusSession session;
  testing::AppHome home;
  testing::AppHome::Running app;
  std::optional<testing::EndsWithTheTest> ender;
  std::optional<testing::Bus> bus;
  std::optional<std::string> owner;
  const fs::path audio = home.data() / "current.wav";
  const fs::path sources = home.data() / "recording-sources.json";

  // Started with the tray's item on the bus; the error text when it is not.
  std::string start() {
    home.use_cores(1);
    if (!home.use_test_transcription(
            "[consent]\nmode = \"off\"\n[live_transcript]\nrecording_sidecar = false\n"
            "[global_hotkey]\nshortcut_enabled = true\nshortcut = \"CmdOrCtrl+Shift+M\"\n"))
      return "no test transcription";
    pulse.load_module({"module-sine", "sink=speakers", "frequency=700"});
    app = home.start(PELLUM_APP_BINARY, {"pellum-app"},
                     {{"DISPLAY", x.display()},
                      {"DBUS_SESSION_BUS_ADDRESS", session.address()},
                      {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                      {"PULSE_SERVER", pulse.server()}});
    if (app.pid <= 0) return "the program did not start";
    ender.emplace(app.pid);
    bus.emplace(session.address());
    if (!bus->connected()) return "no session bus";
    if (!testing::wait_for([&] { return (owner = bus->tray_owner(app.pid)).has_value(); }, 90s)) return "no tray item";
    return "";
  }
  // The quick thought started as a user starts it, by its key, pressed again only when a
  // patience passes without `recording`.
  template <class P>
  bool think(P recording) {
    test_support::XcbKeyboard keys(x.display());
    return testing::act_until([&] { keys.chord({0xffe3, 0xffe1, 'm'}); }, recording);
  }
  std::optional<nlohmann::json> missing() const {
    if (!fs::exists(sources)) return std::nullopt;
    auto parsed = nlohmann::json::parse(testing::slurp(sources), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  }
  std::string status() {
    return home.run(PELLUM_BINARY, {"pellum", "status"},
                    {{"ORVANE_DATA_DIR", home.data().string()}, {"ORVANE_CONFIG_PATH", home.config().string()}})
        .out;
  }
  // Stopped from the tray; what it wrote.
  std::string stopped() {
    if (owner) testing::stop_from_tray(*bus, *owner);
    return ended();
  }
  std::string ended() {
    if (app.pid <= 0) return {};
    ::kill(app.pid, SIGTERM);
    const auto err = app.finish().err;
    app.pid = -1;
    ender.reset();
    return err;
  }
};

void unload(const PulseServer& pulse, const std::string& argument) {
  ASSERT_TRUE(pulse.pactl({"unload-module", module_with(pulse, argument)}).ok()) << argument;
}

// The microphone unplugged in the middle of a quick thought.
TEST(MicrophoneGoneProgram, AQuickThoughtsMicrophoneThatGoesIsSilenceUntilItIsBackAndNeverTheSpeakers) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  QuickThoughtDesktop desktop;
  auto& pulse = desktop.pulse;
  const auto& audio = desktop.audio;
  pulse.load_module({"module-sine", "sink=micsink", "frequency=300"});
  ASSERT_EQ(desktop.start(), "") << desktop.ended();
  ASSERT_TRUE(desktop.think([&] { return pulse.recorded_from("mic") && seconds_in(audio) >= 2; }))
      << "the quick-thought key recorded nothing\n" << desktop.ended();

  for (const std::string argument : {"source_name=mic", "sink_name=micsink"}) ASSERT_NO_FATAL_FAILURE(unload(pulse, argument));
  ASSERT_TRUE(testing::wait_for([&] { return desktop.missing().has_value(); }, 40s)) << "the microphone was never missing";
  const auto missing = *desktop.missing();
  EXPECT_EQ(missing.value("source", ""), "voice") << missing.dump();
  EXPECT_EQ(missing.value("device", ""), "mic") << missing.dump();
  const auto status = desktop.status();
  EXPECT_EQ(nlohmann::json::parse(status, nullptr, false).value("missing_source", ""), "voice") << status;
  const double before = seconds_in(audio);
  EXPECT_TRUE(testing::wait_for([&] { return seconds_in(audio) >= before + 3; }, 40s)) << "the recording stalled";
  EXPECT_FALSE(pulse.recorded_from("speakers.monitor")) << "the speakers were taken for the microphone";

  pulse.load_module({"module-null-sink", "sink_name=micsink", "rate=48000"});
  pulse.load_module({"module-remap-source", "master=micsink.monitor", "source_name=mic"});
  pulse.load_module({"module-sine", "sink=micsink", "frequency=300"});
  EXPECT_TRUE(testing::wait_for([&] { return !desktop.missing().has_value(); }, 40s)) << "never taken back";
  const auto back_at = tone_levels(audio, 300).size();
  EXPECT_TRUE(testing::wait_for([&] { return windows_over(tone_levels(audio, 300), back_at) > 0; }, 40s))
      << "the microphone was not heard again";
  EXPECT_EQ(windows_over(tone_levels(audio, 700), 0), 0u) << "the speakers were recorded as the microphone";

  const auto err = desktop.stopped();
  EXPECT_NE(err.find("[pellum] The microphone (mic) is gone since " + missing.value("since", "")), std::string::npos)
      << err;
  EXPECT_NE(err.find("[pellum] The microphone is back after "), std::string::npos) << err;
}

// A quick thought started while no microphone is there: the speakers' monitor the
// server's default input fell to is never taken for it. The microphone is missing from
// the start, its seconds are silence, and the first one plugged in is taken.
TEST(MicrophoneGoneProgram, AQuickThoughtStartedWithNoMicrophoneIsSilenceUntilOneIsPluggedInAndNeverTheSpeakers) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  QuickThoughtDesktop desktop;
  auto& pulse = desktop.pulse;
  const auto& audio = desktop.audio;
  for (const std::string argument : {"source_name=mic", "sink_name=micsink"}) ASSERT_NO_FATAL_FAILURE(unload(pulse, argument));
  ASSERT_EQ(pulse.pactl({"get-default-source"}).out, "speakers.monitor\n");
  ASSERT_EQ(desktop.start(), "") << desktop.ended();
  ASSERT_TRUE(desktop.think([&] { return desktop.missing().has_value() || pulse.recorded_from("speakers.monitor"); }))
      << "the quick-thought key recorded nothing\n" << desktop.ended();
  ASSERT_TRUE(desktop.missing().has_value()) << "the speakers were taken for the microphone\n" << desktop.ended();
  const auto missing = *desktop.missing();
  EXPECT_EQ(missing.value("source", ""), "voice") << missing.dump();
  EXPECT_EQ(missing.value("device", ""), "default") << missing.dump();
  const auto status = desktop.status();
  EXPECT_EQ(nlohmann::json::parse(status, nullptr, false).value("missing_source", ""), "voice") << status;
  EXPECT_TRUE(testing::wait_for([&] { return seconds_in(audio) >= 3; }, 40s)) << "the recording did not go on";
  EXPECT_FALSE(pulse.recorded_from("speakers.monitor")) << "the speakers were taken for the microphone";

  pulse.load_module({"module-null-sink", "sink_name=usbsink", "rate=48000"});
  pulse.load_module({"module-remap-source", "master=usbsink.monitor", "source_name=usbmic"});
  pulse.load_module({"module-sine", "sink=usbsink", "frequency=300"});
  EXPECT_TRUE(testing::wait_for([&] { return !desktop.missing().has_value(); }, 40s))
      << "the microphone plugged in was not taken";
  const auto taken_at = tone_levels(audio, 300).size();
  EXPECT_TRUE(testing::wait_for([&] { return windows_over(tone_levels(audio, 300), taken_at) > 0; }, 40s))
      << "the microphone was not heard";
  EXPECT_EQ(windows_over(tone_levels(audio, 700), 0), 0u) << "the speakers were recorded as the microphone";

  const auto err = desktop.stopped();
  EXPECT_NE(err.find("[pellum] No microphone is there since " + missing.value("since", "") +
                     ": the default input, speakers.monitor, is an output's monitor"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[pellum] A microphone is there after "), std::string::npos) << err;
  EXPECT_EQ(err.find("Using input device: speakers.monitor"), std::string::npos) << err;
}

}  // namespace
}  // namespace orvane::desktop_app
