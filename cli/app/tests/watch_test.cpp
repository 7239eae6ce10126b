// `pellum watch` as a real process: Ctrl-C when idle, Ctrl-C while a file is being
// processed (the file finishes, its note is written and the audio moves once), and a
// second watcher refused while the first holds the lock.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "program.hpp"
#include "support_audio.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;
using testing::slurp;

template <class Ready>
bool wait_until(Ready ready) {
  for (int i = 0; i < 1500; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Reads the stream as it comes until `marker` shows (two minutes at most); what was
// read stays in `seen`.
bool read_until(int fd, std::string& seen, std::string_view marker) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (seen.find(marker) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// No speech model is installed, so a file taken fails at once in the pipeline.
class WatchCommand : public ::testing::Test {
 protected:
  Home home;
  fs::path inbox = home.data() / "inbox";
  fs::path lock = home.data() / "watch.lock";

  void SetUp() override {
    home.write_config("output_dir = \"" + (home.root() / "notes").string() +
                      "\"\n[transcription]\nmodel = \"test\"\nmodel_path = \"" +
                      (home.root() / "no-models").string() +
                      "\"\nvad_model = \"\"\n[diarization]\nengine = \"none\"\n"
                      "[watch]\ntype = \"meeting\"\ndictation_threshold_secs = 0\nsettle_delay_ms = 1500\n");
  }

  // A watcher whose lock is in place, so its Ctrl-C handling is installed.
  testing::Running start_watching(const std::map<std::string, std::string>& env = {}) {
    testing::Running running = home.start({"watch"}, env);
    EXPECT_TRUE(wait_until([&] { return !slurp(lock).empty(); })) << "no watch.lock";
    return running;
  }
};

TEST_F(WatchCommand, CtrlCWhileIdleExitsZeroAndLeavesNoLock) {
  testing::Running watcher = start_watching();
  EXPECT_EQ(slurp(lock), std::to_string(watcher.pid));
  ::kill(watcher.pid, SIGINT);
  const Outcome r = watcher.finish();
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_NE(r.err.find("\nStopping watcher...\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(lock));
}

TEST_F(WatchCommand, SecondWatcherIsRefusedAndLeavesTheFirstLock) {
  testing::Running first = start_watching();
  const Outcome second = home.run({"watch"});
  EXPECT_EQ(second.code(), 1);
  EXPECT_NE(second.err.find("Error: another watcher is already running (PID in " + lock.string() + ")"),
            std::string::npos)
      << second.err;
  EXPECT_EQ(slurp(lock), std::to_string(first.pid));
  ::kill(first.pid, SIGINT);
  EXPECT_EQ(first.finish().code(), 0);
  EXPECT_FALSE(fs::exists(lock));
}

// Ctrl-C while a file is in hand (waiting for it to settle, then through the pipeline,
// which fails at once for want of a model): the stop line comes at once, the file is
// finished (moved to `failed` once, with its reason logged) and only then does the
// watcher release its lock and exit 0.
TEST_F(WatchCommand, CtrlCDuringAnItemLetsItFinish) {
  // The watcher's diagnostic lines asked for on standard error: the one that says the
  // file was found comes before it has settled.
  testing::Running watcher = start_watching({{"SPDLOG_LEVEL", "info"}});
  const fs::path staged = home.root() / "standup.wav";
  orvane::test_support::speech_wav(staged, "The release moves to Friday.");
  fs::rename(staged, inbox / "standup.wav");
  std::string seen;
  if (!read_until(watcher.err, seen, "new file detected")) {
    ::kill(watcher.pid, SIGKILL);
    FAIL() << "the file was never taken: " << seen << watcher.finish().err;
  }
  ::kill(watcher.pid, SIGINT);
  const Outcome r = watcher.finish();
  const std::string err = seen + r.err;
  EXPECT_EQ(r.code(), 0) << err;
  const auto stopping = err.find("\nStopping watcher...\n");
  const auto finished = err.find("moving to failed/");
  ASSERT_NE(stopping, std::string::npos) << err;
  ASSERT_NE(finished, std::string::npos) << err;
  EXPECT_LT(stopping, finished) << err;
  EXPECT_EQ(err.find("Force quit."), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(inbox / "standup.wav"));
  EXPECT_TRUE(fs::exists(inbox / "failed" / "standup.wav"));
  EXPECT_FALSE(fs::exists(lock));
}

}  // namespace
}  // namespace orvane::cli_app
