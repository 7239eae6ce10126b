// No two captures of `base::captures` run beside each other, whichever started first: for
// every ordered pair of the table's activities that the command line starts, the first
// runs on a private sound server, and the second is refused, naming the first, and
// claims nothing; the first runs on.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "engine_home.hpp"
#include "orvane/base/captures.hpp"
#include "program.hpp"
#include "recording_audio.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using base::captures::Capture;
using testing::Home;
using testing::Outcome;
using testing::slurp;
using testing::wait_until;

// How the user starts it from a terminal; none for the desktop's own roads (the desktop's
// tests drive those) and for the coach, whose start needs a coach model first.
std::optional<std::vector<std::string>> road(Capture capture) {
  switch (capture) {
    case Capture::Recording: return std::vector<std::string>{"record", "--title", "Weekly"};
    case Capture::Call:
      return std::vector<std::string>{"record", "--call", "--skip-audio-probe", "a tone plays", "--title", "Call"};
    case Capture::QuickThought: return std::vector<std::string>{"record", "--mode", "quick-thought"};
    case Capture::LiveTranscript: return std::vector<std::string>{"live"};
    case Capture::Dictation: return std::vector<std::string>{"dictate", "--stdout"};
    case Capture::VoiceSample: return std::vector<std::string>{"voice", "enroll", "--seconds", "60"};
    case Capture::SensitiveMeeting: return std::vector<std::string>{"sensitive", "start", "--title", "Board"};
    case Capture::Sysrec:
    case Capture::Desktop:
    case Capture::Coach:
      return std::nullopt;
  }
  return std::nullopt;
}

// The word the second's refusal names the first by: what holds the first's file.
std::string named(const base::captures::Activity& first) {
  if (first.pid_file == base::data_files::recording_pid) return "recording";
  if (first.pid_file == base::data_files::live_transcript_pid) return "live transcript";
  if (first.pid_file == base::data_files::dictation_pid) return "dictation";
  if (first.pid_file == base::data_files::voice_pid) return "voice";
  return "sensitive meeting";
}

struct Pair {
  base::captures::Activity first;
  base::captures::Activity second;
};

std::string name_of(const base::captures::Activity& a) {
  switch (a.capture) {
    case Capture::Recording: return "Recording";
    case Capture::Call: return "Call";
    case Capture::Sysrec: return "Sysrec";
    case Capture::QuickThought: return "QuickThought";
    case Capture::Desktop: return "Desktop";
    case Capture::LiveTranscript: return "LiveTranscript";
    case Capture::Coach: return "Coach";
    case Capture::Dictation: return "Dictation";
    case Capture::VoiceSample: return "VoiceSample";
    case Capture::SensitiveMeeting: return "SensitiveMeeting";
  }
  return "Unknown";
}

void PrintTo(const Pair& pair, std::ostream* os) { *os << name_of(pair.first) << "Then" << name_of(pair.second); }

std::vector<Pair> pairs() {
  std::vector<Pair> all;
  for (const auto& first : base::captures::activities)
    for (const auto& second : base::captures::activities)
      if (first.capture != second.capture && road(first.capture) && road(second.capture) &&
          !base::captures::may_run_beside(first.capture, second.capture))
        all.push_back({first, second});
  return all;
}

class CapturePairs : public ::testing::TestWithParam<Pair> {
 protected:
  void SetUp() override {
    const std::string made = testing::set_up_engine_home(home);
    ASSERT_EQ(made, "") << made;
    std::ofstream(home.config(), std::ios::app) << "[identity]\nname = \"Ana\"\n[dictation]\nmodel = \"test\"\n";
    // A steady tone, so no capture ends on silence while the test looks.
    tone = server.play(testing::tone(server, 440), "micsink");
  }

  std::map<std::string, std::string> env() const { return {{"PULSE_SERVER", server.server()}}; }

  // Whether the first runs now: its pid file names it, or its session is there.
  bool runs(const base::captures::Activity& first, const testing::Running& running) const {
    if (first.capture == Capture::SensitiveMeeting) return fs::exists(home.data() / "sensitive-session.json");
    return slurp(home.data() / first.pid_file) == std::to_string(running.pid);
  }

  test_support::PulseServer server;
  std::unique_ptr<test_support::BackgroundProgram> tone;
  Home home;
};

TEST_P(CapturePairs, TheSecondIsRefusedNamingTheFirst) {
  const auto& [first, second] = GetParam();
  testing::Running running = home.start(*road(first.capture), env());
  ASSERT_TRUE(wait_until([&] { return runs(first, running); })) << "the first never ran: " << running.finish().err;

  const Outcome refused = home.run(*road(second.capture), env());
  EXPECT_EQ(refused.code(), 1) << refused.err;
  EXPECT_NE(refused.err.find(named(first)), std::string::npos) << refused.err;
  // It claimed nothing, and the first runs on.
  if (second.capture == Capture::SensitiveMeeting) {
    EXPECT_FALSE(fs::exists(home.data() / "sensitive-session.json"));
  } else if (second.pid_file != first.pid_file) {
    EXPECT_FALSE(fs::exists(home.data() / second.pid_file)) << slurp(home.data() / second.pid_file);
  }
  EXPECT_TRUE(runs(first, running));

  if (first.capture != Capture::SensitiveMeeting) ::kill(running.pid, SIGKILL);
  (void)running.finish();
}

INSTANTIATE_TEST_SUITE_P(Captures, CapturePairs, ::testing::ValuesIn(pairs()),
                         [](const ::testing::TestParamInfo<Pair>& info) {
                           return name_of(info.param.first) + "Then" + name_of(info.param.second);
                         });

}  // namespace
}  // namespace orvane::cli_app
