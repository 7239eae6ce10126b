#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/base/util/files.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::base::util {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::TempDir;
using orvane::test_support::write_text;

// The two existence checks differ only on a final link: a dangling link is an entry
// but names nothing to follow. A NUL byte must not let a prefix of the name answer.
TEST(FilesExists, FollowingAndNotFollowingLinks) {
  TempDir dir;
  write_text(dir / "file", "x");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "gone", dir / "dangling");
  struct Case {
    std::string name;
    fs::path path;
    bool no_follow;
    bool following;
  };
  const std::vector<Case> cases{
      {"file", dir / "file", true, true},
      {"folder", dir / "folder", true, true},
      {"link to a file", dir / "link", true, true},
      {"dangling link", dir / "dangling", true, false},
      {"missing", dir / "missing", false, false},
      {"under a file", dir / "file" / "inner", false, false},
      {"empty", fs::path(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exists_following(c.path), c.following);
    EXPECT_EQ(exists_no_follow(c.path), c.no_follow);
  }
  EXPECT_FALSE(exists_following(fs::path((dir / "file").native() + std::string("\0x", 2))));
}

// A pipe whose reader has gone: the write fails with EPIPE and the process goes on, with
// no SIGPIPE left pending; a pipe with its reader takes the whole buffer.
TEST(FilesWriteAllToPipe, AGoneReaderIsAnErrorNotTheEndOfTheProcess) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_TRUE(write_all_to_pipe(fds[1], "hello"));
  char got[5];
  ASSERT_EQ(::read(fds[0], got, sizeof got), 5);
  EXPECT_EQ(std::string(got, 5), "hello");
  ::close(fds[0]);
  const auto written = write_all_to_pipe(fds[1], "again");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().os_code(), EPIPE);
  ::close(fds[1]);
  sigset_t pending;
  sigemptyset(&pending);
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

}  // namespace
}  // namespace orvane::base::util
