// The microphone unplugged in the middle of a recording, or none there when it starts,
// on each road the desktop records a microphone by: a quick thought (the microphone
// alone) and a call recorded through the recorder helper where `make install` puts it
// (started from the tray). In the release program under Xvfb with a session bus and a
// private sound server: the server's default input falls to the speakers' monitor,
// which is never recorded in its place. The microphone is named as missing
// (recording-sources.json, `pellum status`, and a call's note), its seconds are silence
// on the recording's time line, and it is taken (back) once one is plugged in.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "installed_tree.hpp"
#include "tray_bus.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/tone_levels.hpp"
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

// A growing mono WAV as far as it is written: 16-bit (a quick thought's recording) or
// float (a call's stem).
struct Audio {
  int rate = 0;
  std::vector<float> samples;
  double seconds() const { return rate > 0 ? static_cast<double>(samples.size()) / rate : 0.0; }
};

Audio read_audio(const fs::path& wav) {
  std::string bytes;
  try {
    bytes = testing::slurp(wav);
  } catch (const std::exception&) {
    return {};
  }
  Audio audio;
  std::uint16_t tag = 0, bits = 0;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    const std::string id = bytes.substr(at, 4);
    if (id == "fmt " && at + 24 <= bytes.size()) {
      std::memcpy(&tag, bytes.data() + at + 8, 2);
      std::memcpy(&audio.rate, bytes.data() + at + 12, 4);
      std::memcpy(&bits, bytes.data() + at + 22, 2);
    }
    if (id == "data") {
      // A header not yet brought up to date says less than is there: read to the end.
      const std::size_t width = bits / 8;
      for (std::size_t i = at + 8; width > 0 && i + width <= bytes.size(); i += width) {
        if (tag == 3 && width == 4) {
          float sample = 0;
          std::memcpy(&sample, bytes.data() + i, 4);
          audio.samples.push_back(sample);
        } else if (width == 2) {
          std::int16_t sample = 0;
          std::memcpy(&sample, bytes.data() + i, 2);
          audio.samples.push_back(sample / 32768.0f);
        }
      }
      break;
    }
    at += 8 + size + (size & 1);
  }
  return audio;
}

// The amplitude of `frequency` in each 100 ms of a recording.
std::vector<double> tone_levels(const fs::path& wav, double frequency) {
  const Audio audio = read_audio(wav);
  return test_support::tone_levels(audio.samples, audio.rate, frequency);
}

std::size_t windows_over(const std::vector<double>& levels, std::size_t from) {
  std::size_t n = 0;
  for (std::size_t i = from; i < levels.size(); ++i) n += levels[i] > 0.01;
  return n;
}

double seconds_in(const fs::path& wav) { return read_audio(wav).seconds(); }

// A road the desktop records a microphone by.
struct Road {
  std::string row;
  // A call through the recorder helper of the installed tree, started from the tray;
  // else a quick thought, started by its key.
  bool call = false;
};

void PrintTo(const Road& road, std::ostream* out) { *out << road.row; }

// The release desktop program under Xvfb with a session bus and the sound server, its
// quick-thought key Ctrl+Shift+M; the speakers play 700 Hz.
struct RecordingDesktop {
  explicit RecordingDesktop(Road road) : road(std::move(road)) {}

  Road road;
  PulseServer pulse;
  test_support::Xvfb x;
  test_support::DbusSession session;
  testing::AppHome home;
  testing::ProgramTree tree = testing::build_tree();
  testing::AppHome::Running app;
  std::optional<testing::EndsWithTheTest> ender;
  std::optional<testing::Bus> bus;
  std::optional<std::string> owner;
  const fs::path sources = home.data() / "recording-sources.json";

  // Started with the tray's item on the bus; the error text when it is not.
  std::string start() {
    home.use_cores(1);
    if (!home.use_test_transcription(
            "[consent]\nmode = \"off\"\n[live_transcript]\nrecording_sidecar = false\n"
            "[global_hotkey]\nshortcut_enabled = true\nshortcut = \"CmdOrCtrl+Shift+M\"\n"))
      return "no test transcription";
    if (road.call) {
      std::string why;
      tree = testing::installed_tree(home, home.root() / "prefix", why);
      if (tree.app.empty()) return "not installed: " + why;
    }
    pulse.load_module({"module-sine", "sink=speakers", "frequency=700"});
    app = home.start(tree.app.c_str(), {"pellum-app"},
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
  // The recording started as a user starts it, by the quick-thought key or the tray's
  // Start Recording, taken again only when a patience passes without `recording`.
  template <class P>
  bool record(P recording) {
    if (road.call) {
      return testing::act_until(
          [&] {
            if (const auto entry = testing::entry_labelled(bus->menu_of(*owner), "Start Recording"); entry && entry->enabled)
              bus->click(*owner, entry->id);
          },
          recording);
    }
    test_support::XcbKeyboard keys(x.display());
    return testing::act_until([&] { keys.chord({0xffe3, 0xffe1, 'm'}); }, recording);
  }
  // What the microphone's side of the recording is written to.
  fs::path audio() const {
    if (!road.call) return home.data() / "current.wav";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home.data() / "native-captures", ec))
      if (entry.path().filename().string().ends_with("-call.voice.wav")) return entry.path();
    return home.data() / "native-captures" / "none.voice.wav";
  }
  // The speakers' monitor is read by a call's side, never for its microphone.
  bool speakers_taken() const { return pulse.readers_of("speakers.monitor") > (road.call ? 1 : 0); }
  std::optional<nlohmann::json> missing() const {
    if (!fs::exists(sources)) return std::nullopt;
    auto parsed = nlohmann::json::parse(testing::slurp(sources), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  }
  std::string status() {
    return home.run(tree.pellum.c_str(), {"pellum", "status"},
                    {{"ORVANE_DATA_DIR", home.data().string()}, {"ORVANE_CONFIG_PATH", home.config().string()}})
        .out;
  }
  // Stopped from the tray; for a call, the note that is written of it (empty when none
  // came), then the program's standard error.
  std::string stopped(std::string& note) {
    if (owner) testing::stop_from_tray(*bus, *owner);
    if (road.call) {
      testing::wait_for([&] { return !(note = testing::note_words(home)).empty(); }, 180s);
    }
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

class MicrophoneGone : public ::testing::TestWithParam<Road> {};

// The microphone unplugged in the middle of the recording, then plugged in again and
// made the default input.
TEST_P(MicrophoneGone, IsSilenceUntilItIsBackAndNeverTheSpeakers) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  RecordingDesktop desktop(GetParam());
  auto& pulse = desktop.pulse;
  pulse.load_module({"module-sine", "sink=micsink", "frequency=300"});
  ASSERT_EQ(desktop.start(), "") << desktop.ended();
  ASSERT_TRUE(desktop.record([&] { return pulse.recorded_from("mic") && seconds_in(desktop.audio()) >= 2; }))
      << "nothing was recorded\n" << desktop.ended();
  const fs::path audio = desktop.audio();

  for (const std::string argument : {"source_name=mic", "sink_name=micsink"}) ASSERT_NO_FATAL_FAILURE(unload(pulse, argument));
  ASSERT_TRUE(testing::wait_for([&] { return desktop.missing().has_value(); }, 40s)) << "the microphone was never missing";
  const auto missing = *desktop.missing();
  EXPECT_EQ(missing.value("source", ""), "voice") << missing.dump();
  EXPECT_EQ(missing.value("device", ""), "mic") << missing.dump();
  const auto status = desktop.status();
  EXPECT_EQ(nlohmann::json::parse(status, nullptr, false).value("missing_source", ""), "voice") << status;
  const double before = seconds_in(audio);
  EXPECT_TRUE(testing::wait_for([&] { return seconds_in(audio) >= before + 3; }, 40s))
      << "the microphone's side of the recording stalled";
  EXPECT_FALSE(desktop.speakers_taken()) << "the speakers were taken for the microphone";

  pulse.load_module({"module-null-sink", "sink_name=micsink", "rate=48000"});
  pulse.load_module({"module-remap-source", "master=micsink.monitor", "source_name=mic"});
  pulse.load_module({"module-sine", "sink=micsink", "frequency=300"});
  ASSERT_TRUE(pulse.pactl({"set-default-source", "mic"}).ok());
  EXPECT_TRUE(testing::wait_for([&] { return !desktop.missing().has_value(); }, 40s)) << "never taken back";
  const auto back_at = tone_levels(audio, 300).size();
  EXPECT_TRUE(testing::wait_for([&] { return windows_over(tone_levels(audio, 300), back_at) > 0; }, 40s))
      << "the microphone was not heard again";
  EXPECT_EQ(windows_over(tone_levels(audio, 700), 0), 0u) << "the speakers were recorded as the microphone";

  std::string note;
  const auto err = desktop.stopped(note);
  const std::string gone = "The microphone (mic) is gone since " + missing.value("since", "");
  EXPECT_NE(err.find("[pellum] " + gone), std::string::npos) << err;
  EXPECT_NE(err.find("[pellum] The microphone is back after "), std::string::npos) << err;
  if (desktop.road.call) {
    EXPECT_NE(note.find(gone), std::string::npos) << "the note does not name the missing microphone:\n" << note;
    EXPECT_NE(note.find("The microphone is back after "), std::string::npos) << note;
    EXPECT_EQ(note.find("interrupted for approximately"), std::string::npos) << note;
  }
}

// A recording started while no microphone is there: the speakers' monitor the server's
// default input fell to is never taken for it. The microphone is missing from the
// start, its seconds are silence, and the first one plugged in is taken.
TEST_P(MicrophoneGone, StartedWithNoneIsSilenceUntilOneIsPluggedInAndNeverTheSpeakers) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  RecordingDesktop desktop(GetParam());
  auto& pulse = desktop.pulse;
  for (const std::string argument : {"source_name=mic", "sink_name=micsink"}) ASSERT_NO_FATAL_FAILURE(unload(pulse, argument));
  ASSERT_EQ(pulse.pactl({"get-default-source"}).out, "speakers.monitor\n");
  ASSERT_EQ(desktop.start(), "") << desktop.ended();
  ASSERT_TRUE(desktop.record([&] { return desktop.missing().has_value() || desktop.speakers_taken(); }))
      << "nothing was recorded\n" << desktop.ended();
  ASSERT_TRUE(desktop.missing().has_value()) << "the speakers were taken for the microphone\n" << desktop.ended();
  const auto missing = *desktop.missing();
  EXPECT_EQ(missing.value("source", ""), "voice") << missing.dump();
  EXPECT_EQ(missing.value("device", ""), "default") << missing.dump();
  const auto status = desktop.status();
  EXPECT_EQ(nlohmann::json::parse(status, nullptr, false).value("missing_source", ""), "voice") << status;
  EXPECT_TRUE(testing::wait_for([&] { return seconds_in(desktop.audio()) >= 3; }, 40s)) << "the recording did not go on";
  const fs::path audio = desktop.audio();
  EXPECT_FALSE(desktop.speakers_taken()) << "the speakers were taken for the microphone";

  pulse.load_module({"module-null-sink", "sink_name=usbsink", "rate=48000"});
  pulse.load_module({"module-remap-source", "master=usbsink.monitor", "source_name=usbmic"});
  pulse.load_module({"module-sine", "sink=usbsink", "frequency=300"});
  EXPECT_TRUE(testing::wait_for([&] { return !desktop.missing().has_value(); }, 40s))
      << "the microphone plugged in was not taken";
  const auto taken_at = tone_levels(audio, 300).size();
  EXPECT_TRUE(testing::wait_for([&] { return windows_over(tone_levels(audio, 300), taken_at) > 0; }, 40s))
      << "the microphone was not heard";
  EXPECT_EQ(windows_over(tone_levels(audio, 700), 0), 0u) << "the speakers were recorded as the microphone";

  std::string note;
  const auto err = desktop.stopped(note);
  const std::string none = "No microphone is there since " + missing.value("since", "") +
                           ": the default input, speakers.monitor, is an output's monitor";
  EXPECT_NE(err.find("[pellum] " + none), std::string::npos) << err;
  EXPECT_NE(err.find("[pellum] A microphone is there after "), std::string::npos) << err;
  EXPECT_EQ(err.find("Using input device: speakers.monitor"), std::string::npos) << err;
  if (desktop.road.call) {
    EXPECT_NE(note.find(none), std::string::npos) << "the note does not name the missing microphone:\n" << note;
    EXPECT_NE(note.find("A microphone is there after "), std::string::npos) << note;
  }
}

INSTANTIATE_TEST_SUITE_P(MicrophoneGoneProgram, MicrophoneGone,
                         ::testing::Values(Road{"QuickThought", false}, Road{"CallThroughItsRecorder", true}),
                         [](const auto& info) { return info.param.row; });

}  // namespace
}  // namespace orvane::desktop_app
