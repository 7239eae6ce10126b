#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "process/bounded_run.hpp"
#include "support/env.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using process::RunLimits;
using process::run_bounded;

RunLimits roomy() { return RunLimits{10s, 1 << 20, 1 << 20}; }

// Runs a /bin/sh script given as its -c text.
std::expected<process::RunOutput, IoError> sh(const std::string& script, const RunLimits& limits = roomy()) {
  const std::vector<std::string> args = {"-c", script};
  return run_bounded("/bin/sh", args, limits);
}

// Gone, or dead and waiting for init (which inherited it) to reap it.
bool process_gone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    const std::string stat = testing::read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto state = stat.rfind(") ");
    if (state == std::string::npos || stat[state + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(BoundedRun, ReportsHowTheChildEnded) {
  struct Case {
    std::string script;
    std::optional<int> exit_code, signal;
    std::string out, err;
  };
  const Case cases[] = {
      {"printf 'to out'; printf 'to err' >&2", 0, std::nullopt, "to out", "to err"},
      {"echo failing >&2; exit 3", 3, std::nullopt, "", "failing\n"},
      {"echo before; kill -TERM $$", std::nullopt, SIGTERM, "before\n", ""},
      // Standard input is the null device: a reader sees end of file at once.
      {"cat; echo read-nothing", 0, std::nullopt, "read-nothing\n", ""},
  };
  for (const auto& c : cases) {
    auto run = sh(c.script);
    ASSERT_TRUE(run) << c.script << ": " << run.error().text();
    EXPECT_EQ(run->exit_code, c.exit_code) << c.script;
    EXPECT_EQ(run->signal, c.signal) << c.script;
    EXPECT_EQ(run->stdout_bytes, c.out) << c.script;
    EXPECT_EQ(run->stderr_bytes, c.err) << c.script;
    EXPECT_FALSE(run->timed_out || run->stdout_overflowed || run->stderr_overflowed) << c.script;
  }
}

TEST(BoundedRun, ArgumentsArriveUnsplitAndUninterpreted) {
  const std::vector<std::string> args = {"-c", "printf '[%s]' \"$@\"", "sh", "two words", "$HOME", "*", ""};
  auto run = run_bounded("/bin/sh", args, roomy());
  ASSERT_TRUE(run);
  EXPECT_EQ(run->stdout_bytes, "[two words][$HOME][*][]");
}

TEST(BoundedRun, TimeoutKillsTheWholeGroup) {
  auto run = sh("sleep 30 & echo $!; wait", RunLimits{300ms, 1 << 20, 1 << 20});
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->signal, SIGKILL);
  EXPECT_FALSE(run->exit_code);
  const pid_t grandchild = std::stoi(run->stdout_bytes);
  EXPECT_TRUE(process_gone(grandchild));
}

TEST(BoundedRun, ChildThatClosedItsOutputsStillTimesOut) {
  auto run = sh("exec >&- 2>&-; sleep 30", RunLimits{300ms, 64, 64});
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->signal, SIGKILL);
}

TEST(BoundedRun, DescendantHoldingThePipesDoesNotHoldTheRun) {
  // The background sleep keeps stdout open; the group is killed once the child exits,
  // so the run ends with the child's own status instead of at the wall clock.
  auto run = sh("sleep 30 & echo $!; exit 4", RunLimits{20s, 1 << 20, 1 << 20});
  ASSERT_TRUE(run);
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->exit_code, 4);
  EXPECT_TRUE(process_gone(std::stoi(run->stdout_bytes)));
}

TEST(BoundedRun, OutputBudgets) {
  struct Case {
    std::string script;
    std::size_t budget;
    bool stdout_over, stderr_over;
    std::size_t kept_out, kept_err;
  };
  const Case cases[] = {
      {"head -c 100 /dev/zero", 100, false, false, 100, 0},
      {"head -c 101 /dev/zero; sleep 30", 100, true, false, 100, 0},
      {"head -c 101 /dev/zero >&2; sleep 30", 100, false, true, 0, 100},
      {"yes", 65536, true, false, 65536, 0},
      {"exec yes >&2", 65536, false, true, 0, 65536},
  };
  for (const auto& c : cases) {
    auto run = sh(c.script, RunLimits{20s, c.budget, c.budget});
    ASSERT_TRUE(run) << c.script;
    EXPECT_EQ(run->stdout_overflowed, c.stdout_over) << c.script;
    EXPECT_EQ(run->stderr_overflowed, c.stderr_over) << c.script;
    EXPECT_EQ(run->stdout_bytes.size(), c.kept_out) << c.script;
    EXPECT_EQ(run->stderr_bytes.size(), c.kept_err) << c.script;
    EXPECT_FALSE(run->timed_out) << c.script;
    if (c.stdout_over || c.stderr_over) {
      EXPECT_EQ(run->signal, SIGKILL) << c.script;
    }
  }
}

TEST(BoundedRun, ChildLeadsItsOwnProcessGroup) {
  auto run = sh("echo $$; cut -d' ' -f5 /proc/$$/stat");
  ASSERT_TRUE(run);
  const auto nl = run->stdout_bytes.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(run->stdout_bytes.substr(0, nl + 1), run->stdout_bytes.substr(nl + 1));
  EXPECT_NE(std::stoi(run->stdout_bytes), ::getpgrp());
}

TEST(BoundedRun, NoDescriptorBeyondStdioIsInherited) {
  // Opened without close-on-exec on purpose: the run itself must keep it from the child.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  auto run = sh("for fd in 0 1 2 " + std::to_string(leaked) + "; do [ -e /proc/$$/fd/$fd ] && echo $fd; done; true");
  ::close(leaked);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->stdout_bytes, "0\n1\n2\n");
}

TEST(BoundedRun, StartFailures) {
  testing::TempDir dir;
  testing::write_text(dir / "not-executable", "#!/bin/sh\n");
  ::chmod((dir / "not-executable").c_str(), 0644);
  testing::write_text(dir / "bad-interpreter", "#!/nonexistent/interpreter\n");
  ::chmod((dir / "bad-interpreter").c_str(), 0755);
  struct Case {
    std::filesystem::path program;
    IoErrorKind kind;
  };
  const Case cases[] = {
      {dir / "missing", IoErrorKind::NotFound},
      {dir / "bad-interpreter", IoErrorKind::NotFound},
      {dir / "not-executable", IoErrorKind::PermissionDenied},
      {dir.path(), IoErrorKind::PermissionDenied},
  };
  for (const auto& c : cases) {
    auto run = run_bounded(c.program, {}, roomy());
    ASSERT_FALSE(run) << c.program;
    EXPECT_EQ(run.error().kind(), c.kind) << c.program << ": " << run.error().text();
  }
  // A bare name is a path in the working directory, never a search of PATH.
  auto bare = run_bounded("sh", {}, roomy());
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().kind(), IoErrorKind::NotFound);
}

TEST(BoundedRun, RefusesBeforeStarting) {
  auto zero = sh("true", RunLimits{0ms, 64, 64});
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().text(), "child wall-clock budget must be positive");
  const std::vector<std::string> args = {"-c", std::string("echo a\0b", 8)};
  auto nul = run_bounded("/bin/sh", args, roomy());
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind(), IoErrorKind::InvalidInput);
}

TEST(BoundedRun, InterruptingSignalsDoNotBreakTheRun) {
  // A handler installed without SA_RESTART makes poll, read and waitpid fail with EINTR.
  struct sigaction on_alarm{}, previous{};
  on_alarm.sa_handler = [](int) {};
  sigemptyset(&on_alarm.sa_mask);
  ASSERT_EQ(::sigaction(SIGALRM, &on_alarm, &previous), 0);
  itimerval every_ms{{0, 1000}, {0, 1000}};
  ::setitimer(ITIMER_REAL, &every_ms, nullptr);
  auto run = sh("sleep 0.3; echo done; echo also >&2");
  itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->stdout_bytes, "done\n");
  EXPECT_EQ(run->stderr_bytes, "also\n");
}

}  // namespace
}  // namespace orvane
