#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "orvane/storage/process_reaper.hpp"
#include "process/helper_reaper.hpp"
#include "process/threads.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using storage::bounded_child::BoundedCommand;
using storage::process_reaper::spawn_reaped;
using test_support::TempDir;

BoundedCommand sh(const std::string& script) {
  BoundedCommand command("/bin/sh");
  command.arg("-c").arg(script);
  return command;
}

// 'R', 'S', 'Z' ..., or 0 once the process is gone (collected).
char state_of(pid_t pid) {
  const std::string stat = test_support::read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto end = stat.rfind(") ");
  return end == std::string::npos ? 0 : stat[end + 2];
}

bool collected_within(pid_t pid, std::chrono::milliseconds limit) {
  for (auto waited = 0ms; waited < limit; waited += 5ms) {
    if (state_of(pid) == 0) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(HelperReaper, BurstOfHelpersIsAllCollected) {
  std::vector<pid_t> pids;
  for (int i = 0; i < 20; ++i) {
    auto pid = spawn_reaped(sh("exit " + std::to_string(i % 3)));
    ASSERT_TRUE(pid) << pid.error().text();
    pids.push_back(*pid);
  }
  for (pid_t pid : pids) EXPECT_TRUE(collected_within(pid, 5s)) << pid << " left as " << state_of(pid);
}

TEST(HelperReaper, HelperThatNeverExitsDoesNotDelayTheOthers) {
  auto sleeper = spawn_reaped(BoundedCommand("sleep").arg("30"));
  ASSERT_TRUE(sleeper);
  auto quick = spawn_reaped(BoundedCommand("true"));
  ASSERT_TRUE(quick);
  EXPECT_TRUE(collected_within(*quick, 5s));
  EXPECT_NE(state_of(*sleeper), 0);
  EXPECT_NE(state_of(*sleeper), 'Z');
  // Still ours and unreaped, so this signal cannot reach a stranger.
  ::kill(*sleeper, SIGKILL);
  EXPECT_TRUE(collected_within(*sleeper, 5s));
}

TEST(HelperReaper, AWatchedChildTellsItsExitWithoutBeingWaitedOn) {
  auto child = storage::process_reaper::spawn_reaped_watched(sh("exit 3"));
  ASSERT_TRUE(child) << child.error().text();
  for (int i = 0; i < 1000 && !child->exit->ended(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(child->exit->ended());
  ASSERT_TRUE(child->exit->status());
  EXPECT_TRUE(WIFEXITED(*child->exit->status()));
  EXPECT_EQ(WEXITSTATUS(*child->exit->status()), 3);
  EXPECT_EQ(state_of(child->pid), 0) << "the reaper collected it";
}

TEST(HelperReaper, StandardStreamsAreTheNullDevice) {
  TempDir dir;
  const fs::path out = dir / "streams";
  auto pid = spawn_reaped(
      sh("links=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$links\" > " + out.string()));
  ASSERT_TRUE(pid);
  ASSERT_TRUE(collected_within(*pid, 5s));
  EXPECT_EQ(test_support::read_text(out), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST(HelperReaper, SpawnErrorsComeBackUnchanged) {
  TempDir dir;
  auto missing = spawn_reaped(BoundedCommand((dir / "missing").native()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
  auto nul = spawn_reaped(sh(std::string("true\0", 5)));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().text(), "child argument contains an interior NUL byte");
}

TEST(HelperReaper, ReaperThatCannotStartStartsNothing) {
  TempDir dir;
  storage::process::seam::ScopedHook hook([](std::string_view point) {
    if (point == "process_reaper: start helper reaper") throw std::system_error(EAGAIN, std::generic_category());
  });
  storage::process_reaper::HelperReaper reaper;
  for (int i = 0; i < 2; ++i) {
    auto pid = reaper.spawn(BoundedCommand("touch").arg((dir / "started").string()));
    ASSERT_FALSE(pid);
    EXPECT_EQ(pid.error().kind(), IoErrorKind::Other);
    EXPECT_EQ(pid.error().text(), "Resource temporarily unavailable (os error 11)");
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(dir / "started"));
}

TEST(HelperReaper, ChildCollectedElsewhereIsNeverSignalled) {
  // With SIGCHLD ignored the kernel collects children itself, and the reaper's wait
  // fails with ECHILD: the pid may already be someone else's.
  test_support::ForkedChild child([] {
    ::signal(SIGCHLD, SIG_IGN);
    std::atomic<int> kills{0};
    {
      storage::process_reaper::HelperReaper reaper(storage::process_reaper::ReaperHooks{[&](pid_t, int) {
        ++kills;
        return 0;
      }});
      auto pid = reaper.spawn(BoundedCommand("/bin/sh").arg("-c").arg("sleep 0.1"));
      if (!pid) return 2;
      for (int i = 0; i < 100 && state_of(*pid) != 0; ++i) std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(200ms);  // a few polls after it went
    }
    return kills.load() == 0 ? 0 : 1;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(), 0);
}

// A real child, started and left unreaped for poll_child to find.
pid_t start(const std::string& script) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

void wait_exited(pid_t pid) {
  for (int i = 0; i < 1000 && state_of(pid) != 'Z'; ++i) std::this_thread::sleep_for(5ms);
}

TEST(PollChild, EachStep) {
  // wait_fails: the first non-blocking wait fails with that errno (0: the real waitpid).
  struct Case {
    const char* name;
    std::string script;
    int wait_fails;
    bool keep;
    std::vector<int> kills;
    std::optional<int> exit_code;  // WEXITSTATUS of the recorded status
    std::optional<int> signal;     // WTERMSIG of the recorded status
  };
  const std::vector<Case> cases = {
      {"exited", "exit 3", 0, false, {}, 3, std::nullopt},
      {"running", "sleep 30", 0, true, {}, std::nullopt, std::nullopt},
      {"interrupted wait is repeated", "exit 4", EINTR, false, {}, 4, std::nullopt},
      {"failed wait kills and collects", "sleep 30", EINVAL, false, {SIGKILL}, std::nullopt, SIGKILL},
      {"collected elsewhere is not signalled", "sleep 30", ECHILD, false, {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = start(c.script);
    ASSERT_GT(pid, 0);
    if (c.exit_code) wait_exited(pid);
    std::vector<int> kills;
    bool failed_once = false;
    storage::process_reaper::ReaperHooks hooks{[&](pid_t target, int sig) {
                                        EXPECT_EQ(target, pid);
                                        kills.push_back(sig);
                                        return ::kill(target, sig);
                                      },
                                      [&](pid_t target, int* status, int options) -> pid_t {
                                        if (c.wait_fails != 0 && !failed_once && options == WNOHANG) {
                                          failed_once = true;
                                          errno = c.wait_fails;
                                          return -1;
                                        }
                                        return ::waitpid(target, status, options);
                                      }};
    storage::process_reaper::TrackedChild child{pid, std::nullopt};
    EXPECT_EQ(storage::process_reaper::poll_child(child, hooks), c.keep);
    EXPECT_EQ(kills, c.kills);
    ASSERT_EQ(child.status.has_value(), c.exit_code || c.signal);
    if (c.exit_code) {
      EXPECT_EQ(WEXITSTATUS(*child.status), *c.exit_code);
    }
    if (c.signal) {
      EXPECT_EQ(WTERMSIG(*child.status), *c.signal);
    }
    if (!child.status) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
}

TEST(PollChild, ACollectedChildIsNotWaitedForAgain) {
  int waits = 0;
  storage::process_reaper::ReaperHooks hooks{&::kill, [&](pid_t, int*, int) -> pid_t {
                                      ++waits;
                                      errno = ECHILD;
                                      return -1;
                                    }};
  storage::process_reaper::TrackedChild child{::getpid(), 0};
  EXPECT_FALSE(storage::process_reaper::poll_child(child, hooks));
  EXPECT_EQ(waits, 0);
}

}  // namespace
}  // namespace orvane
