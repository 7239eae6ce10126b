// The two stems of a call share one clock, through the real program on a private sound
// server: a tone into the microphone and another on the output, both stopped at one
// instant, stop within one 100 ms chunk of each other in the stems, on every road a call
// recording starts from, after the system-audio readiness probe and without it. The
// probe leaves the output's monitor rendered ahead, so its stream delivers a second or
// more after the microphone's: counted from their own starts, the stems were that far
// apart.
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>

#include "program.hpp"
#include "recording_audio.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::cli_app::call_stems {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using test_support::PulseServer;

constexpr double near_tone = 300;
constexpr double far_tone = 700;

class CallStemsShareOneClock : public ::testing::TestWithParam<Road> {};

TEST_P(CallStemsShareOneClock, ToneStoppedInBothAtOnceStopsAtOnePlaceInBoth) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  PulseServer server;
  Home home;
  home.write_config(GetParam().settings);
  auto near = server.play(tone(server, near_tone), "micsink");
  auto far = server.play(tone(server, far_tone), "speakers");
  auto recording = home.start(GetParam().args);
  const auto finish = [&] {
    (void)home.run({"stop"});
    return recording.finish();
  };
  const auto voice = capture(home, "voice");
  const auto system = capture(home, "system");
  ASSERT_TRUE(wait_until([&] { return holds(voice, near_tone) && holds(system, far_tone); })) << finish().err;

  ::kill(near->pid(), SIGKILL);
  ::kill(far->pid(), SIGKILL);
  (void)near->wait();
  (void)far->wait();
  ASSERT_TRUE(grows_by(voice, 1.5) && grows_by(system, 1.5)) << finish().err;
  const auto voice_stop = tone_stop(voice, near_tone);
  const auto system_stop = tone_stop(system, far_tone);
  const Outcome r = finish();
  EXPECT_EQ(r.code(), 0) << r.err;
  ASSERT_TRUE(voice_stop && system_stop) << r.err;
  EXPECT_NEAR(*voice_stop, *system_stop, 0.1) << "the voice stem stops at " << *voice_stop << " s, the system stem at "
                                              << *system_stop << " s\n"
                                              << r.err;
  // Neither side is called damaged for a start later than the other's, or for an end.
  EXPECT_EQ(r.err.find("capture was damaged"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Roads, CallStemsShareOneClock,
    ::testing::Values(
        Road{"RecordCall", {"record", "--call"}, ""},
        Road{"RecordCallWithoutTheProbe", with_probe_skipped({"record", "--call"}), ""},
        Road{"RecordTwoSourcesNamed",
             {"record", "--call", "--source", "mic", "--source", "speakers.monitor"},
             ""},
        Road{"RecordWithTheSettingsSources", {"record"},
             "[recording.sources]\nvoice = \"mic\"\ncall = \"speakers.monitor\"\n"}),
    road_name);

}  // namespace
}  // namespace orvane::cli_app::call_stems
