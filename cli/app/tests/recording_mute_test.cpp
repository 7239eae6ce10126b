// The microphone mute through the real program on a private sound server: a mute set
// while nothing records holds for the next recording, whichever road starts it, which
// says so, records silence for the microphone until it is unmuted, and ends the mute
// with itself.
#include <gtest/gtest.h>

#include "program.hpp"
#include "recording_audio.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::cli_app::recording_mute {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using test_support::PulseServer;

// The road and the file that holds the microphone's audio while it records.
struct MutedRoad {
  Road road;
  const char* stem;  // none: the capture itself
};

void PrintTo(const MutedRoad& muted, std::ostream* os) { *os << muted.road.name; }

class APendingMute : public ::testing::TestWithParam<MutedRoad> {};

TEST_P(APendingMute, HoldsForTheNextRecordingWhichSaysSo) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  const auto& [road, stem] = GetParam();
  PulseServer server;
  Home home;
  home.write_config(road.settings);
  server.load_module({"module-sine", "sink=micsink", "frequency=300"});
  const Outcome muted = home.run({"mic-toggle", "--state", "on"});
  ASSERT_EQ(muted.code(), 0) << muted.err;
  EXPECT_EQ(muted.err,
            "[pellum] No active recording — the sentinel is set and the next recording starts with the microphone "
            "muted.\n");

  auto recording = home.start(road.args);
  const auto finish = [&] {
    (void)home.run({"stop"});
    return recording.finish();
  };
  const auto voice = capture(home, stem);
  ASSERT_TRUE(wait_until([&] { return seconds_in(voice) >= 2; })) << finish().err;
  EXPECT_EQ(windows_over(tone_levels(voice, 300), 0), 0u) << "the muted microphone was recorded";
  const auto status = nlohmann::json::parse(home.run({"status"}).out, nullptr, false);
  EXPECT_EQ(status.value("mic_muted", false), true) << status.dump();

  // Unmuted mid-recording, the microphone is heard again.
  ASSERT_EQ(home.run({"mic-toggle", "--state", "off"}).code(), 0);
  EXPECT_TRUE(wait_until([&] { return windows_over(tone_levels(voice, 300), 0) > 0; })) << "still muted";
  ASSERT_EQ(home.run({"mic-toggle", "--state", "on"}).code(), 0);

  const Outcome r = finish();
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_NE(r.err.find("[pellum] The microphone is muted (`pellum mic-toggle` was set before this recording): "),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(home.data() / "mic_mute")) << "the mute ends with the recording it held for";
}

INSTANTIATE_TEST_SUITE_P(
    Roads, APendingMute,
    ::testing::Values(MutedRoad{{"Record", {"record"}, ""}, nullptr},
                      MutedRoad{{"RecordQuickThought", {"record", "--mode", "quick-thought"}, ""}, nullptr},
                      MutedRoad{{"RecordCall", with_probe_skipped({"record", "--call"}), ""}, "voice"},
                      MutedRoad{{"RecordWithTheSettingsSources", with_probe_skipped({"record"}),
                                 "[recording.sources]\ncall = \"auto\"\n"},
                                "voice"}),
    [](const ::testing::TestParamInfo<MutedRoad>& info) { return info.param.road.name; });

}  // namespace
}  // namespace orvane::cli_app::recording_mute
