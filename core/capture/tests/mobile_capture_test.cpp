// The mobile inbox: no cloud drive on this machine, the settings switch, device origins
// and the newest mobile note.
#include "orvane/capture/mobile_capture.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/config/config.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::capture::mobile_capture {
namespace {

TEST(MobileInbox, NoCloudDriveMeansNothingAndNoChange) {
  test_support::TempDir home;
  config::Config config;
  const auto before = config.watch.paths;
  auto inbox = enable(config, home.path());
  ASSERT_TRUE(inbox);
  EXPECT_FALSE(inbox->has_value());
  EXPECT_EQ(config.watch.paths, before);
  EXPECT_FALSE(std::filesystem::exists(home / "Library"));
}

TEST(MobileInbox, EnableTwicePauseAndEnableAgain) {
  test_support::TempDir home;
  std::filesystem::create_directories(icloud_root(home.path()));
  config::Config config;
  ASSERT_TRUE(enable(config, home.path()));
  ASSERT_TRUE(enable(config, home.path()));
  const auto inbox = icloud_root(home.path()) / "Pellum Inbox";
  EXPECT_EQ(std::count(config.watch.paths.begin(), config.watch.paths.end(), inbox), 1);
  pause(config);
  EXPECT_EQ(std::count(config.watch.paths.begin(), config.watch.paths.end(), inbox), 0);
  EXPECT_EQ(config.mobile_capture.inbox, inbox);
  EXPECT_FALSE(config.mobile_capture.enabled);
  ASSERT_TRUE(enable(config, home.path()));
  EXPECT_EQ(std::count(config.watch.paths.begin(), config.watch.paths.end(), inbox), 1);
}

TEST(MobileInbox, DeviceOrigins) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"Apple WATCH and iPhone", "Watch"}, {"My iPad", "iPhone"}, {"iOS 18", "iPhone"}, {"phone", "iPhone"},
      {"MacBook", std::nullopt},          {"", std::nullopt},      {std::nullopt, std::nullopt}};
  for (const auto& [device, origin] : cases) EXPECT_EQ(origin_of_device(device), origin) << device.value_or("none");
}

void note(const std::filesystem::path& path, const std::string& title, const std::string& device, long mtime) {
  test_support::write_text(path, "---\ntitle: " + title + "\ntype: memo\ndate: 2026-01-02T10:00:00+00:00\n" +
                                (device.empty() ? "" : "device: " + device + "\n") + "---\n\nbody\n");
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

TEST(MobileInbox, TheNewestMobileNoteWins) {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir / "memos");
  note(dir / "desk.md", "Desk", "", 2'000'000'000);
  note(dir / "memos/phone.md", "Phone memo", "iPhone 15", 1'900'000'000);
  note(dir / "older.md", "Older", "Apple Watch", 1'800'000'000);
  test_support::write_text(dir / ".md", "---\ndevice: iPhone\n---\n");
  auto last = last_recording(dir.path());
  ASSERT_TRUE(last);
  EXPECT_EQ(json::dump(json::write(*last)),
            R"({"title":"Phone memo","at":"2026-01-02T10:00:00Z","origin":"iPhone"})");
  EXPECT_EQ(note_origin(dir / "older.md"), "Watch");
}

TEST(MobileInbox, OnlyTheNewestTwoHundredAreExamined) {
  test_support::TempDir dir;
  for (int i = 0; i < 250; ++i) note(dir / ("n" + std::to_string(i) + ".md"), "n", "", 2'000'000'000 - i);
  note(dir / "old-phone.md", "Old", "iPhone", 1'000'000'000);
  EXPECT_FALSE(last_recording(dir.path()).has_value());
}

}  // namespace
}  // namespace orvane::capture::mobile_capture
