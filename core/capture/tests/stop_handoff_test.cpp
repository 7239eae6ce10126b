// The helper stop hand-off: the event rules as a table, then fake helpers (shell
// scripts printing JSON lines) for the deadlines.
#include "orvane/capture/stop_handoff.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::capture::stop_handoff {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(HelperEvents, ReasonsPathsAndCounts) {
  const std::string ok48(48, 'a');
  const std::pair<json, std::string> reasons[] = {
      {{{"event", "mov_failed"}, {"reason", ok48}}, ok48},
      {{{"event", "mov_failed"}, {"reason", ok48 + "b"}}, "unknown"},
      {{{"event", "mov_failed"}, {"reason", "no room"}}, "unknown"},
      {{{"event", "mov_failed"}, {"reason", "missing!"}}, "unknown"},
      {{{"event", "mov_failed"}}, "unknown"},
      {{{"event", "mov_failed"}, {"reason", ""}}, ""},
  };
  for (const auto& [event, reason] : reasons) {
    HelperStopProgress progress;
    EXPECT_TRUE(progress.observe(event));
    EXPECT_EQ(progress.mov(), MovOutcome(MovFailed{reason})) << event.dump();
  }
  HelperStopProgress progress;
  EXPECT_TRUE(progress.observe({{"event", "mov_finalized"}, {"path", ""}}));
  EXPECT_EQ(progress.mov(), MovOutcome(MovFinalized{}));
  EXPECT_TRUE(progress.observe({{"event", "mov_failed"}, {"reason", "late"}}));
  EXPECT_EQ(progress.mov(), MovOutcome(MovFinalized{}));

  EXPECT_TRUE(progress.observe({{"event", "stems_closed"}, {"voice_stem", "/a.voice.wav"}, {"voice_frames", -1},
                                {"system_frames", 1.5}, {"voice_duration_ms", 1000}}));
  EXPECT_EQ(progress.stems_closed(),
            (StemsClosed{"/a.voice.wav", std::nullopt, std::nullopt, std::nullopt, 1000, std::nullopt}));
  EXPECT_TRUE(progress.observe({{"event", "stems_closed"}, {"voice_stem", "/b.wav"}}));
  EXPECT_EQ(progress.stems_closed()->voice_stem, "/a.voice.wav");

  EXPECT_FALSE(progress.observe({{"event", "level"}}));
  EXPECT_FALSE(progress.observe(json::array()));
  EXPECT_FALSE(progress.observe({{"event", 3}}));
}

// A fake helper: a shell script whose stdout lines a reader thread feeds to the
// progress record, as the desktop's reader does.
class FakeHelper {
 public:
  explicit FakeHelper(const std::string& body) {
    script_ = dir_ / "helper.sh";
    test_support::write_text(script_, "#!/bin/sh\n" + body);
    std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
    int out[2];
    int in[2];
    (void)::pipe2(out, O_CLOEXEC);
    (void)::pipe2(in, O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(out[1], 1);
      ::dup2(in[0], 0);
      ::execl("/bin/sh", "sh", script_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    helper_.emplace(pid, in[1]);
    reader_ = std::thread([this, fd = out[0]] {
      std::string pending;
      char buffer[512];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
          const auto line = pending.substr(0, nl);
          pending.erase(0, nl + 1);
          if (line.empty()) continue;
          progress.touch();
          auto value = json::parse(line, nullptr, false);
          if (!value.is_discarded()) progress.observe(value);
          if (line == "ready") ready_ = true;
        }
      }
      ::close(fd);
    });
    for (int i = 0; i < 200 && !ready_; ++i) std::this_thread::sleep_for(10ms);
  }
  ~FakeHelper() {
    helper_->kill_and_reap();
    reader_.join();
  }
  void terminate() {
    progress.touch();
    ::kill(helper_->pid(), SIGTERM);
  }
  HelperProcess& helper() { return *helper_; }
  HelperStopProgress progress;

 private:
  test_support::TempDir dir_;
  std::filesystem::path script_;
  std::optional<HelperProcess> helper_;
  std::thread reader_;
  std::atomic<bool> ready_{false};
};

constexpr const char* well_behaved = R"(trap 'echo "{\"event\":\"stems_closed\",\"voice_stem\":\"/x.voice.wav\"}"; sleep 2; echo "{\"event\":\"mov_finalized\",\"path\":\"/x.mov\"}"; exit 0' TERM
echo ready
while :; do sleep 0.05; done
)";

TEST(HelperHandoff, ClosedStemsHandOffAtOnceAndTheMovFollows) {
  FakeHelper fake(well_behaved);
  fake.terminate();
  const auto t0 = std::chrono::steady_clock::now();
  auto outcome = wait_for_handoff(fake.helper(), fake.progress, 3s, {});
  ASSERT_TRUE(std::holds_alternative<StemsClosed>(outcome));
  // The mov comes 2 s after the stems: a hand-off that waited for it would take that long.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
  EXPECT_FALSE(fake.helper().exit_status().has_value());
  EXPECT_TRUE(follow_finalization(fake.helper(), fake.progress, {}));
  // The fixture's reader thread records the helper's last line; the exit can be seen first.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fake.progress.mov() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(fake.progress.mov(), MovOutcome(MovFinalized{"/x.mov"}));
}

// The messages name the stems' folder in the data directory in use, as the desktop's home
// puts it: ~/.pellum, not the command line's default.
struct DesktopHome {
  test_support::TempDir dir;
  test_support::ScopedEnv home{"HOME", dir.path().string()};
  test_support::ScopedEnv data{"ORVANE_DATA_DIR", (dir / ".pellum").string()};
};

TEST(HelperHandoff, ASilentHelperIsKilledWithTheSilenceMessage) {
  DesktopHome desktop;
  FakeHelper fake("trap '' TERM\necho ready\nwhile :; do sleep 0.05; done\n");
  fake.terminate();
  auto outcome = wait_for_handoff(fake.helper(), fake.progress, 100ms, {1s, 10s});
  ASSERT_TRUE(std::holds_alternative<HandoffFailed>(outcome));
  EXPECT_EQ(std::get<HandoffFailed>(outcome).error.text(),
            "native call helper went silent for 1s during finalize; killed. Per-source stems may still be recoverable "
            "in ~/.pellum/native-captures/.");
  EXPECT_TRUE(fake.helper().exit_status().has_value());
}

TEST(HelperHandoff, AChattyHelperIsKilledAtTheCeiling) {
  DesktopHome desktop;
  FakeHelper fake("trap '' TERM\necho ready\nwhile :; do echo tick; sleep 0.05; done\n");
  fake.terminate();
  auto outcome = wait_for_handoff(fake.helper(), fake.progress, 100ms, {1s, 2s});
  ASSERT_TRUE(std::holds_alternative<HandoffFailed>(outcome));
  EXPECT_EQ(std::get<HandoffFailed>(outcome).error.text(),
            "native call helper did not finalize within 2s (absolute ceiling); killed. Per-source stems may still be "
            "recoverable in ~/.pellum/native-captures/.");
}

TEST(HelperHandoff, AMovFinalizedBeforeASilentKillIsStillASuccess) {
  FakeHelper fake(R"(trap 'echo "{\"event\":\"mov_finalized\",\"path\":\"/x.mov\"}"; while :; do sleep 1; done' TERM
echo ready
while :; do sleep 0.05; done
)");
  fake.terminate();
  EXPECT_TRUE(follow_finalization(fake.helper(), fake.progress, {500ms, 10s}));
}

TEST(HelperHandoff, AnExitWithoutMovEventsIsAHelperExitFailure) {
  FakeHelper fake("trap 'exit 3' TERM\necho ready\nwhile :; do sleep 0.05; done\n");
  fake.terminate();
  auto outcome = wait_for_handoff(fake.helper(), fake.progress, 3s, {});
  ASSERT_TRUE(std::holds_alternative<Exited>(outcome));
  auto followed = follow_finalization(fake.helper(), fake.progress, {});
  ASSERT_FALSE(followed);
  EXPECT_EQ(followed.error().text(), "helper_exit_exit status: 3");
}

// The real helper against a private sound server: a stop hands off at its closed stems,
// and the movie follows.
TEST(HelperHandoff, TheRealRecorderHelperHandsOffItsClosedStemsThenItsMovie) {
  test_support::PulseServer server;
  test_support::TempDir dir;
  const auto movie = dir / "call.mov";
  FakeHelper helper(fmt::format("exec '{}' '{}'\n", SYSREC_PATH, movie.string()));
  const auto voice = dir / "call.voice.wav";
  for (int i = 0; i < 500 && !std::filesystem::exists(voice); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(voice));
  std::this_thread::sleep_for(1500ms);  // a null sink's monitor sends its first audio after about a second

  helper.terminate();
  auto outcome = wait_for_handoff(helper.helper(), helper.progress, 20s, {});
  ASSERT_TRUE(std::holds_alternative<StemsClosed>(outcome));
  const auto& stems = std::get<StemsClosed>(outcome);
  EXPECT_EQ(stems.voice_stem, voice.string());
  EXPECT_EQ(stems.system_stem, (dir / "call.system.wav").string());
  ASSERT_TRUE(follow_finalization(helper.helper(), helper.progress, {}));
  EXPECT_EQ(helper.progress.mov(), MovOutcome(MovFinalized{movie.string()}));
  EXPECT_EQ(helper.helper().exit_status(), 0);
  EXPECT_GT(std::filesystem::file_size(movie), 0u);
}

TEST(StemsSettling, GrowingStemsWaitTheMaximumSettledOnesTheSettleTime) {
  test_support::TempDir dir;
  const auto stem = dir / "a.voice.wav";
  test_support::write_text(stem, "x");
  HelperStopProgress progress;
  std::atomic<bool> grow{true};
  std::thread writer([&] {
    std::ofstream out(stem, std::ios::app);
    while (grow) {
      out << "more" << std::flush;
      std::this_thread::sleep_for(30ms);
    }
  });
  const auto growing = wait_for_stems_closed_or_settled(progress, {stem}, 400ms, 1500ms);
  grow = false;
  writer.join();
  EXPECT_GE(growing, 1500ms);
  const auto settled = wait_for_stems_closed_or_settled(progress, {stem}, 400ms, 2s);
  EXPECT_GE(settled, 400ms);
  EXPECT_LT(settled, 1500ms);
}

TEST(StopTimingsTest, DrainStatesAndJson) {
  auto none = stop_while_draining(nullptr, 1s, [] { return true; });
  EXPECT_TRUE(none.timings.to_json()["drain_ms"].is_null());
  EXPECT_EQ(none.timings.to_json().dump().substr(0, 28), "{\"stop_ms\":0,\"drain_ms\":null");
  EXPECT_EQ(none.timings.drain, "not_running");
  auto done = stop_while_draining([] { return true; }, 1s, [] { return true; });
  EXPECT_EQ(done.timings.drain, "finished");
  // The drain takes 3 s: a stop that waited for it past its 100 ms would take that long.
  auto slow = stop_while_draining([] { std::this_thread::sleep_for(3s); return true; }, 100ms, [] { return true; });
  EXPECT_EQ(slow.timings.drain, "timed_out");
  EXPECT_LT(slow.timings.total_ms, 2000u);
  auto failed = stop_while_draining([] { return false; }, 1s, [] { return true; });
  EXPECT_EQ(failed.timings.drain, "failed");
}

}  // namespace
}  // namespace orvane::capture::stop_handoff
