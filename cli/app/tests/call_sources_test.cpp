// A call recording while its devices come and go, through the real program on a private
// sound server: the call's side follows the default output however the recording was
// started, and lies where it played once it is back; a microphone that goes is named as
// missing, its stem never taking the far side's audio, until it is back.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "program.hpp"
#include "recording_audio.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::cli_app::call_sources {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using test_support::PulseServer;

std::string default_sink(const PulseServer& server) {
  const auto info = server.pactl({"info"}).out;
  const auto at = info.find("Default Sink: ");
  if (at == std::string::npos) return {};
  const auto from = at + 14;
  return info.substr(from, info.find('\n', from) - from);
}

// How many record streams read source `name` now.
std::size_t streams_on(const PulseServer& server, const std::string& name) {
  std::string index;
  std::istringstream sources(server.pactl({"list", "short", "sources"}).out);
  for (std::string line; std::getline(sources, line);) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos && line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1) == name)
      index = line.substr(0, tab);
  }
  std::size_t n = 0;
  std::istringstream outputs(server.pactl({"list", "short", "source-outputs"}).out);
  for (std::string line; std::getline(outputs, line);) {
    const auto tab = line.find('\t');
    n += !index.empty() && tab != std::string::npos && line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1) == index;
  }
  return n;
}

void unload(const PulseServer& server, const std::string& argument) {
  const auto index = module_with(server, argument);
  ASSERT_FALSE(index.empty()) << argument;
  ASSERT_TRUE(server.pactl({"unload-module", index}).ok()) << argument;
}

// The call's side follows the output the user hears, on every road: the headset that
// was the default output unplugged, a new output plugged in as the default, and the
// default changed again three seconds later.
class CallAudioFollowsTheDefaultOutput : public ::testing::TestWithParam<Road> {};

TEST_P(CallAudioFollowsTheDefaultOutput, GoneNewAndChangedAgain) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  PulseServer server;
  Home home;
  home.write_config(GetParam().settings);
  server.load_module({"module-null-sink", "sink_name=headset"});
  ASSERT_TRUE(server.pactl({"set-default-sink", "headset"}).ok());
  auto recording = home.start(with_probe_skipped(GetParam().args));
  const auto finish = [&] {
    (void)home.run({"stop"});
    return recording.finish();
  };
  ASSERT_TRUE(wait_until([&] { return server.recorded_from("headset.monitor"); })) << finish().err;

  unload(server, "sink_name=headset");
  const std::string fallback = default_sink(server);
  ASSERT_FALSE(fallback.empty());
  EXPECT_TRUE(wait_until([&] { return server.recorded_from(fallback + ".monitor"); })) << "gone";

  server.load_module({"module-null-sink", "sink_name=usb"});
  ASSERT_TRUE(server.pactl({"set-default-sink", "usb"}).ok());
  EXPECT_TRUE(wait_until([&] { return server.recorded_from("usb.monitor"); })) << "new";

  std::this_thread::sleep_for(3s);  // the change under test comes three seconds later
  ASSERT_TRUE(server.pactl({"set-default-sink", "speakers"}).ok());
  EXPECT_TRUE(wait_until([&] { return server.recorded_from("speakers.monitor") && !server.recorded_from("usb.monitor"); }))
      << "changed again";
  EXPECT_TRUE(server.recorded_from("mic")) << "the microphone records on";

  const Outcome r = finish();
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_NE(r.err.find("[pellum] Using system audio device: headset.monitor\n"), std::string::npos) << r.err;
  for (const std::string& output : {fallback, std::string("usb"), std::string("speakers")})
    EXPECT_NE(r.err.find("[pellum] Dual-source capture reconnected: mic + " + output + ".monitor\n"), std::string::npos)
        << output << "\n" << r.err;
  EXPECT_EQ(r.err.find("The recording stopped"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Roads, CallAudioFollowsTheDefaultOutput,
    ::testing::Values(Road{"RecordCall", {"record", "--call"}, ""},
                      Road{"RecordCallWithAMicrophoneNamed", {"record", "--call", "--source", "mic"}, ""},
                      Road{"RecordWithTheSettingsSources", {"record"}, "[recording.sources]\ncall = \"auto\"\n"}),
    road_name);

// Headphones the call is heard on, the default output, playing the far side's 700 Hz.
// Unplugged, they and what they play go.
struct Headphones {
  const PulseServer& server;
  void play() const { server.load_module({"module-sine", "sink=usb", "frequency=700"}); }
  void quiet() const { unload(server, "sink=usb frequency=700"); }
  void plug(bool playing = true) const {
    server.load_module({"module-null-sink", "sink_name=usb", "rate=48000"});
    ASSERT_TRUE(server.pactl({"set-default-sink", "usb"}).ok());
    if (playing) play();
  }
  void unplug() const {
    quiet();
    unload(server, "sink_name=usb");
  }
};

// The call's side unplugged and plugged back in mid-call, its output's monitor made
// anew: once it is heard again, what it plays lies where it played on the recording's
// time line, on every road, whether the recording waited for it as missing or followed
// the default output away and back.
class CallAudioThatGoesAndComesBack : public ::testing::TestWithParam<Road> {};

TEST_P(CallAudioThatGoesAndComesBack, LiesWhereItPlayedOnceItIsBack) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  PulseServer server;
  Home home;
  home.write_config(GetParam().settings);
  const Headphones headphones{server};
  headphones.plug(false);
  auto recording = home.start(with_probe_skipped(GetParam().args));
  const auto finish = [&] {
    (void)home.run({"stop"});
    return recording.finish();
  };
  const auto system = capture(home, "system");
  ASSERT_TRUE(wait_until([&] { return server.recorded_from("usb.monitor") && seconds_in(system) >= 2; }))
      << finish().err;
  const Done first = timed([&] { headphones.play(); });
  ASSERT_TRUE(wait_until([&] { return tone_from(system, 700, 0).has_value(); })) << finish().err;

  headphones.unplug();
  EXPECT_TRUE(grows_by(system, 3)) << "the recording stalled while the call's side was gone";
  // Back, and once they are heard again (a sink just made renders its first two seconds
  // before anyone reads it) what they play stops.
  const double back_at = seconds_in(system);
  headphones.plug();
  const auto stopped = stopped_once_heard(system, 700, back_at, [&] { headphones.quiet(); });
  const auto began = tone_from(system, 700, 0);
  ASSERT_TRUE(began && stopped.at);
  expect_apart_as_done(*began, *stopped.at, first, stopped.done);

  const Outcome r = finish();
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.err.find("The recording stopped"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Roads, CallAudioThatGoesAndComesBack,
    ::testing::Values(Road{"RecordCall", {"record", "--call"}, ""},
                      Road{"RecordWithTheOutputNamed", {"record", "--source", "mic", "--source", "usb.monitor"}, ""},
                      Road{"RecordWithTheSettingsSourcesAuto", {"record"}, "[recording.sources]\ncall = \"auto\"\n"}),
    road_name);

// The microphone of a headset: its own input, fed a 300 Hz tone, while the far side
// plays 700 Hz on the speakers. Unplugged, both go.
struct Headset {
  const PulseServer& server;
  void plug() const {
    server.load_module({"module-null-sink", "sink_name=headmicsink"});
    server.load_module({"module-remap-source", "master=headmicsink.monitor", "source_name=headmic"});
    server.load_module({"module-sine", "sink=headmicsink", "frequency=300"});
  }
  void unplug() const {
    unload(server, "source_name=headmic");
    unload(server, "sink_name=headmicsink");
  }
};

// A call on that headset: its microphone the default input, the far side's tone on the
// speakers, recorded by the program started with `args` until finish().
struct HeadsetCall {
  const PulseServer& server;
  const Home& home;
  Running recording;
  fs::path voice = capture(home, "voice");

  HeadsetCall(const PulseServer& server, const Home& home, const std::vector<std::string>& args)
      : server(server), home(home) {
    Headset{server}.plug();
    (void)server.pactl({"set-default-source", "headmic"});
    server.load_module({"module-sine", "sink=speakers", "frequency=700"});
    recording = home.start(with_probe_skipped(args));
  }
  // Whether it records the headset's microphone, two seconds of it on disk.
  bool under_way() const { return wait_until([&] { return server.recorded_from("headmic") && seconds_in(voice) >= 2; }); }
  Outcome finish() {
    (void)home.run({"stop"});
    return recording.finish();
  }
};

std::optional<nlohmann::json> missing_source(const Home& home) {
  const auto path = home.data() / "recording-sources.json";
  if (!fs::exists(path)) return std::nullopt;
  auto parsed = nlohmann::json::parse(slurp(path), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// The only microphone unplugged mid-call: the server's default input falls to the
// speakers' monitor, which must never become the user's stem. The microphone is named
// as missing where a missing system source is, and taken again once it is back.
class AMicrophoneThatGoesIsMissing : public ::testing::TestWithParam<Road> {};

TEST_P(AMicrophoneThatGoesIsMissing, UntilItIsBack) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  PulseServer server;
  Home home;
  home.write_config(GetParam().settings);
  unload(server, "source_name=mic");
  unload(server, "sink_name=micsink");
  const Headset headset{server};
  HeadsetCall call(server, home, GetParam().args);
  const auto& voice = call.voice;
  ASSERT_TRUE(call.under_way()) << call.finish().err;

  headset.unplug();
  ASSERT_TRUE(wait_until([&] { return missing_source(home).has_value(); })) << call.finish().err;
  const auto missing = *missing_source(home);
  EXPECT_EQ(missing.value("source", ""), "voice") << missing.dump();
  EXPECT_EQ(missing.value("device", ""), "headmic") << missing.dump();
  const Outcome status = home.run({"status"});
  const auto reported = nlohmann::json::parse(status.out, nullptr, false);
  ASSERT_FALSE(reported.is_discarded()) << status.out;
  EXPECT_EQ(reported.value("missing_source", ""), "voice") << status.out;
  EXPECT_EQ(reported.value("missing_since", ""), missing.value("since", "")) << status.out;
  EXPECT_TRUE(grows_by(voice, 3)) << "the recording went on";
  EXPECT_EQ(streams_on(server, "speakers.monitor"), 1u) << "only the call's side records the speakers";

  headset.plug();
  EXPECT_TRUE(wait_until([&] { return !missing_source(home).has_value(); })) << "back";
  EXPECT_TRUE(server.recorded_from("headmic"));
  // What reaches the stem from now on lies past the time the microphone was missing.
  const auto back_at = tone_levels(voice, 300).size();
  EXPECT_TRUE(wait_until([&] { return windows_over(tone_levels(voice, 300), back_at) > 0; }))
      << "the microphone was not taken back";

  // The far side's tone never reached the user's stem.
  EXPECT_EQ(windows_over(tone_levels(voice, 700), 0), 0u) << "the far side was recorded as the microphone";
  EXPECT_GT(windows_over(tone_levels(capture(home, "system"), 700), 0), 0u);

  const Outcome r = call.finish();
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_NE(r.err.find("[pellum] The microphone (headmic) is gone since " + missing.value("since", "") +
                       ": the recording goes on with the system audio alone"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("[pellum] The microphone is back after "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("speakers.monitor + speakers.monitor"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("The recording stopped"), std::string::npos) << r.err;
  // The note says that the voice stem's seconds away are silence, not a quiet room.
  const auto named = warnings_about(only_job(home), "voice");
  EXPECT_EQ(std::ranges::count(named, "audio-lost"), 1) << ::testing::PrintToString(named);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, AMicrophoneThatGoesIsMissing,
    ::testing::Values(Road{"RecordCall", {"record", "--call"}, ""},
                      Road{"RecordWithTheMicrophoneNamed", {"record", "--source", "headmic", "--source", "speakers.monitor"}, ""},
                      Road{"RecordWithTheSettingsSourcesAuto", {"record"},
                           "[recording.sources]\nvoice = \"auto\"\ncall = \"auto\"\n"}),
    road_name);

// With another microphone left, the one unplugged gives way to it as the default input
// does: nothing is missing, and the far side stays out of the user's stem.
TEST(AMicrophoneThatGoes, GivesWayToTheNewDefaultMicrophone) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  PulseServer server;
  Home home;
  HeadsetCall call(server, home, {"record", "--call"});
  const auto& voice = call.voice;
  ASSERT_TRUE(call.under_way()) << call.finish().err;
  Headset{server}.unplug();
  EXPECT_TRUE(wait_until([&] { return server.recorded_from("mic"); }));
  EXPECT_TRUE(grows_by(voice, 3));
  EXPECT_FALSE(missing_source(home).has_value());
  EXPECT_EQ(windows_over(tone_levels(voice, 700), 0), 0u);
  const Outcome r = call.finish();
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_NE(r.err.find("[pellum] Dual-source capture reconnected: mic + speakers.monitor\n"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace orvane::cli_app::call_sources
