#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orvane/events/log.hpp"
#include "orvane/jobs_worker/watch.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"
#include "orvane/test_support/processes.hpp"

namespace orvane::jobs_worker::watch {
namespace {

namespace fs = std::filesystem;
using test_support::ForkedChild;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::read_text;
using test_support::write_text;

// A real watcher on real inotify in temporary folders, settling in 20 ms and sweeping
// on a short clock; the pipeline is a fake that counts its calls.
class Watch : public ::testing::Test {
 protected:
  TempDir tmp_;
  fs::path in_ = tmp_.path() / "in";
  fs::path data_ = tmp_.path() / "data";
  ScopedEnv env_{"ORVANE_DATA_DIR", data_.string()};
  config::Config config_;
  WatchServices services_;
  WatchTiming timing_{std::chrono::milliseconds(20), std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
  std::mutex mutex_;
  std::vector<fs::path> processed_;
  std::atomic<bool> stop_{false};
  std::thread loop_;

  Watch() {
    config_.watch.settle_delay_ms = 20;
    config_.watch.dictation_threshold_secs = 0;
    services_.process = [this](const jobs::watch::WatchItem& item, const config::Config&) -> std::expected<WatchResult, OrvaneError> {
      std::lock_guard lock(mutex_);
      processed_.push_back(item.path);
      return WatchResult{tmp_.path() / "note.md", "Note", 3};
    };
  }
  ~Watch() override { stop(); }

  void start(const WatchTiming& timing) {
    loop_ = std::thread([this, timing] { ASSERT_TRUE(run_until(in_, config_, stop_, services_, timing)); });
  }
  // Returns once the lock is held and names this process: the watcher flocks the file
  // before it writes its PID there.
  void start() {
    start(timing_);
    wait_for([] { return watcher_running() && read_text(lock_path()) == std::to_string(::getpid()); });
  }
  void stop() {
    stop_ = true;
    if (loop_.joinable()) loop_.join();
  }
  std::size_t calls() {
    std::lock_guard lock(mutex_);
    return processed_.size();
  }
  template <class F>
  bool wait_for(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }
};

TEST_F(Watch, DroppedFileBecomesANoteAndMovesToProcessed) {
  config_.watch.type = "memo";
  start();
  write_text(in_ / "talk.json", R"({"device":"phone"})");
  write_text(in_ / "talk.wav", "RIFF....");
  ASSERT_TRUE(wait_for([&] { return fs::exists(in_ / "processed" / "talk.wav"); }));
  // The sidecar moves after the audio.
  EXPECT_TRUE(wait_for([&] { return fs::exists(in_ / "processed" / "talk.json"); }));
  stop();
  EXPECT_FALSE(fs::exists(lock_path()));
  const std::string log = read_text(events::events_path());
  EXPECT_NE(log.find("recording.started"), std::string::npos) << log;
  EXPECT_NE(log.find("\"device\":\"phone\""), std::string::npos) << log;
}

TEST_F(Watch, FileRenamedIntoTheFolderIsTaken) {
  start();
  write_text(tmp_.path() / "outside.wav", "RIFF....");
  fs::rename(tmp_.path() / "outside.wav", in_ / "moved.wav");
  ASSERT_TRUE(wait_for([&] { return fs::exists(in_ / "processed" / "moved.wav"); }));
}

// With notifications never arriving (the file was there before the watch began), the
// reconciliation sweep still finds it.
TEST_F(Watch, SweepFindsWhatNotificationsMissed) {
  fs::create_directories(in_);
  write_text(in_ / "early.wav", "RIFF....");
  write_text(in_ / "ignored.txt", "x");
  start();
  ASSERT_TRUE(wait_for([&] { return fs::exists(in_ / "processed" / "early.wav"); }));
  EXPECT_TRUE(fs::exists(in_ / "ignored.txt"));
}

// Far more notifications than the queue holds: the dropped ones cost only time, and
// the sweep takes every file.
TEST_F(Watch, QueueOverflowIsCaughtByTheSweep) {
  config_.watch.settle_delay_ms = 1;
  start();
  constexpr int files = 300;
  for (int i = 0; i < files; ++i) write_text(in_ / ("f" + std::to_string(i) + ".wav"), "RIFF....");
  ASSERT_TRUE(wait_for([&] { return calls() == files; }, std::chrono::seconds(60))) << calls();
  std::set<fs::path> distinct(processed_.begin(), processed_.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(files));
}

TEST_F(Watch, SymlinksAndSubfoldersAreNeverTaken) {
  start();
  write_text(tmp_.path() / "real.wav", "RIFF....");
  fs::create_symlink(tmp_.path() / "real.wav", in_ / "link.wav");
  write_text(in_ / "failed" / "old.wav", "RIFF....");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(calls(), 0u);
}

// A note was written but the file cannot reach `processed`: the file stays, and the
// watcher does not write another note for it on every pass.
TEST_F(Watch, FileWhoseMoveFailedIsNotProcessedAgainUntilItChanges) {
  start();
  fs::remove_all(in_ / "processed");
  write_text(in_ / "processed", "blocked");
  write_text(in_ / "stuck.wav", "RIFF....");
  ASSERT_TRUE(wait_for([&] { return calls() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // several sweeps
  EXPECT_EQ(calls(), 1u);
  EXPECT_TRUE(fs::exists(in_ / "stuck.wav"));
  write_text(in_ / "stuck.wav", "RIFF.... changed");
  ASSERT_TRUE(wait_for([&] { return calls() == 2; }));
}

TEST_F(Watch, UndecodableFileStaysUntouchedAndIsNotRetriedEachPass) {
  config_.watch.extensions = {"webm"};
  int asked = 0;
  services_.compressed_decodable = [&](const fs::path&, const config::Config&) {
    ++asked;
    return false;
  };
  start();
  write_text(in_ / "call.webm", "webm....");
  ASSERT_TRUE(wait_for([&] { return asked == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  stop();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(calls(), 0u);
  EXPECT_EQ(read_text(in_ / "call.webm"), "webm....");
}

TEST_F(Watch, PipelineFailureMovesToFailed) {
  services_.process = [](const jobs::watch::WatchItem&, const config::Config&) -> std::expected<WatchResult, OrvaneError> {
    return std::unexpected(OrvaneError(TranscribeError(TranscribeError::TranscriptionFailed{"bad"})));
  };
  start();
  write_text(in_ / "bad.wav", "RIFF....");
  ASSERT_TRUE(wait_for([&] { return fs::exists(in_ / "failed" / "bad.wav"); }));
}

TEST_F(Watch, LockCases) {
  EXPECT_FALSE(watcher_running());
  fs::create_directories(data_);
  for (const char* content : {"", "garbage", "999999"}) {
    write_text(lock_path(), content);
    EXPECT_FALSE(watcher_running()) << content;
  }
  // A stale lock is taken over; a live one refuses a second watcher and is left alone.
  start();
  EXPECT_EQ(read_text(lock_path()), std::to_string(::getpid()));
  std::atomic<bool> no_stop{false};
  auto second = run_until(in_, config_, no_stop, services_, timing_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "another watcher is already running (PID in " + lock_path().string() + ")");
  EXPECT_TRUE(fs::exists(lock_path()));
  stop();
  EXPECT_FALSE(fs::exists(lock_path()));
}

// While this watcher ran, watch.lock came to name another live process: put in its place
// (removed, then claimed anew) or rewritten where it stands. Stopping leaves it alone.
TEST_F(Watch, StoppingLeavesALockThatNamesAnotherProcess) {
  const test_support::ChildProcess other(test_support::sleep_argv());
  const std::string theirs = std::to_string(other.pid());
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "rewritten in place" : "put in its place");
    stop_ = false;
    start();
    ASSERT_EQ(read_text(lock_path()), std::to_string(::getpid()));
    if (!in_place) fs::remove(lock_path());
    write_text(lock_path(), theirs);  // truncates in place when the file is there
    stop();
    ASSERT_TRUE(fs::exists(lock_path()));
    EXPECT_EQ(read_text(lock_path()), theirs);
    fs::remove(lock_path());
  }
}

// Two watchers started together: exactly one runs.
TEST_F(Watch, TwoWatchersRacingOneWins) {
  fs::create_directories(in_);
  auto contender = [this] {
    std::atomic<bool> stop{false};
    std::thread timer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stop = true;
    });
    auto ran = run_until(in_, config_, stop, services_, timing_);
    timer.join();
    return ran ? 0 : std::holds_alternative<WatchError::AlreadyRunning>(ran.error().value) ? 2 : 1;
  };
  ForkedChild a(contender), b(contender);
  const int ra = a.wait(), rb = b.wait();
  EXPECT_EQ(std::min(ra, rb), 0);
  EXPECT_EQ(std::max(ra, rb), 2);
}

}  // namespace
}  // namespace orvane::jobs_worker::watch
