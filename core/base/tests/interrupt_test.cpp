// Ctrl-C, SIGTERM and SIGHUP taken by the one signal thread: the first asks a recording
// or the watcher to stop, a second Ctrl-C forces the process out with status 1, without a
// handler the default action holds, and one ignored at start stays ignored.
// Each case runs in a forked child, since the signal mask and the thread are per process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "orvane/base/util/interrupt.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::base::interrupt {
namespace {

struct Ended {
  int status = 0;
  std::string err;
};

// `body` runs in a child whose standard error is captured; it returns the exit code.
template <class Body>
Ended in_child(Body body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::close(pipe_fds[0]);
    ::_exit(body());
  }
  ::close(pipe_fds[1]);
  Ended ended;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) ended.err.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  ::waitpid(pid, &ended.status, 0);
  return ended;
}

bool wait_for(const std::atomic<bool>& flag) {
  for (int i = 0; i < 500 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return flag.load();
}

// A recording's stop, and the watcher's, is asked by Ctrl-C, the termination signal and a
// hang-up alike; only a Ctrl-C again forces the quit, as a closed terminal hangs up more
// than once.
TEST(Interrupt, EachSignalAsksARecordingOrTheWatcherToStop) {
  for (const bool watcher : {false, true})
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(watcher ? "the watcher, " : "a recording, ") + strsignal(signal));
      const Ended ended = in_child([&] {
        auto stop = std::make_shared<std::atomic<bool>>(false);
        if (!(watcher ? install_watch_stop_handler(stop, "/nonexistent/watch.lock")
                      : install_stop_handler(stop, "Stopping recording...")))
          return 10;
        ::kill(::getpid(), signal);
        if (!wait_for(*stop)) return 11;
        if (signal == SIGINT) return 0;
        ::kill(::getpid(), signal);  // again, while it stops
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return 0;
      });
      EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << ended.status;
      EXPECT_EQ(ended.err, watcher ? "\nStopping watcher...\n" : "\nStopping recording...\n");
    }
}

// What no command asked for keeps its default: without a handler, the termination signal
// and a hang-up end the process by the signal.
TEST(Interrupt, TheTerminationSignalAndAHangUpOtherwiseEndTheProcess) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const Ended ended = in_child([&] {
      if (!start()) return 10;
      ::kill(::getpid(), signal);
      std::this_thread::sleep_for(std::chrono::seconds(5));
      return 12;
    });
    EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == signal) << ended.status;
  }
}

// A signal the process started with ignored (`nohup`, `trap '' HUP`) stays ignored and is
// never held for the signal thread, with or without a handler: blocked, it would be kept
// pending and taken. The others are held and taken as before: one of them still stops the
// recording, once.
TEST(Interrupt, ASignalIgnoredAtStartStaysIgnored) {
  for (const bool handler : {false, true})
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(handler ? "a recording, " : "no handler, ") + strsignal(signal) + " ignored");
      const int other = signal == SIGINT ? SIGTERM : SIGINT;
      const Ended ended = in_child([&] {
        ::signal(signal, SIG_IGN);
        auto stop = std::make_shared<std::atomic<bool>>(false);
        if (!(handler ? install_stop_handler(stop, "Stopping recording...") : start())) return 10;
        sigset_t held;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &held);
        if (sigismember(&held, signal) || !sigismember(&held, other)) return 13;
        struct sigaction now{};
        if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_IGN) return 14;
        ::kill(::getpid(), signal);
        ::kill(::getpid(), signal);
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, signal)) return 15;
        if (!handler) return 0;
        ::kill(::getpid(), other);
        return wait_for(*stop) ? 0 : 11;
      });
      EXPECT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << ended.status;
      EXPECT_EQ(ended.err, handler ? "\nStopping recording...\n" : "");
    }
}

TEST(Interrupt, FirstStopsSecondForcesQuit) {
  const Ended graceful = in_child([] {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    if (!install_stop_handler(stop, "Stopping recording... (Ctrl+C again to force quit)")) return 10;
    ::kill(::getpid(), SIGINT);
    return wait_for(*stop) ? 0 : 11;
  });
  EXPECT_TRUE(WIFEXITED(graceful.status) && WEXITSTATUS(graceful.status) == 0) << graceful.status;
  EXPECT_EQ(graceful.err, "\nStopping recording... (Ctrl+C again to force quit)\n");

  const Ended forced = in_child([] {
    auto stop = std::make_shared<std::atomic<bool>>(true);  // already stopping
    if (!install_stop_handler(stop, "Stopping recording... (Ctrl+C again to force quit)")) return 10;
    ::kill(::getpid(), SIGINT);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return 12;
  });
  EXPECT_TRUE(WIFEXITED(forced.status) && WEXITSTATUS(forced.status) == 1) << forced.status;
  EXPECT_EQ(forced.err, "\nForce quit.\n");
}

// The watcher's first Ctrl-C only asks it to finish; a second removes the lock while it
// names this process (never another watcher's) and forces the exit.
TEST(Interrupt, WatcherStopsThenForcedQuitRemovesOnlyItsOwnLock) {
  orvane::test_support::TempDir dir;
  const std::filesystem::path lock = dir.path() / "watch.lock";
  const Ended graceful = in_child([&] {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    if (!install_watch_stop_handler(stop, lock)) return 10;
    ::kill(::getpid(), SIGINT);
    return wait_for(*stop) ? 0 : 11;
  });
  EXPECT_TRUE(WIFEXITED(graceful.status) && WEXITSTATUS(graceful.status) == 0) << graceful.status;
  EXPECT_EQ(graceful.err, "\nStopping watcher...\n");

  for (const bool ours : {true, false}) {
    SCOPED_TRACE(ours ? "lock names this process" : "lock names another process");
    const Ended forced = in_child([&] {
      const std::string pid = ours ? std::to_string(::getpid()) : "1";
      const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) return 9;
      ::close(fd);
      auto stop = std::make_shared<std::atomic<bool>>(false);
      if (!install_watch_stop_handler(stop, lock)) return 10;
      ::kill(::getpid(), SIGINT);
      if (!wait_for(*stop)) return 11;
      ::kill(::getpid(), SIGINT);
      std::this_thread::sleep_for(std::chrono::seconds(5));
      return 12;
    });
    EXPECT_TRUE(WIFEXITED(forced.status) && WEXITSTATUS(forced.status) == 1) << forced.status;
    EXPECT_EQ(forced.err, "\nStopping watcher...\n\nForce quit.\n");
    EXPECT_EQ(std::filesystem::exists(lock), !ours);
  }
}

TEST(Interrupt, WithoutAHandlerCtrlCEndsTheProcessByTheSignal) {
  const Ended ended = in_child([] {
    if (!start()) return 10;
    ::kill(::getpid(), SIGINT);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return 12;
  });
  EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGINT) << ended.status;
}

TEST(Interrupt, AChildStartsWithAnEmptyMaskAndDefaultActions) {
  const Ended ended = in_child([] {
    if (!start()) return 10;
    ::signal(SIGTERM, SIG_IGN);
    const pid_t child = ::fork();
    if (child == 0) {
      reset_for_exec();
      ::execl("/bin/sh", "sh", "-c", "grep -E '^(SigBlk|SigIgn)' /proc/self/status >&2", nullptr);
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return 0;
  });
  EXPECT_NE(ended.err.find("SigBlk:\t0000000000000000"), std::string::npos) << ended.err;
  // Signals 32 and 33 belong to the C library's threads and cannot be set through it:
  // what the environment gave them passes through, every other signal is default.
  const auto at = ended.err.find("SigIgn:\t");
  ASSERT_NE(at, std::string::npos) << ended.err;
  const unsigned long long ignored = std::stoull(ended.err.substr(at + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & ~((1ULL << 31) | (1ULL << 32)), 0u) << ended.err;
}

}  // namespace
}  // namespace orvane::base::interrupt
