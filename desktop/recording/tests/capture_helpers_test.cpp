// The device list, the release waits on a fake clock, the call prompt's title and the
// move into a folder, over files of the test's own.
#include "orvane/desktop_recording/capture_helpers.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

#include "orvane/config/config.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_recording::commands {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

TEST(CaptureHelpers, DeviceListKeepsTheSettingAsWritten) {
  config::Config config;
  EXPECT_EQ(device_list(config, {}).dump(), R"({"configured_device":null,"devices":[],"entries":[]})");
  config.recording.device = "Gone USB Mic (48000Hz, 1 ch)";
  EXPECT_EQ(device_list(config, {{"alsa_input.usb", "alsa_input.usb (48000Hz, 1 ch)"}}).dump(),
            R"j({"configured_device":"Gone USB Mic (48000Hz, 1 ch)","devices":["alsa_input.usb (48000Hz, 1 ch)"],)j"
            R"j("entries":[{"label":"alsa_input.usb (48000Hz, 1 ch)","name":"alsa_input.usb"}]})j");
}

// Time moves only when the wait sleeps.
struct FakeClock {
  SteadyClock::time_point now{};
  int sleeps = 0;
  std::function<void()> on_sleep;
  ReleaseWaitClock clock() {
    return {[this](std::chrono::milliseconds d) {
              now += d;
              ++sleeps;
              if (on_sleep) on_sleep();
            },
            [this] { return now; }};
  }
};

TEST(CaptureHelpers, BoundedWaitAnswersWhetherThePidFileWentInTime) {
  test_support::TempDir dir;
  const fs::path pid = dir / "recording.pid";
  FakeClock absent;
  EXPECT_TRUE(wait_for_release_within(pid, std::chrono::seconds(120), absent.clock()));
  EXPECT_EQ(absent.sleeps, 0) << "an absent file answers at once";

  write_text(pid, "4242");
  FakeClock held;
  EXPECT_FALSE(wait_for_release_within(pid, std::chrono::milliseconds(1000), held.clock()));
  EXPECT_EQ(held.sleeps, 4) << "250 ms steps until the limit is reached";

  FakeClock released;
  released.on_sleep = [&] {
    if (released.sleeps == 3) fs::remove(pid);
  };
  EXPECT_TRUE(wait_for_release_within(pid, std::chrono::seconds(120), released.clock()));
  EXPECT_EQ(released.sleeps, 3);

  write_text(pid, "4242");
  FakeClock unbounded;
  unbounded.on_sleep = [&] {
    if (unbounded.sleeps == 600) fs::remove(pid);  // 150 s: past any bound
  };
  wait_for_release(pid, unbounded.clock());
  EXPECT_EQ(unbounded.sleeps, 600);
}

TEST(CaptureHelpers, SleepIsResumedAfterASignal) {
  struct sigaction action{};
  action.sa_handler = [](int) {};
  struct sigaction previous{};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  const pthread_t sleeper = ::pthread_self();
  std::atomic<bool> done{false};
  std::thread interrupter([&] {
    for (int i = 0; i < 5 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::pthread_kill(sleeper, SIGUSR1);
    }
  });
  const auto start = SteadyClock::now();
  sleep_resuming_after_signals(std::chrono::milliseconds(300));
  const auto slept = SteadyClock::now() - start;
  done = true;
  interrupter.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  // A lower bound only: an early return is the fault, a slow machine is not.
  EXPECT_GE(slept, std::chrono::milliseconds(300));
}

TEST(CaptureHelpers, MoveIntoFolderTakesCompanionsAndNeverReplaces) {
  test_support::TempDir dir;
  const fs::path folder = dir / "Done";
  fs::create_directories(folder);
  write_text(dir / "m.md", "note");
  write_text(dir / "m.voice.wav", "voice");
  const std::vector<fs::path> companions{dir / "m.voice.wav", dir / "m.system.wav"};
  ASSERT_TRUE(move_into_folder(dir / "m.md", folder, companions, true));
  EXPECT_EQ(read_text(folder / "m.md"), "note");
  EXPECT_EQ(read_text(folder / "m.voice.wav"), "voice");
  EXPECT_FALSE(fs::exists(folder / "m.system.wav")) << "a missing companion is skipped";

  // Without companions only the file moves.
  write_text(dir / "n.md", "n");
  write_text(dir / "n.voice.wav", "v");
  const std::vector<fs::path> n_companions{dir / "n.voice.wav"};
  ASSERT_TRUE(move_into_folder(dir / "n.md", folder, n_companions, false));
  EXPECT_TRUE(fs::exists(dir / "n.voice.wav"));

  // A name already in the folder is kept, and so is the file that would have replaced it.
  write_text(dir / "m.md", "newer");
  auto clash = move_into_folder(dir / "m.md", folder, {}, false);
  ASSERT_FALSE(clash);
  EXPECT_EQ(read_text(folder / "m.md"), "note");
  EXPECT_EQ(read_text(dir / "m.md"), "newer");

  auto missing = move_into_folder(dir / "absent.md", folder, {}, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory");

  write_text(dir / "o.md", "o");
  fs::create_directories(dir / "sub");
  const std::vector<fs::path> nameless{dir / "sub/"};
  auto no_name = move_into_folder(dir / "o.md", folder, nameless, true);
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().text(), "missing filename for " + (dir / "sub/").string());
}

}  // namespace
}  // namespace orvane::desktop_recording::commands
