// Shared capture steps: call applications found in /proc, the bounded stream release,
// and the sidecar switched off.
#include "orvane/capture/capture_steps.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "orvane/config/config.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"

namespace orvane::capture {
namespace {

using namespace std::chrono_literals;

// A copy of sleep under another program name, beside the test program.
class NamedSleep {
 public:
  explicit NamedSleep(const std::string& name) {
    const auto here = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    std::string pattern = (here / "call-app-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    program_ = dir_ / name;
    std::filesystem::copy_file(std::filesystem::canonical("/bin/sleep"), program_);
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    child_.emplace(std::vector<std::string>{program_.string(), "600"});
  }
  ~NamedSleep() {
    child_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path program_;
  std::optional<test_support::ChildProcess> child_;
};

TEST(CallDetection, TheFirstConfiguredRunningApplicationWinsAndAnswersLastASecond) {
  config::Config config;
  // The first configured application is one no other test starts: the process list is
  // the machine's, and the desktop's call tests run a "zoom.us" beside this one.
  config.call_detection.apps = {"Webex", "Signal", "Telegram"};
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(detect_active_call_app(config), std::nullopt);
  NamedSleep telegram("telegram-desktop");
  NamedSleep signal("signal-desktop");
  // Within a second the answer is reused (a loaded machine may take longer to start the
  // two processes: then there is nothing to check here).
  const auto reused = detect_active_call_app(config);
  if (std::chrono::steady_clock::now() - asked < 900ms) {
    EXPECT_EQ(reused, std::nullopt);
  }
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(detect_active_call_app(config), "Signal");
  const auto names = running_process_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "signal-desktop"), names.end());
}

TEST(InputShutdown, ASlowReleaseIsLeftRunningAfterTwoSeconds) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  ::testing::internal::CaptureStderr();
  const auto t0 = std::chrono::steady_clock::now();
  // The release outlasts the two seconds by far, so a loaded machine cannot blur them.
  wait_for_input_shutdown([] { std::this_thread::sleep_for(5s); });
  const auto waited = std::chrono::steady_clock::now() - t0;
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_GE(waited, 2s);
  EXPECT_LT(waited, 4500ms);
  EXPECT_NE(err.find("[pellum] Audio capture has stopped, but the input device is still shutting down."),
            std::string::npos);
  EXPECT_EQ(input_shutdown_pending().load(), 1u);
  for (int i = 0; i < 600 && input_shutdown_pending().load() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(input_shutdown_pending().load(), 0u);
  EXPECT_NE(test_support::read_text(home / "logs/orvane.log").find("audio_input_shutdown_pending"), std::string::npos);

  wait_for_input_shutdown([] {});
  EXPECT_EQ(input_shutdown_pending().load(), 0u);
}

TEST(LiveSidecar, OffStartsNothingAndLogsTheSkip) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  config::Config config;
  config.live_transcript.recording_sidecar = false;
  EXPECT_FALSE(start_live_sidecar(config, std::make_shared<std::atomic<bool>>(false)).has_value());
  EXPECT_NE(test_support::read_text(home / "logs/orvane.log").find("live_sidecar_skipped"), std::string::npos);
  EXPECT_NE(test_support::read_text(home / "live-transcript-status.json").find("\"state\":\"disabled\""), std::string::npos);

  config.live_transcript.recording_sidecar = true;
  auto sidecar = start_live_sidecar(config, std::make_shared<std::atomic<bool>>(false));
  ASSERT_TRUE(sidecar.has_value());
  EXPECT_TRUE(sidecar->sender->try_send(SampleBatch(1'600, 0.0f)));
  sidecar->sender->sender_done();
  sidecar->thread.join();
}

TEST(LiveSidecar, TheBodyGetsTheRelayAttachment) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  const auto drain = sidecar_body();
  std::optional<std::string> seen_label;
  sidecar_body() = [&](ChannelPtr<SampleBatch> receiver, const config::Config& c, std::shared_ptr<std::atomic<bool>> stop,
                       std::optional<copilot::RelayAttachment> attachment) {
    if (attachment) {
      seen_label = attachment->label();
      (void)attachment->try_publish({"recording-sidecar", "draft", 1, 1, 1, 0});
    }
    drain(std::move(receiver), c, std::move(stop), std::nullopt);
  };
  config::Config config;
  config.live_transcript.recording_sidecar = true;
  copilot::RelayAttachment relay_side(9, 8, "recording-sidecar");
  auto sidecar = start_live_sidecar(config, std::make_shared<std::atomic<bool>>(false), relay_side);
  ASSERT_TRUE(sidecar);
  sidecar->sender->sender_done();
  sidecar->thread.join();
  sidecar_body() = drain;
  EXPECT_EQ(seen_label, "recording-sidecar");
  EXPECT_EQ(relay_side.try_recv()->text, "draft");
}

}  // namespace
}  // namespace orvane::capture
