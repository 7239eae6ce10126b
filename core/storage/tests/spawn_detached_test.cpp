// The detached start: the program runs on in a session of its own and is no child of
// ours; a program that cannot be started is the error of its exec.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "orvane/storage/process.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane {
namespace {

using storage::process::spawn_detached;

TEST(SpawnDetached, RunsOnAsNoChildOfOursInAnotherSession) {
  test_support::TempDir dir;
  const auto report = dir / "report";
  const std::string script = "echo \"$PPID $(cut -d' ' -f6 /proc/$$/stat) $MARK\" > '" + report.string() + ".part'; mv '" +
                             report.string() + ".part' '" + report.string() + "'";
  ASSERT_TRUE(spawn_detached({"/bin/sh", "-c", script}, {"MARK=given"}));
  std::string text;
  for (int i = 0; i < 1000 && (text = test_support::read_text(report)).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(text.empty());
  const auto first = text.find(' ');
  const auto second = text.find(' ', first + 1);
  EXPECT_NE(std::stoi(text.substr(0, first)), ::getpid()) << text;
  EXPECT_NE(std::stoi(text.substr(first + 1)), ::getsid(0)) << text;
  EXPECT_EQ(text.substr(second + 1), "given\n");
}

TEST(SpawnDetached, AProgramThatCannotStartIsItsExecError) {
  struct Case {
    std::string program;
    IoErrorKind kind;
  };
  test_support::TempDir dir;
  const auto plain = dir / "plain";
  test_support::write_text(plain, "not a program");
  for (const Case& c : {Case{"/nonexistent/pellum", IoErrorKind::NotFound},
                        Case{plain.string(), IoErrorKind::PermissionDenied}}) {
    auto started = spawn_detached({c.program}, {});
    ASSERT_FALSE(started) << c.program;
    EXPECT_EQ(started.error().kind(), c.kind) << c.program;
  }
}

}  // namespace
}  // namespace orvane
