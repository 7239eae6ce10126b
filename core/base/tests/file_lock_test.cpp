#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/base/util/file_lock.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::base::util {
namespace {

using orvane::test_support::TempDir;

// Two opens of one file conflict as two processes would: a try answers without waiting,
// says "held" apart from a failure, and leaves errno for callers that name it.
TEST(FileLockTry, AnswersAtOnceAndTellsHeldFromFailed) {
  TempDir dir;
  const std::string path = (dir / "lock").string();
  struct Case {
    const char* name;
    std::optional<LockKind> held;  // what the other open file holds
    LockKind wanted;
    bool locked;
  };
  const std::vector<Case> cases{
      {"free", std::nullopt, LockKind::exclusive, true},
      {"exclusive over exclusive", LockKind::exclusive, LockKind::exclusive, false},
      {"shared over exclusive", LockKind::exclusive, LockKind::shared, false},
      {"exclusive over shared", LockKind::shared, LockKind::exclusive, false},
      {"shared beside shared", LockKind::shared, LockKind::shared, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int other = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const int mine = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_GE(mine, 0);
    if (c.held) {
      ASSERT_EQ(try_lock(other, *c.held), true);
    }
    errno = 0;
    const auto got = try_lock(mine, c.wanted);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.locked);
    if (!c.locked) {
      EXPECT_EQ(errno, EWOULDBLOCK);
      // No wait: the deadline passes at once; the holder's unlock frees it.
      const auto within = lock_within(mine, c.wanted, std::chrono::milliseconds(0), "test");
      ASSERT_FALSE(within);
      EXPECT_EQ(within.error().kind(), IoErrorKind::TimedOut);
      unlock(other);
      EXPECT_EQ(try_lock(mine, c.wanted), true);
    }
    ::close(mine);
    ::close(other);
  }

  errno = 0;
  const auto closed = try_lock(-1, LockKind::exclusive);
  ASSERT_FALSE(closed);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace orvane::base::util
