#include "orvane/base/util/interrupt.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "orvane/base/util/never_destroyed.hpp"

namespace orvane::base::interrupt {

namespace {

struct Handler {
  std::shared_ptr<std::atomic<bool>> stop;
  std::string message;
  std::optional<std::filesystem::path> watch_lock;  // removed on a forced quit while it names us
};

// The signal thread is parked in sigwait for the life of the process, so what it
// reads is never destroyed: the program's exit may run while a signal is taken.
std::mutex mutex;
util::NeverDestroyed<std::shared_ptr<const Handler>> installed;  // guarded by mutex
bool started = false;                                          // guarded by mutex

// Every signal the one thread may take: Ctrl-C, the termination signal (a logout, a
// shutdown, `pellum stop`) and a hang-up (a closed terminal, a dropped ssh).
constexpr int takeable[] = {SIGINT, SIGTERM, SIGHUP};

// Those the process did not start with ignored. One ignored at start (`nohup`, a
// shell's `trap '' HUP`, a background job's Ctrl-C) is what whoever started us asked
// for, so it stays ignored and is never blocked: a blocked signal is kept pending even
// while ignored, and sigwait would take it.
sigset_t signals_to_take() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : takeable) {
    struct sigaction current{};
    if (::sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == SIG_IGN)
      continue;
    sigaddset(&set, signal);
  }
  return set;
}

void say(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The file remove_at_signal_end names; guarded by mutex.
char owned_file[4096] = {};

// The file holds the decimal pid of its owner, alone or before a line break.
void remove_if_ours(const char* path) {
  if (path[0] == '\0') return;
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[32];
  const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
  ::close(fd);
  long pid = 0;
  if (n <= 0) return;
  const auto [end, ec] = std::from_chars(buffer, buffer + n, pid);
  if (ec == std::errc() && (end == buffer + n || *end == '\n') && pid == ::getpid()) ::unlink(path);
}

// No command asked for the signal: the owned file goes and the process ends as the
// default action would, by the signal itself.
[[noreturn]] void die_by(int signal) {
  {
    std::lock_guard lock(mutex);
    remove_if_ours(owned_file);
  }
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

// The lock file holds the decimal pid of the watcher that owns it.
void remove_lock_if_ours(const std::filesystem::path& lock) { remove_if_ours(lock.c_str()); }

void on_signal(int signal) {
  std::shared_ptr<const Handler> handler;
  {
    std::lock_guard lock(mutex);
    handler = *installed;
  }
  if (!handler) die_by(signal);
  if (handler->stop->load(std::memory_order_relaxed)) {
    // Only Ctrl-C again forces the quit: a closed terminal hangs up more than once, and
    // the stop the first signal asked for is under way.
    if (signal != SIGINT) return;
    say("\nForce quit.\n");
    if (handler->watch_lock) remove_lock_if_ours(*handler->watch_lock);
    ::_exit(1);
  }
  say("\n" + handler->message + "\n");
  handler->stop->store(true, std::memory_order_relaxed);
}

void take_signals(sigset_t set) {
  for (;;) {
    int signal = 0;
    if (::sigwait(&set, &signal) == 0) on_signal(signal);
  }
}

}  // namespace

std::expected<void, IoError> start() {
  std::lock_guard lock(mutex);
  if (started) return {};
  const sigset_t set = signals_to_take();
  if (int e = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); e != 0) return std::unexpected(IoError::from_errno(e));
  try {
    std::thread(take_signals, set).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(IoError::from_error_code(e.code()));
  }
  started = true;
  return {};
}

std::expected<void, IoError> install_stop_handler(std::shared_ptr<std::atomic<bool>> stop, std::string message) {
  if (auto running = start(); !running) return running;
  std::lock_guard lock(mutex);
  *installed = std::make_shared<const Handler>(Handler{std::move(stop), std::move(message), std::nullopt});
  return {};
}

std::expected<void, IoError> install_watch_stop_handler(std::shared_ptr<std::atomic<bool>> stop,
                                                        std::filesystem::path lock) {
  if (auto running = start(); !running) return running;
  std::lock_guard lock_guard(mutex);
  *installed = std::make_shared<const Handler>(Handler{std::move(stop), "Stopping watcher...", std::move(lock)});
  return {};
}

std::expected<void, IoError> remove_at_signal_end(const std::filesystem::path& path) {
  if (path.native().size() >= sizeof owned_file) return std::unexpected(IoError::from_errno(ENAMETOOLONG));
  if (auto running = start(); !running) return running;
  std::lock_guard lock(mutex);
  std::memcpy(owned_file, path.c_str(), path.native().size() + 1);
  return {};
}

void reset_for_exec() {
  // Actions first: a signal held until the mask opens must not reach a handler of ours.
  for (int signal = 1; signal < NSIG; ++signal)
    if (signal != SIGKILL && signal != SIGSTOP) ::signal(signal, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace orvane::base::interrupt
