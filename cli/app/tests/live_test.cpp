// `pellum live` through the real binary on a private sound server: a session on the
// random-weight model ended by `pellum stop` and by each signal, going on without a relay
// that cannot start, and another capture owner, or one starting or stopping, refusing
// it before any microphone opens.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "engine_home.hpp"
#include "program.hpp"
#include "orvane/copilot/relay.hpp"
#include "orvane/copilot/relay_server.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"
#include "orvane/test_support/forked.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;

constexpr std::string_view live_banner =
    "Starting live transcript session...\nPress Ctrl-C or run `pellum stop` to end.\n\n";

bool live_poll_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Without reaping it, so its status is still there to collect.
bool has_exited(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// The "  Saved to: " path of a finished session's report.
std::optional<fs::path> saved_to(const std::string& err) {
  constexpr std::string_view label = "  Saved to: ";
  const auto at = err.rfind(label);
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + label.size();
  return fs::path(err.substr(start, err.find('\n', start) - start));
}

class LiveSession : public ::testing::Test {
 protected:
  orvane::test_support::PulseServer server;
  Home home;

  void SetUp() override {
    const std::string made = testing::set_up_engine_home(home);
    ASSERT_EQ(made, "") << made;
  }
  void promote_on_stop(const std::string& what) const {
    std::ofstream(home.config(), std::ios::app) << "[live_transcript]\nmodel = \"test\"\npromote_on_stop = \"" << what
                                                << "\"\n";
  }

  // A session started, heard speaking, then ended by `end`; its outcome.
  Outcome run_session(const std::function<void(pid_t)>& end) {
    auto running = home.start({"live"}, {{"PULSE_SERVER", server.server()}});
    const bool started =
        live_poll_until([&] { return fs::exists(home.data() / "live-transcript.pid"); }, std::chrono::seconds(30));
    if (started) {
      auto player = server.play(server.speech_file("We will ship the export fix on Friday.", "speech"), "micsink");
      player->wait();
      end(running.pid);
    }
    // A session that does not end is killed, so a failure cannot hang the test.
    const bool ended = live_poll_until([&] { return has_exited(running.pid); }, std::chrono::seconds(started ? 200 : 0));
    if (!ended) ::kill(running.pid, SIGKILL);
    Outcome outcome = running.finish();
    EXPECT_TRUE(started) << outcome.err;
    EXPECT_TRUE(ended) << outcome.err;
    return outcome;
  }

  // The saved path of a session that completed.
  std::optional<fs::path> expect_complete(const Outcome& outcome) {
    EXPECT_EQ(outcome.code(), 0) << outcome.err;
    // The banner once the session began, a warning of its start before it.
    EXPECT_LT(outcome.err.find(live_banner), outcome.err.find("\nLive transcript complete:\n  ")) << outcome.err;
    EXPECT_NE(outcome.err.find("\nLive transcript complete:\n  "), std::string::npos) << outcome.err;
    const auto saved = saved_to(outcome.err);
    EXPECT_TRUE(saved && fs::exists(*saved)) << outcome.err;
    EXPECT_FALSE(fs::exists(home.data() / "live-transcript.pid"));
    // The relay this session owned is gone with it.
    EXPECT_FALSE(fs::exists(home.data() / "capture-relay.json"));
    return saved;
  }
};

TEST_F(LiveSession, EndedByStop) {
  promote_on_stop("process");
  const Outcome outcome = run_session([&](pid_t) {
    const Outcome stopped = home.run({"stop"});
    EXPECT_EQ(stopped.code(), 0) << stopped.err;
  });
  // Kept and processed on the one-shot road into a meeting note.
  const auto saved = expect_complete(outcome);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->parent_path(), home.root() / "notes");
  EXPECT_EQ(saved->extension(), ".md");
}

// Ctrl-C, the termination signal (a logout, a service manager) and a hang-up (a closed
// terminal) each end the session as `pellum stop` does: it completes and is kept.
TEST_F(LiveSession, EndedByEverySignalAsByStop) {
  promote_on_stop("preserve");
  for (const int ending : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(ending));
    const Outcome outcome = run_session([&](pid_t pid) {
      // While it runs the session owns capture, with its partials on the relay, and a
      // reader in another process sees it.
      const auto relay = copilot::relay::read_discovery(home.data() / "capture-relay.json");
      ASSERT_TRUE(relay);
      EXPECT_EQ(relay->owner_pid, static_cast<std::uint32_t>(pid));
      EXPECT_EQ(relay->evidence_mode, copilot::EvidenceMode::CaptureRelayPartials);
      const Outcome status = home.run({"transcript", "--status", "--format", "text"});
      EXPECT_TRUE(status.err.starts_with(fmt::format("Live transcript: ACTIVE (PID: {})\n", pid))) << status.err;
      ::kill(pid, ending);
    });
    expect_complete(outcome);
    EXPECT_NE(outcome.err.find("Stopping gracefully... (Ctrl+C again to force quit)"), std::string::npos)
        << outcome.err;
  }
}

TEST_F(LiveSession, ARelayThatCannotStartOnlyCostsTheCoach) {
  promote_on_stop("preserve");
  // The relay's socket cannot be put in place of a folder that holds something.
  fs::create_directories(home.data() / "capture-relay.sock" / "kept");
  const Outcome outcome = run_session([&](pid_t) {
    EXPECT_FALSE(fs::exists(home.data() / "capture-relay.json"));
    EXPECT_EQ(home.run({"stop"}).code(), 0);
  });
  expect_complete(outcome);
  const auto warning =
      outcome.err.find("[pellum] Live coaching cannot attach to this transcript: capture relay I/O failed: ");
  ASSERT_NE(warning, std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find(". Live transcription continues, but Pellum will not open a second microphone for "
                             "coaching.\n",
                             warning),
            std::string::npos)
      << outcome.err;
  EXPECT_TRUE(fs::exists(home.data() / "capture-relay.sock" / "kept"));
}

// A session refused before it begins (another capture holds its file, a sensitive meeting
// runs) says why once, and never that it was starting.
TEST(LiveCommand, ARefusedSessionSaysWhyOnceAndNeverThatItStarted) {
  const std::pair<const char*, std::string> beside[] = {
      {"a recording", "recording.pid"},   {"a dictation", "dictation.pid"},
      {"a voice sample", "voice.pid"},    {"another live transcript", "live-transcript.pid"},
      {"a sensitive meeting", ""},
  };
  for (const auto& [what, file] : beside) {
    SCOPED_TRACE(what);
    Home home;
    std::optional<orvane::test_support::LockHolder> holder;
    if (!file.empty()) holder.emplace(home.data() / file);
    else ASSERT_EQ(home.run({"sensitive", "start", "--title", "Board"}).code(), 0);
    const Outcome run = home.run({"live"});
    EXPECT_EQ(run.code(), 1) << run.err;
    EXPECT_EQ(run.err.find("Starting live transcript session"), std::string::npos) << run.err;
    const auto error = run.err.find("Error: ");
    ASSERT_NE(error, std::string::npos) << run.err;
    const std::string refusal = run.err.substr(error + 7, run.err.find('\n', error) - error - 7);
    ASSERT_FALSE(refusal.empty());
    EXPECT_EQ(run.err.find(refusal), error + 7) << "said twice:\n" << run.err;
  }
}

TEST(LiveCommand, AnotherCaptureOwnerRefusesItBeforeTheSession) {
  orvane::test_support::PulseServer server;
  Home home;
  orvane::test_support::Signal owning, release;
  const std::string data = home.data().string();
  orvane::test_support::ForkedChild owner([&] {
    ::setenv("ORVANE_DATA_DIR", data.c_str(), 1);
    auto relay = copilot::CaptureRelayServer::start(copilot::EvidenceMode::FinalOnly);
    if (!relay) return 1;
    owning.raise();
    release.wait();
    return 0;
  });
  ASSERT_TRUE(owning.wait());
  const auto discovery = copilot::relay::read_discovery(home.data() / "capture-relay.json");
  ASSERT_TRUE(discovery);
  const std::uint32_t owner_pid = discovery->owner_pid;
  ASSERT_NE(owner_pid, static_cast<std::uint32_t>(::getpid()));
  const Outcome run = home.run({"live"});
  release.raise();
  EXPECT_EQ(owner.wait(), 0);
  EXPECT_EQ(run.code(), 1);
  EXPECT_EQ(run.err.find(live_banner), std::string::npos) << run.err;
  EXPECT_TRUE(run.err.ends_with(fmt::format(
      "Error: Another Pellum process (PID {}) already owns capture. Live Transcript did not open a second "
      "microphone; use `pellum transcript` to follow the existing session.\n",
      owner_pid)))
      << run.err;
  EXPECT_FALSE(fs::exists(home.data() / "live-transcript.pid"));
  EXPECT_FALSE(fs::exists(home.data() / "live-transcript.jsonl"));

  // The lock held with no owner published yet: a capture starting or stopping.
  const int lock = ::open((home.data() / "capture-relay.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  const Outcome busy = home.run({"live"});
  ::close(lock);
  EXPECT_EQ(busy.code(), 1);
  EXPECT_TRUE(busy.err.ends_with("Error: Another Pellum process is starting or stopping capture. Live Transcript did "
                                 "not open a second microphone; wait a moment and try again.\n"))
      << busy.err;
  EXPECT_FALSE(fs::exists(home.data() / "live-transcript.pid"));
}

}  // namespace
}  // namespace orvane::cli_app
