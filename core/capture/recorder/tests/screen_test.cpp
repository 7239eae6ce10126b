// Screen context under a private Xvfb: the permission test, a screenshot, the capture
// thread's files; names, and a session without X11.
#include "orvane/capture/screen.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "orvane/capture/capture_steps.hpp"
#include "orvane/config/config.hpp"
#include "support/env.hpp"
#include "support/xvfb.hpp"

namespace orvane::screen {
namespace {

using namespace std::chrono_literals;

TEST(ScreenNames, ElapsedSecondsAndFolders) {
  EXPECT_EQ(elapsed_secs_from_filename("/x/screen-0000-0030s.png"), 30u);
  EXPECT_EQ(elapsed_secs_from_filename("screen-anything-+7s.png"), 7u);
  EXPECT_EQ(elapsed_secs_from_filename("screen-0001-s.png"), std::nullopt);
  EXPECT_EQ(elapsed_secs_from_filename("screen-0001-12.png"), std::nullopt);
  EXPECT_EQ(elapsed_secs_from_filename("shot-0001-12s.png"), std::nullopt);
  testing::TempDir home;
  testing::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  EXPECT_EQ(screens_dir_for("/m/2026-01-02-call.wav"), home / "screens/2026-01-02-call");
  EXPECT_EQ(screens_dir_for("/m/.hidden"), home / "screens/.hidden");
  EXPECT_EQ(screens_dir_for("/"), home / "screens/unknown");
}

TEST(ScreenCapture, UnderXvfbTheTestPassesAndPicturesArePrivate) {
  testing::Xvfb x;
  testing::TempDir home;
  testing::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  EXPECT_TRUE(check_screen_permission());
  const auto one = home / "one.png";
  ASSERT_TRUE(capture_screenshot_at_width(one, 1280));
  EXPECT_GT(std::filesystem::file_size(one), 0u);
  EXPECT_EQ(testing::mode_of(one) & 0777, 0600u);

  std::mutex mutex;
  std::vector<std::string> kinds;
  auto callback = std::make_shared<std::function<void(const ScreenCaptureEvent&)>>([&](const ScreenCaptureEvent& e) {
    std::lock_guard lock(mutex);
    kinds.push_back(std::holds_alternative<Captured>(e) ? "captured" : std::holds_alternative<Failed>(e) ? "failed" : "stopped");
  });
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const auto dir = screens_dir_for(home / "call.wav");
  {
    auto handle = start_capture_with_events(dir, 1s, stop, callback);
    ASSERT_TRUE(handle);
    EXPECT_EQ(testing::mode_of(dir) & 0777, 0700u);
    std::this_thread::sleep_for(2600ms);
    stop->store(true);
  }
  const auto shots = list_screenshots(dir);
  ASSERT_GE(shots.size(), 1u);
  EXPECT_EQ(shots[0].filename().string().substr(0, 12), "screen-0000-");
  EXPECT_EQ(elapsed_secs_from_filename(shots[0]), 1u);
  EXPECT_EQ(testing::mode_of(shots[0]) & 0777, 0600u);
  std::lock_guard lock(mutex);
  EXPECT_EQ(kinds.back(), "stopped");
  EXPECT_EQ(kinds.front(), "captured");
}

TEST(ScreenCapture, WithoutX11ThereAreNoScreenshots) {
  testing::TempDir home;
  testing::ScopedEnv data("ORVANE_DATA_DIR", home.path().string());
  testing::ScopedEnv display("DISPLAY", std::nullopt);
  EXPECT_FALSE(check_screen_permission());
  Config config;
  config.screen_context.enabled = true;
  ::testing::internal::CaptureStderr();
  capture::notice_sender() = [](const std::string&, const std::string&) { return std::expected<void, std::string>(); };
  auto handle = capture::start_screen_context(config, home / "call.wav", std::make_shared<std::atomic<bool>>(false));
  capture::notice_sender() = nullptr;
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(handle.has_value());
  EXPECT_NE(err.find("[orvane] Screen context is enabled but screenshots are unavailable"), std::string::npos);
  EXPECT_NE(testing::read_text(home / "events.jsonl").find("screen_context.unavailable"), std::string::npos);
}

}  // namespace
}  // namespace orvane::screen
