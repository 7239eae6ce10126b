// Rotation of the step log: a log of an earlier day moves to its dated name, dated logs
// older than a week go, and nothing else is touched.
#include <gtest/gtest.h>

#include <fstream>

#include "orvane/base/log_rotation.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::base::logging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Noon local time on a date, so the local date is the same whatever the zone.
system_clock::time_point local_noon(int y, unsigned m, unsigned d) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = static_cast<int>(m) - 1;
  tm.tm_mday = static_cast<int>(d);
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return system_clock::from_time_t(std::mktime(&tm));
}

void touch(const fs::path& path, system_clock::time_point when) {
  std::ofstream(path) << "{}\n";
  fs::last_write_time(path, file_clock::from_sys(when));
}

TEST(LogRotation, YesterdaysLogMovesAndOldOnesGo) {
  orvane::test_support::TempDir dir;
  const auto now = local_noon(2026, 1, 9);
  touch(dir / "orvane.log", local_noon(2026, 1, 8));
  touch(dir / "orvane.2026-01-08.log", now);  // replaced by the rename
  for (const char* name : {"orvane.2026-01-01.log", "orvane.2026-01-02.log", "orvane..log", "orvane.backup.log",
                           "other.log"})
    touch(dir / name, now);
  ASSERT_TRUE(rotate_logs_in(dir.path(), now));
  EXPECT_FALSE(fs::exists(dir / "orvane.log"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"orvane.2026-01-02.log", "orvane.2026-01-08.log", "orvane.backup.log",
                                            "other.log"}));
}

TEST(LogRotation, TodaysLogStaysAndAMissingFolderIsNotMade) {
  orvane::test_support::TempDir dir;
  const auto now = local_noon(2026, 1, 9);
  touch(dir / "orvane.log", now - hours(1));
  ASSERT_TRUE(rotate_logs_in(dir.path(), now));
  ASSERT_TRUE(rotate_logs_in(dir.path(), now));
  EXPECT_TRUE(fs::exists(dir / "orvane.log"));
  ASSERT_TRUE(rotate_logs_in(dir / "logs", now));
  EXPECT_FALSE(fs::exists(dir / "logs"));
}

}  // namespace
}  // namespace orvane::base::logging
