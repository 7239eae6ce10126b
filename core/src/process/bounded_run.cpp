#include "process/bounded_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>
#include <vector>

extern char** environ;

namespace orvane::process {

namespace {

using Clock = std::chrono::steady_clock;

// Longest wait between two looks at the child's state.
constexpr std::chrono::milliseconds supervision_tick{25};
constexpr std::size_t read_chunk = 65536;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A descriptor of ours on 0, 1 or 2 (a parent started with closed stdio) would be
// overwritten by the child's own dup2 onto the standard streams before it is copied.
std::expected<Fd, IoError> above_stdio(Fd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return std::unexpected(IoError::last_os_error());
  return Fd(moved);
}

struct Pipe {
  Fd read_end;
  Fd write_end;
};

std::expected<Pipe, IoError> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(IoError::last_os_error());
  Fd r(fds[0]), w(fds[1]);
  auto read_end = above_stdio(std::move(r));
  if (!read_end) return std::unexpected(read_end.error());
  auto write_end = above_stdio(std::move(w));
  if (!write_end) return std::unexpected(write_end.error());
  return Pipe{std::move(*read_end), std::move(*write_end)};
}

class SpawnSetup {
 public:
  SpawnSetup() {
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
  }
  ~SpawnSetup() {
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard streams from the given descriptors, every other one closed, a process
  // group of its own, and the signal state of a fresh program.
  int prepare(int in, int out, int err) {
    if (!actions_ok_ || !attr_ok_) return ENOMEM;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    for (int rc : {::posix_spawn_file_actions_adddup2(&actions_, in, STDIN_FILENO),
                   ::posix_spawn_file_actions_adddup2(&actions_, out, STDOUT_FILENO),
                   ::posix_spawn_file_actions_adddup2(&actions_, err, STDERR_FILENO),
                   ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1),
                   ::posix_spawnattr_setpgroup(&attr_, 0),
                   ::posix_spawnattr_setsigmask(&attr_, &none),
                   ::posix_spawnattr_setsigdefault(&attr_, &all),
                   ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                          POSIX_SPAWN_SETSIGDEF)})
      if (rc != 0) return rc;
    return 0;
  }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  bool actions_ok_ = false;
  bool attr_ok_ = false;
};

// One captured output: read until end of file or until it passes its budget.
struct Capture {
  Fd fd;
  std::size_t budget = 0;
  std::string* bytes = nullptr;
  bool* overflowed = nullptr;
};

enum class Drain { More, Closed, Overflowed };

std::expected<Drain, IoError> drain_once(Capture& c) {
  char buf[read_chunk];
  ssize_t n = ::read(c.fd.get(), buf, sizeof buf);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return Drain::More;
    return std::unexpected(IoError::last_os_error());
  }
  if (n == 0) {
    c.fd.reset();
    return Drain::Closed;
  }
  const std::size_t room = c.budget - c.bytes->size();
  if (static_cast<std::size_t>(n) > room) {
    c.bytes->append(buf, room);
    *c.overflowed = true;
    return Drain::Overflowed;
  }
  c.bytes->append(buf, static_cast<std::size_t>(n));
  return Drain::More;
}

// Whether the child has exited, leaving it waitable: its pid stays reserved as the
// group id until we reap it, so killing the group never reaches a stranger.
std::expected<bool, IoError> exited_unreaped(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid;
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  }
}

std::expected<int, IoError> reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  return status;
}

// Watches the child until it exited and both outputs closed, or a limit ran out.
std::expected<void, IoError> supervise(pid_t pid, std::array<Capture, 2>& captures, Clock::time_point deadline,
                                       RunOutput& out, bool& group_killed) {
  bool exited = false;
  for (;;) {
    if (!exited) {
      auto seen = exited_unreaped(pid);
      if (!seen) return std::unexpected(seen.error());
      if (*seen) {
        // Descendants still holding our pipes end with the child.
        exited = true;
        ::kill(-pid, SIGKILL);
        group_killed = true;
      }
    }
    std::array<pollfd, 2> fds{};
    std::array<Capture*, 2> polled{};
    nfds_t count = 0;
    for (auto& c : captures)
      if (c.fd.get() >= 0) {
        fds[count] = pollfd{c.fd.get(), POLLIN, 0};
        polled[count++] = &c;
      }
    if (exited && count == 0) return {};
    const auto now = Clock::now();
    if (now >= deadline) {
      out.timed_out = true;
      return {};
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    const int wait_ms = static_cast<int>(std::min(left, supervision_tick).count());
    int ready = ::poll(fds.data(), count, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents & POLLNVAL) return std::unexpected(IoError::from_errno(EBADF));
      if (fds[i].revents == 0) continue;
      auto drained = drain_once(*polled[i]);
      if (!drained) return std::unexpected(drained.error());
      if (*drained == Drain::Overflowed) return {};
    }
  }
}

}  // namespace

std::expected<RunOutput, IoError> run_bounded(const std::filesystem::path& program, std::span<const std::string> args,
                                              const RunLimits& limits) {
  if (limits.wall_clock <= std::chrono::milliseconds::zero())
    return std::unexpected(IoError(IoErrorKind::InvalidInput, "child wall-clock budget must be positive"));
  if (program.native().find('\0') != std::string::npos ||
      std::ranges::any_of(args, [](const std::string& a) { return a.find('\0') != std::string::npos; }))
    return std::unexpected(IoError(IoErrorKind::InvalidInput, "child argument contains an interior NUL byte"));
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  Fd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (devnull.get() < 0) return std::unexpected(IoError::last_os_error());
  auto null_in = above_stdio(std::move(devnull));
  if (!null_in) return std::unexpected(null_in.error());
  auto out_pipe = make_pipe();
  if (!out_pipe) return std::unexpected(out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::unexpected(err_pipe.error());

  SpawnSetup setup;
  if (int rc = setup.prepare(null_in->get(), out_pipe->write_end.get(), err_pipe->write_end.get()); rc != 0)
    return std::unexpected(IoError::from_errno(rc));
  pid_t pid = -1;
  const auto started = Clock::now();
  if (int rc = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ); rc != 0)
    return std::unexpected(IoError::from_errno(rc));
  // Only the child keeps the write ends: end of file arrives when it (and its group) closes them.
  null_in->reset();
  out_pipe->write_end.reset();
  err_pipe->write_end.reset();

  RunOutput out;
  std::array<Capture, 2> captures{
      Capture{std::move(out_pipe->read_end), limits.stdout_budget, &out.stdout_bytes, &out.stdout_overflowed},
      Capture{std::move(err_pipe->read_end), limits.stderr_budget, &out.stderr_bytes, &out.stderr_overflowed},
  };
  bool group_killed = false;
  auto supervised = supervise(pid, captures, started + limits.wall_clock, out, group_killed);
  if (!group_killed) ::kill(-pid, SIGKILL);
  for (auto& c : captures) c.fd.reset();
  auto status = reap(pid);
  if (!supervised) return std::unexpected(supervised.error());
  if (!status) return std::unexpected(status.error());
  if (WIFEXITED(*status)) out.exit_code = WEXITSTATUS(*status);
  if (WIFSIGNALED(*status)) out.signal = WTERMSIG(*status);
  return out;
}

}  // namespace orvane::process
