// The microphone unplugged in the middle of a recording, or none there when a recording
// starts, through the real program on a private sound server, on every road that
// records one (alone or as the voice of a call): the server's default input falls to
// the speakers' monitor, which must never be recorded in its place. The microphone is
// named as missing, its seconds are silence, and it is taken (back) once one is plugged
// in; it lies on the recording's time line for as long as it was away, so what follows
// lies where it was said.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <sstream>

#include "engine_home.hpp"
#include "program.hpp"
#include "recording_audio.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::cli_app::microphone_gone {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using test_support::PulseServer;

// The server's own microphone ("mic", the default input) hears a 300 Hz tone; the
// speakers play 700 Hz. Unplugged, the microphone and its tone go: left playing, the
// server would move the tone to the speakers and back with the microphone.
struct Microphone {
  const PulseServer& server;
  void tone() const { server.load_module({"module-sine", "sink=micsink", "frequency=300"}); }
  void quiet() const {
    if (const auto index = module_with(server, "sink=micsink"); !index.empty()) {
      ASSERT_TRUE(server.pactl({"unload-module", index}).ok());
    }
  }
  void unplug() const {
    quiet();
    unplug_the_microphone(server);
  }
  void plug() const {
    server.load_module({"module-null-sink", "sink_name=micsink", "rate=48000"});
    server.load_module({"module-remap-source", "master=micsink.monitor", "source_name=mic"});
    tone();
  }
};

std::optional<nlohmann::json> missing_source(const Home& home) {
  const auto path = home.data() / "recording-sources.json";
  if (!fs::exists(path)) return std::nullopt;
  auto parsed = nlohmann::json::parse(slurp(path), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// The newest file of a folder, once there is one.
fs::path newest_in(const fs::path& folder) {
  fs::path newest;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (newest.empty() || entry.last_write_time() > fs::last_write_time(newest)) newest = entry.path();
  return newest;
}

// A road that records the microphone (alone, or as the voice of a call), and where the
// microphone's audio lies while it runs.
struct MicrophoneRoad {
  std::string name;
  std::vector<std::string> args;
  enum class Kind { Recording, Live, Dictation, Call } kind = Kind::Recording;
  std::string settings;

  fs::path audio(const Home& home) const {
    switch (kind) {
      case Kind::Recording: return capture(home);
      case Kind::Live: return home.data() / "live-transcript.wav";
      case Kind::Dictation: return newest_in(home.data() / "dictation-recovery");
      case Kind::Call: return capture(home, "voice");
    }
    return {};
  }
};

// The settings a road runs with: the random-weight model for the roads that decode.
void set_up(Home& home, const MicrophoneRoad& road) {
  using Kind = MicrophoneRoad::Kind;
  if (road.kind == Kind::Live || road.kind == Kind::Dictation) {
    ASSERT_EQ(set_up_engine_home(home), "");
    std::ofstream(home.config(), std::ios::app)
        << "[live_transcript]\nmodel = \"test\"\npromote_on_stop = \"off\"\n[dictation]\nmodel = \"test\"\n";
  }
  std::ofstream(home.config(), std::ios::app) << road.settings;
}

void PrintTo(const MicrophoneRoad& road, std::ostream* os) { *os << road.name; }

class AMicrophoneThatGoes : public ::testing::TestWithParam<MicrophoneRoad> {};

TEST_P(AMicrophoneThatGoes, IsSilenceUntilItIsBackAndNeverTheSpeakers) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  const auto& road = GetParam();
  using Kind = MicrophoneRoad::Kind;
  const bool call = road.kind == Kind::Call;
  PulseServer server;
  Home home;
  ASSERT_NO_FATAL_FAILURE(set_up(home, road));
  const Microphone microphone{server};
  server.load_module({"module-sine", "sink=speakers", "frequency=700"});
  auto running = home.start(road.args, {{"PULSE_SERVER", server.server()}});
  const auto finish = [&] {
    if (road.kind == Kind::Dictation)
      ::kill(running.pid, SIGINT);
    else
      (void)home.run({"stop"});
    return running.finish();
  };
  ASSERT_TRUE(wait_until([&] { return server.recorded_from("mic") && seconds_in(road.audio(home)) >= 2; }))
      << finish().err;
  const auto audio = road.audio(home);
  // The microphone hears a tone begin, then goes.
  const Done first = timed([&] { microphone.tone(); });
  ASSERT_TRUE(wait_until([&] { return tone_from(audio, 300, 0).has_value(); })) << finish().err;

  microphone.unplug();
  ASSERT_TRUE(wait_until([&] { return missing_source(home).has_value(); })) << finish().err;
  const auto missing = *missing_source(home);
  EXPECT_EQ(missing.value("source", ""), "voice") << missing.dump();
  EXPECT_EQ(missing.value("device", ""), "mic") << missing.dump();
  const Outcome status = home.run({"status"});
  const auto reported = nlohmann::json::parse(status.out, nullptr, false);
  EXPECT_EQ(reported.value("missing_source", ""), "voice") << status.out;
  EXPECT_EQ(reported.value("missing_since", ""), missing.value("since", "")) << status.out;
  // Its seconds are written as they pass, silent.
  EXPECT_TRUE(grows_by(audio, 3)) << "the recording stalled while the microphone was gone";
  EXPECT_EQ(server.readers_of("speakers.monitor"), call ? 1 : 0) << "the speakers were taken for the microphone";

  // Back with its tone, and once that is heard again the tone stops. A stop, since a
  // microphone just plugged in hears nothing of its first two seconds (the server's new
  // sink rendered them before anyone read it), and a stem of two grows with the other
  // meanwhile, so its length does not say when the microphone records again.
  const double back_at = seconds_in(audio);
  microphone.plug();
  EXPECT_TRUE(wait_until([&] { return !missing_source(home).has_value(); })) << "never taken back";
  const auto stopped = stopped_once_heard(audio, 300, back_at, [&] { microphone.quiet(); });
  // The first tone's start and the second's stop lie as far apart as they happened: the
  // time the microphone was away, and its opening again, are on the time line.
  const auto began = tone_from(audio, 300, 0);
  ASSERT_TRUE(began && stopped.at);
  expect_apart_as_done(*began, *stopped.at, first, stopped.done);

  const auto speakers = windows_over(tone_levels(audio, 700), 0);
  const Outcome r = finish();
  EXPECT_EQ(speakers, 0u) << "the speakers were recorded as the microphone";
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_NE(r.err.find("[pellum] The microphone (mic) is gone since " + missing.value("since", "") + ": "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("[pellum] The microphone is back after "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Audio device switched"), std::string::npos) << r.err;
  // The note says that its seconds away are silence, not a quiet room.
  if (road.kind == Kind::Recording || call) {
    const auto named = warnings_about(only_job(home), "voice");
    EXPECT_EQ(std::ranges::count(named, "audio-lost"), 1) << ::testing::PrintToString(named);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, AMicrophoneThatGoes,
    ::testing::Values(MicrophoneRoad{"Record", {"record"}},
                      MicrophoneRoad{"RecordQuickThought", {"record", "--mode", "quick-thought"}},
                      MicrophoneRoad{"RecordWithTheMicrophoneNamed", {"record", "--source", "mic"}},
                      MicrophoneRoad{"Live", {"live"}, MicrophoneRoad::Kind::Live},
                      MicrophoneRoad{"Dictate", {"dictate", "--stdout", "--note-only"}, MicrophoneRoad::Kind::Dictation},
                      MicrophoneRoad{"RecordCall", with_probe_skipped({"record", "--call"}), MicrophoneRoad::Kind::Call},
                      MicrophoneRoad{"RecordWithTheMicrophoneAndTheMonitorNamed",
                                     with_probe_skipped({"record", "--source", "mic", "--source", "speakers.monitor"}),
                                     MicrophoneRoad::Kind::Call},
                      MicrophoneRoad{"RecordWithTheSettingsSourcesAuto", with_probe_skipped({"record"}),
                                     MicrophoneRoad::Kind::Call, "[recording.sources]\ncall = \"auto\"\n"}),
    [](const ::testing::TestParamInfo<MicrophoneRoad>& info) { return info.param.name; });

// The first microphone plugged in, which the server makes its default input: a USB one
// that hears 300 Hz.
void plug_usb_microphone(const PulseServer& server) {
  server.load_module({"module-null-sink", "sink_name=usbsink", "rate=48000"});
  server.load_module({"module-remap-source", "master=usbsink.monitor", "source_name=usbmic"});
  server.load_module({"module-sine", "sink=usbsink", "frequency=300"});
}

// No microphone at all: the server's default input is the speakers' monitor, playing
// 700 Hz.
void no_microphone(const PulseServer& server) {
  Microphone{server}.unplug();
  ASSERT_EQ(server.pactl({"get-default-source"}).out, "speakers.monitor\n");
  server.load_module({"module-sine", "sink=speakers", "frequency=700"});
}

// A recording started while no microphone is there: the speakers' monitor the default
// input fell to is never taken for it. The microphone is missing from the start, its
// seconds are silence, and the first one plugged in is taken.
class AMicrophoneMissingAtTheStart : public ::testing::TestWithParam<MicrophoneRoad> {};

TEST_P(AMicrophoneMissingAtTheStart, IsSilenceUntilOneIsPluggedInAndNeverTheSpeakers) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  const auto& road = GetParam();
  const bool call = road.kind == MicrophoneRoad::Kind::Call;
  PulseServer server;
  Home home;
  ASSERT_NO_FATAL_FAILURE(set_up(home, road));
  ASSERT_NO_FATAL_FAILURE(no_microphone(server));
  auto running = home.start(road.args, {{"PULSE_SERVER", server.server()}});
  const auto finish = [&] {
    (void)home.run({"stop"});
    return running.finish();
  };
  ASSERT_TRUE(wait_until([&] { return missing_source(home).has_value(); })) << finish().err;
  const auto missing = *missing_source(home);
  EXPECT_EQ(missing.value("source", ""), "voice") << missing.dump();
  EXPECT_EQ(missing.value("device", ""), "default") << missing.dump();
  const Outcome status = home.run({"status"});
  const auto reported = nlohmann::json::parse(status.out, nullptr, false);
  EXPECT_EQ(reported.value("missing_source", ""), "voice") << status.out;
  EXPECT_EQ(reported.value("missing_since", ""), missing.value("since", "")) << status.out;
  // Its seconds are written as they pass, silent; only a call's own side hears the speakers.
  const auto audio = road.audio(home);
  EXPECT_TRUE(wait_until([&] { return seconds_in(audio) >= 3; })) << "the recording did not go on";
  EXPECT_EQ(server.readers_of("speakers.monitor"), call ? 1 : 0) << "the speakers were taken for the microphone";

  plug_usb_microphone(server);
  EXPECT_TRUE(wait_until([&] { return !missing_source(home).has_value(); })) << "the microphone plugged in was not taken";
  EXPECT_TRUE(server.recorded_from("usbmic"));
  const auto taken_at = tone_levels(audio, 300).size();
  EXPECT_TRUE(wait_until([&] { return windows_over(tone_levels(audio, 300), taken_at) > 0; }))
      << "the microphone was not heard";

  const auto speakers = windows_over(tone_levels(audio, 700), 0);
  const auto far_side = call ? windows_over(tone_levels(capture(home, "system"), 700), 0) : 1;
  const Outcome r = finish();
  EXPECT_EQ(speakers, 0u) << "the speakers were recorded as the microphone";
  EXPECT_GT(far_side, 0u) << "the call's own side was not recorded";
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_NE(r.err.find("[pellum] No microphone is there since " + missing.value("since", "") +
                       ": the default input, speakers.monitor, is an output's monitor, never recorded in its place."),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("[pellum] A microphone is there after "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("input device: speakers.monitor"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Audio device switched"), std::string::npos) << r.err;
  // The note says that the seconds before it came are silence, not a quiet room: a call's
  // voice stem begins late, a recording of the microphone alone lost them.
  if (road.kind == MicrophoneRoad::Kind::Recording || call) {
    const auto named = warnings_about(only_job(home), "voice");
    EXPECT_EQ(std::ranges::count(named, call ? "stem-begins-late" : "audio-lost"), 1) << ::testing::PrintToString(named);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, AMicrophoneMissingAtTheStart,
    ::testing::Values(MicrophoneRoad{"Record", {"record"}},
                      MicrophoneRoad{"RecordQuickThought", {"record", "--mode", "quick-thought"}},
                      MicrophoneRoad{"Live", {"live"}, MicrophoneRoad::Kind::Live},
                      MicrophoneRoad{"RecordCall", with_probe_skipped({"record", "--call"}), MicrophoneRoad::Kind::Call},
                      MicrophoneRoad{"RecordWithTheSettingsSourcesAuto", with_probe_skipped({"record"}),
                                     MicrophoneRoad::Kind::Call, "[recording.sources]\ncall = \"auto\"\n"}),
    [](const ::testing::TestParamInfo<MicrophoneRoad>& info) { return info.param.name; });

// A monitor the user names is the user's choice, with no microphone there as with one:
// it is recorded, and nothing is missing.
class AMonitorNamedAtTheStart : public ::testing::TestWithParam<MicrophoneRoad> {};

TEST_P(AMonitorNamedAtTheStart, IsRecorded) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  PulseServer server;
  Home home;
  ASSERT_NO_FATAL_FAILURE(set_up(home, GetParam()));
  ASSERT_NO_FATAL_FAILURE(no_microphone(server));
  auto running = home.start(GetParam().args, {{"PULSE_SERVER", server.server()}});
  const auto audio = capture(home);
  EXPECT_TRUE(wait_until([&] { return windows_over(tone_levels(audio, 700), 0) > 0; })) << "the monitor named was not recorded";
  EXPECT_FALSE(missing_source(home).has_value());
  (void)home.run({"stop"});
  const Outcome r = running.finish();
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_NE(r.err.find("[pellum] Using input device: speakers.monitor\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("No microphone is there"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Roads, AMonitorNamedAtTheStart,
    ::testing::Values(MicrophoneRoad{"RecordWithTheSourceNamed", {"record", "--source", "speakers.monitor"}},
                      MicrophoneRoad{"RecordWithTheDeviceSetting", {"record"}, MicrophoneRoad::Kind::Recording,
                                     "[recording]\ndevice = \"speakers.monitor\"\n"}),
    [](const ::testing::TestParamInfo<MicrophoneRoad>& info) { return info.param.name; });

// A dictation of the speakers is never right: with no microphone at all it is refused as
// a dictation with none to choose is, and the speakers are never listened to.
TEST(AMicrophoneMissingAtTheStart, RefusesADictation) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  PulseServer server;
  Home home;
  ASSERT_NO_FATAL_FAILURE(set_up(home, {"Dictate", {}, MicrophoneRoad::Kind::Dictation}));
  ASSERT_NO_FATAL_FAILURE(no_microphone(server));
  auto running = home.start({"dictate", "--stdout", "--note-only"}, {{"PULSE_SERVER", server.server()}});
  bool listened = false;
  const bool ended = wait_until([&] {
    listened = listened || server.recorded_from("speakers.monitor");
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(running.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == running.pid;
  });
  if (!ended) ::kill(running.pid, SIGINT);
  const Outcome r = running.finish();
  EXPECT_TRUE(ended) << "the dictation did not end\n" << r.err;
  EXPECT_FALSE(listened) << "the speakers were listened to as the microphone";
  EXPECT_NE(r.code(), 0) << r.err;
  EXPECT_NE(r.err.find("No usable dictation microphone. Open Dictation settings and choose a connected microphone."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace orvane::cli_app::microphone_gone
