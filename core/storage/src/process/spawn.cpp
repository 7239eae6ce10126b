// fork and exec with the child-side steps of process/spawn.hpp. Everything the child
// needs (C strings, pointer arrays, the descriptor-table size) is made before the
// fork: between fork and exec the child of a threaded parent may not allocate. Every
// start here makes its child's environment with `child_environment`, so no road gives
// a child a provider key its starter did not hand on by name.
#include "process/spawn.hpp"

#include "bounded_child/prepare.hpp"

#include "orvane/base/util/interrupt.hpp"
#include "orvane/config/key_variables.hpp"
#include "orvane/storage/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>  // pthread_sigmask
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <thread>

namespace orvane::storage::process {

namespace {

std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

int descriptor_table_size() {
  struct rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 16;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

struct ChildView {
  std::vector<const char*> candidates;
  std::vector<char*> argv;
  std::vector<char*> envp;
  ChildStdio stdio;
  bool mark_cloexec = true;
  int table_size = 0;
  int report = -1;  // write end of the error pipe
  const char* working_directory = nullptr;
  bool own_session = false;
  bool take_terminal = false;  // standard input becomes the controlling terminal
  int handed = -1;     // a descriptor of ours the child keeps...
  int handed_as = -1;  // ...at this number
};

// ---- In the child: async-signal-safe calls only -----------------------------------

[[noreturn]] void fail_child(int report, int err) {
  while (::write(report, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Marks, not closes: a snapshot run as /proc/self/fd/N must stay open until exec.
bool mark_inherited_cloexec(int table_size) {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return true;
  for (int fd = 3; fd < table_size; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return false;
  }
  return true;
}

[[noreturn]] void exec_child(const ChildView& v) {
  if (::dup2(v.stdio.in, STDIN_FILENO) < 0 || ::dup2(v.stdio.out, STDOUT_FILENO) < 0 ||
      ::dup2(v.stdio.err, STDERR_FILENO) < 0)
    fail_child(v.report, errno);
  // A session of its own also makes the child the leader of a group of its own.
  if (v.own_session ? ::setsid() < 0 : ::setpgid(0, 0) != 0) fail_child(v.report, errno);
  if (v.take_terminal && ::ioctl(STDIN_FILENO, TIOCSCTTY, 0) != 0) fail_child(v.report, errno);
  if (v.working_directory != nullptr && ::chdir(v.working_directory) != 0) fail_child(v.report, errno);
  if (v.mark_cloexec && !mark_inherited_cloexec(v.table_size)) fail_child(v.report, errno);
  // After the marking, so the handed descriptor alone survives exec; one already at
  // its number loses close-on-exec by hand, as dup2 onto itself would not clear it.
  if (v.handed >= 0 &&
      (v.handed == v.handed_as ? ::fcntl(v.handed, F_SETFD, 0) != 0 : ::dup2(v.handed, v.handed_as) < 0))
    fail_child(v.report, errno);
  // Every signal at its default, ignored ones too (what `nohup` gave us is not the
  // child's), and nothing blocked.
  base::interrupt::reset_for_exec();
  bool denied = false;
  for (const char* candidate : v.candidates) {
    ::execve(candidate, v.argv.data(), v.envp.data());
    if (errno == EACCES)
      denied = true;
    else if (errno != ENOENT && errno != ENOTDIR)
      fail_child(v.report, errno);
  }
  fail_child(v.report, denied ? EACCES : ENOENT);
}

// ---- In the parent ------------------------------------------------------------------

// The child's exec error, or 0 once exec closed the pipe.
std::expected<int, IoError> read_report(int fd) {
  int err = 0;
  std::size_t got = 0;
  while (got < sizeof err) {
    const ssize_t n = ::read(fd, reinterpret_cast<char*>(&err) + got, sizeof err - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    got += static_cast<std::size_t>(n);
  }
  if (got == 0) return 0;
  if (got < sizeof err) return std::unexpected(IoError(IoErrorKind::Other, "child spawn report was truncated"));
  return err;
}

std::expected<Handle, IoError> above_stdio(Handle fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  return fd.try_clone();
}

// Forks and execs the child `view` describes, its signals blocked across the fork so
// that no handler runs in the child before it resets them: the pid once exec closed
// the report pipe, else the exec's error, with the child reaped.
std::expected<pid_t, IoError> fork_and_exec(ChildView& view) {
  auto report = make_pipe();
  if (!report) return std::unexpected(report.error());
  // The handed descriptor's number must not close the report pipe in the child.
  if (view.handed_as >= 0 && report->write_end.get() == view.handed_as) {
    Handle moved(::fcntl(report->write_end.get(), F_DUPFD_CLOEXEC, view.handed_as + 1));
    if (!moved) return std::unexpected(IoError::last_os_error());
    report->write_end = std::move(moved);
  }
  view.report = report->write_end.get();
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) exec_child(view);
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return std::unexpected(IoError::from_errno(fork_errno));

  report->write_end = Handle();
  auto err = read_report(report->read_end.get());
  if (err && *err == 0) return pid;
  // The child exits right after reporting; it must not stay a zombie.
  (void)reap(pid);
  if (!err) return std::unexpected(err.error());
  return std::unexpected(IoError::from_errno(*err));
}

}  // namespace

std::vector<std::string> child_environment(const std::vector<std::string>& envp, const KeyHandover& handed) {
  if (handed.every) return envp;
  const std::vector<std::string> keys = config::known_provider_key_variables();
  const auto withheld = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    return std::ranges::find(keys, name) != keys.end() && std::ranges::find(handed.named, name) == handed.named.end();
  };
  std::vector<std::string> out;
  out.reserve(envp.size());
  for (const std::string& entry : envp)
    if (!withheld(entry)) out.push_back(entry);
  return out;
}

std::expected<pid_t, IoError> spawn(const SpawnPlan& plan, ChildStdio stdio) {
  const std::vector<std::string> envp = child_environment(plan.envp, plan.keys);
  ChildView view;
  view.argv = pointers(plan.argv);
  view.envp = pointers(envp);
  view.stdio = stdio;
  view.mark_cloexec = plan.mark_inherited_cloexec;
  view.own_session = plan.own_session;
  view.table_size = plan.mark_inherited_cloexec ? descriptor_table_size() : 0;
  if (!plan.working_directory.empty()) view.working_directory = plan.working_directory.c_str();
  for (const auto& c : plan.candidates) view.candidates.push_back(c.c_str());
  return fork_and_exec(view);
}

std::expected<void, IoError> spawn_detached(const std::vector<std::string>& argv,
                                            const std::vector<std::string>& given, const KeyHandover& keys) {
  if (argv.empty()) return std::unexpected(IoError::from_errno(EINVAL));
  const std::vector<std::string> envp = child_environment(given, keys);
  auto report = make_pipe();
  if (!report) return std::unexpected(report.error());
  auto null = open_null_device();
  if (!null) return std::unexpected(null.error());
  ChildView view;
  view.argv = pointers(argv);
  view.envp = pointers(envp);
  view.candidates.push_back(argv.front().c_str());
  view.stdio = {null->get(), null->get(), null->get()};
  view.table_size = descriptor_table_size();
  view.report = report->write_end.get();

  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t middle = ::fork();
  if (middle == 0) {
    // The middle leads the new session and leaves at once: the program, its child, is
    // then no child of ours and, leading no session, never gets a terminal.
    if (::setsid() < 0) fail_child(view.report, errno);
    const pid_t worker = ::fork();
    if (worker == 0) exec_child(view);
    if (worker < 0) fail_child(view.report, errno);
    ::_exit(0);
  }
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (middle < 0) return std::unexpected(IoError::from_errno(fork_errno));
  report->write_end = Handle();
  (void)reap(middle);
  // The program's copy of the write end closes at its exec: the read ends then.
  auto err = read_report(report->read_end.get());
  if (!err) return std::unexpected(err.error());
  if (*err != 0) return std::unexpected(IoError::from_errno(*err));
  return {};
}

namespace {

// A kept child: `view`'s streams and session with the words, environment and folder
// given, every signal at its default, no descriptor of ours. The program is argv[0],
// or the first of `candidates` that starts.
std::expected<pid_t, IoError> start_kept(ChildView view, const std::vector<std::string>& argv,
                                         const std::vector<std::string>& given,
                                         const std::filesystem::path& working_directory,
                                         const std::vector<std::string>& candidates = {},
                                         const KeyHandover& keys = {}) {
  const std::vector<std::string> envp = child_environment(given, keys);
  view.argv = pointers(argv);
  view.envp = pointers(envp);
  if (candidates.empty()) view.candidates.push_back(argv.front().c_str());
  for (const auto& c : candidates) view.candidates.push_back(c.c_str());
  const std::string directory = working_directory.string();
  if (!directory.empty()) view.working_directory = directory.c_str();
  view.table_size = descriptor_table_size();
  return fork_and_exec(view);
}

base::util::UniqueFd owned(Handle handle) { return base::util::UniqueFd(handle.release()); }

}  // namespace

std::expected<KeptChild, IoError> spawn_kept(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& envp,
                                             const std::filesystem::path& working_directory, Streams streams,
                                             Handed handed, const KeyHandover& keys) {
  // Ours closes when this returns, started or not, so the child's exit ends the stream.
  Handle given(handed.fd.release());
  const bool handing = given || handed.as >= 0;
  if (argv.empty() || (handing && (!given || handed.as <= STDERR_FILENO)))
    return std::unexpected(IoError::from_errno(EINVAL));
  // One of our standard streams would be replaced by the child's before it is handed.
  if (handing) {
    auto high = above_stdio(std::move(given));
    if (!high) return std::unexpected(high.error());
    given = std::move(*high);
  }
  auto null = open_null_device();
  if (!null) return std::unexpected(null.error());
  // Each stream: a pipe when asked for (the child's end and ours), else the null device.
  Pipe in, out, err;
  for (auto [wanted, pipe] : {std::pair{streams.in, &in}, std::pair{streams.out, &out}, std::pair{streams.err, &err}}) {
    if (!wanted) continue;
    auto made = make_pipe();
    if (!made) return std::unexpected(made.error());
    *pipe = std::move(*made);
  }
  ChildView view;
  view.stdio = {streams.in ? in.read_end.get() : null->get(), streams.out ? out.write_end.get() : null->get(),
                streams.err ? err.write_end.get() : null->get()};
  view.handed = given ? given.get() : -1;
  view.handed_as = handed.as;
  auto pid = start_kept(std::move(view), argv, envp, working_directory, {}, keys);
  if (!pid) return std::unexpected(pid.error());
  return KeptChild{*pid, owned(std::move(in.write_end)), owned(std::move(out.read_end)), owned(std::move(err.read_end))};
}

namespace {

// The errno behind an error; one of ours with none behind it (a truncated report, a
// refused name) is still a failure, `otherwise`.
std::unexpected<int> errno_of(const IoError& error, int otherwise = EIO) {
  return std::unexpected(error.os_code() != 0 ? error.os_code() : otherwise);
}

}  // namespace

std::expected<pid_t, int> start_opener(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(EINVAL);
  // A bare name is found by our own search, as a bounded run's program is.
  auto candidates = bounded_child::executable_candidates(argv.front());
  if (!candidates) return errno_of(candidates.error(), EINVAL);
  auto null = open_null_device();
  if (!null) return errno_of(null.error());
  ChildView view;
  view.stdio = {null->get(), null->get(), null->get()};
  auto pid = start_kept(std::move(view), argv, own_environment(), {}, *candidates);
  if (!pid) return errno_of(pid.error());
  return *pid;
}

std::expected<pid_t, int> start_worker(const std::vector<std::string>& argv, int fd, int as) {
  auto child = spawn_kept(argv, {}, {}, {}, {base::util::UniqueFd(fd), as});
  if (!child) return errno_of(child.error());
  return child->pid;
}

std::vector<std::string> own_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) out.emplace_back(*entry);
  return out;
}

std::expected<Pty, IoError> open_pty(unsigned short rows, unsigned short cols) {
  Handle master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return std::unexpected(IoError::last_os_error());
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return std::unexpected(IoError::last_os_error());
  char name[128];
  if (const int failed = ::ptsname_r(master.get(), name, sizeof name); failed != 0)
    return std::unexpected(IoError::from_errno(failed));
  winsize size{};
  size.ws_row = rows;
  size.ws_col = cols;
  if (::ioctl(master.get(), TIOCSWINSZ, &size) != 0) return std::unexpected(IoError::last_os_error());
  Handle opened(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!opened) return std::unexpected(IoError::last_os_error());
  auto terminal = above_stdio(std::move(opened));
  if (!terminal) return std::unexpected(terminal.error());
  auto high_master = above_stdio(std::move(master));
  if (!high_master) return std::unexpected(high_master.error());
  return Pty{owned(std::move(*high_master)), owned(std::move(*terminal))};
}

std::expected<pid_t, IoError> spawn_on_pty(const std::vector<std::string>& argv, const std::vector<std::string>& envp,
                                           const std::filesystem::path& working_directory, Pty& pty) {
  if (argv.empty() || pty.terminal.get() < 0) return std::unexpected(IoError::from_errno(EINVAL));
  ChildView view;
  view.stdio = {pty.terminal.get(), pty.terminal.get(), pty.terminal.get()};
  view.own_session = true;
  view.take_terminal = true;
  auto pid = start_kept(std::move(view), argv, envp, working_directory);
  pty.terminal = base::util::UniqueFd();
  return pid;
}

std::expected<Pipe, IoError> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(IoError::last_os_error());
  auto read_end = above_stdio(Handle(fds[0]));
  if (!read_end) return std::unexpected(read_end.error());
  auto write_end = above_stdio(Handle(fds[1]));
  if (!write_end) return std::unexpected(write_end.error());
  return Pipe{std::move(*read_end), std::move(*write_end)};
}

std::expected<Handle, IoError> open_null_device() {
  const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  return above_stdio(Handle(fd));
}

Handle open_exit_watch(pid_t pid) {
  // A pidfd is close-on-exec from the start. The system call directly: glibc 2.36's
  // <sys/pidfd.h> lacks the C linkage a C++ caller needs.
  return Handle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

void wait_for_exit(const Handle& watch, std::chrono::nanoseconds wait) {
  if (!watch) {
    std::this_thread::sleep_for(wait);
    return;
  }
  pollfd p{watch.get(), POLLIN, 0};
  (void)::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
}

std::expected<int, IoError> reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  return status;
}

std::expected<bool, IoError> exited_unreaped(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      if (info.si_pid == 0) return false;
      if (info.si_signo == SIGCHLD) return true;
      return std::unexpected(
          IoError(IoErrorKind::Other, fmt::format("waitid returned unexpected signal {}", info.si_signo)));
    }
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  }
}

}  // namespace orvane::storage::process
