// A recording held up for 15 s goes on, through the release program on a private sound
// server: the recorder stopped (`kill -STOP`, Ctrl-Z, a suspended session) or the sound
// server stopped, and then continued. What the server kept for it arrives at once and
// is written, the pause lies on the recording's one time line (a tone stopped after it
// lies where it was stopped, in both stems of a call alike), and `stop` queues it. A
// microphone that goes on delivering while the recorder is stopped (as hardware does,
// here a 16 kHz source) hands it fifteen seconds at once.
#include <gtest/gtest.h>

#include <signal.h>

#include <nlohmann/json.hpp>

#include "program.hpp"
#include "recording_audio.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::cli_app::recording_pause {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using test_support::PulseServer;

using Clock = std::chrono::steady_clock;

enum class Held { Recorder, SoundServer };
enum class Microphone { KeepsDelivering, Remapped };

struct Case {
  std::string name;
  Road road;
  Microphone microphone = Microphone::Remapped;
  Held held = Held::Recorder;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The two sides' tones before the pause, and after it.
constexpr double near_before = 300;
constexpr double far_before = 700;
constexpr double near_after = 400;
constexpr double far_after = 900;
constexpr auto pause = 15s;

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Both sides' players stopped at one instant, which lies between the two times.
struct Instant {
  Clock::time_point earliest;
  Clock::time_point latest;
};
Instant stop_both(std::unique_ptr<test_support::BackgroundProgram>& near,
                  std::unique_ptr<test_support::BackgroundProgram>& far) {
  Instant at{Clock::now(), {}};
  ::kill(near->pid(), SIGKILL);
  ::kill(far->pid(), SIGKILL);
  at.latest = Clock::now();
  (void)near->wait();
  (void)far->wait();
  return at;
}

class ARecordingHeldUp : public ::testing::TestWithParam<Case> {};

TEST_P(ARecordingHeldUp, GoesOnWithThePauseOnItsTimeLine) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  const auto& c = GetParam();
  const bool call = c.road.name.starts_with("Call");
  PulseServer server;
  Home home;
  home.write_config("[consent]\nmode = \"off\"\n" + c.road.settings);
  if (c.microphone == Microphone::KeepsDelivering) {
    server.load_module({"module-sine-source", "source_name=hardware", "rate=16000", "frequency=440"});
    ASSERT_TRUE(server.pactl({"set-default-source", "hardware"}).ok());
  }
  auto near = server.play(tone(server, near_before), "micsink");
  auto far = server.play(tone(server, far_before), "speakers");
  auto recording = home.start(c.road.args);
  const auto finish = [&] {
    (void)home.run({"stop"});
    return recording.finish();
  };
  const auto audio = call ? capture(home, "voice") : capture(home);
  ASSERT_TRUE(wait_until([&] { return fs::exists(audio); })) << finish().err;
  const auto began = Clock::now();
  ASSERT_TRUE(wait_until([&] { return seconds_in(audio) >= 2; })) << finish().err;
  // Both sides change their tone just before the pause, and stop just after it.
  const Instant changed = stop_both(near, far);
  near = server.play(tone(server, near_after), "micsink");
  far = server.play(tone(server, far_after), "speakers");
  ASSERT_TRUE(grows_by(audio, 1)) << finish().err;

  const pid_t held = c.held == Held::Recorder ? recording.pid : server.pid();
  ::kill(held, SIGSTOP);
  std::this_thread::sleep_for(pause);
  ::kill(held, SIGCONT);
  // It goes on: what is written as it runs follows the time (a call's stems a second behind).
  ASSERT_TRUE(wait_until([&] { return seconds_in(audio) >= seconds_between(began, Clock::now()) - 3.0; }))
      << "the recording did not go on\n"
      << finish().err;
  std::this_thread::sleep_for(1s);
  const Instant stopped = stop_both(near, far);
  ASSERT_TRUE(grows_by(audio, 1.5)) << finish().err;
  const auto ended = Clock::now();
  const Outcome stop = home.run({"stop"});
  const Outcome r = recording.finish();
  EXPECT_EQ(stop.code(), 0) << stop.err;
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_NE(r.err.find("Queued meeting processing."), std::string::npos) << r.err;
  // All the servers kept arrived and was written: nothing was lost, nothing damaged.
  EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;

  const auto job = only_job(home);
  const fs::path file = job.value("audio_path", std::string());
  const auto health = job.value("recording_health", nlohmann::json::object());
  EXPECT_EQ(health.value("capture_warnings", nlohmann::json::array()).dump().find("audio-lost"), std::string::npos)
      << health.dump();
  if (!call) EXPECT_GE(seconds_in(file), seconds_between(began, ended) - 1.0) << "the pause is not on its time line";
  const bool near_side = c.microphone == Microphone::Remapped;
  if (!near_side && !call) return;

  // Between the change and the stop lies the pause, as long as it was, in each stem.
  const double apart_at_least = seconds_between(changed.latest, stopped.earliest);
  const double apart_at_most = seconds_between(changed.earliest, stopped.latest);
  std::vector<std::pair<fs::path, std::pair<double, double>>> stems;
  fs::path near_stem = file;
  if (call) near_stem.replace_extension("voice.wav");
  if (near_side) stems.push_back({near_stem, {near_before, near_after}});
  if (call) {
    fs::path far_stem = file;
    far_stem.replace_extension("system.wav");
    stems.push_back({far_stem, {far_before, far_after}});
  }
  std::vector<double> stops;
  for (const auto& [stem, tones] : stems) {
    const auto change = tone_stop(stem, tones.first);
    const auto stop_at = tone_stop(stem, tones.second);
    ASSERT_TRUE(change && stop_at) << stem;
    EXPECT_GE(*stop_at - *change, apart_at_least - 0.15) << stem << ": the pause is shorter on its time line";
    EXPECT_LE(*stop_at - *change, apart_at_most + 0.15) << stem << ": the pause is longer on its time line";
    stops.push_back(*stop_at);
  }
  // And both stems of a call alike.
  if (stops.size() == 2) EXPECT_NEAR(stops[0], stops[1], 0.1) << "the voice stem stops at " << stops[0] << " s, the system stem at "
                                                  << stops[1] << " s";
}

std::vector<Case> cases() {
  const Road record{"Record", {"record"}, ""};
  const Road call{"Call", with_probe_skipped({"record", "--call"}), ""};
  std::vector<Case> all;
  for (const auto& [held, word] : {std::pair{Held::Recorder, "TheRecorderStopped"}, {Held::SoundServer, "TheSoundServerStopped"}}) {
    all.push_back({std::string("RecordADeviceThatKeepsDelivering") + word, record, Microphone::KeepsDelivering, held});
    all.push_back({std::string("Record") + word, record, Microphone::Remapped, held});
    all.push_back({std::string("Call") + word, call, Microphone::Remapped, held});
    all.push_back({std::string("CallADeviceThatKeepsDelivering") + word, call, Microphone::KeepsDelivering, held});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Roads, ARecordingHeldUp, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace orvane::cli_app::recording_pause
