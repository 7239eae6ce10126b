// The real `pellum` binary run in a temporary home: ORVANE_DATA_DIR and
// ORVANE_CONFIG_PATH inside it, extra variables per run, standard output and error
// captured, or standard output sent to a file of our choosing.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/test_support/env.hpp"
#include "orvane/test_support/reachable_program.hpp"

namespace orvane::cli_app::testing {

struct Outcome {
  int status = -1;  // wait status
  std::string out;
  std::string err;
  int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// A program started in the background; `finish` collects its output and status.
struct Running {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  // Whether it has ended, leaving it for `finish` to collect.
  bool ended() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  }
  Outcome finish() {
    Outcome result;
    result.out = drain(out);
    result.err = drain(err);
    ::waitpid(pid, &result.status, 0);
    return result;
  }
};

// Whether the program ended, without reaping it, so its status is still there to collect.
inline bool has_exited(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Everything written to a terminal's other side until the program and all it started
// have closed it (the read then fails with EIO); the terminal ends lines with "\r\n".
inline std::string read_terminal(int master) {
  std::string seen;
  char buffer[4096];
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
  ::close(master);
  return seen;
}

class Home {
 public:
  Home() { std::filesystem::create_directories(data()); }
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path data() const { return dir_.path() / "data"; }
  std::filesystem::path config() const { return dir_.path() / "config.toml"; }
  void write_config(const std::string& text) const { std::ofstream(config(), std::ios::binary) << text; }
  // A meetings folder inside the home, made the settings' `output_dir` (the settings file
  // is written anew).
  std::filesystem::path meetings_folder() const {
    const std::filesystem::path meetings = root() / "meetings";
    std::filesystem::create_directories(meetings);
    write_config("output_dir = \"" + meetings.string() + "\"\n");
    return meetings;
  }

  // `stdout_path`: standard output goes to that file (/dev/full, ...); `closed_stdout`:
  // to a pipe whose reader is gone.
  Outcome run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
              const std::optional<std::string>& stdout_path = std::nullopt, bool closed_stdout = false) const {
    Running running = start(args, env, stdout_path, closed_stdout);
    if (closed_stdout) {
      Outcome result;
      result.err = drain(running.err);
      ::waitpid(running.pid, &result.status, 0);
      return result;
    }
    return running.finish();
  }

  // `stdin_fd`, `stderr_fd` and `stdout_fd`, when given, become standard input, error
  // and output (a terminal's side, a file); what goes there is then not captured.
  Running start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                const std::optional<std::string>& stdout_path = std::nullopt, bool closed_stdout = false,
                int stdin_fd = -1, int stderr_fd = -1, int stdout_fd = -1) const {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
    if (closed_stdout) ::close(out[0]);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int in = terminal_ >= 0 ? terminal_ : stdin_fd >= 0 ? stdin_fd : ::open("/dev/null", O_RDONLY);
      if (terminal_ >= 0 && (::setsid() < 0 || ::ioctl(terminal_, TIOCSCTTY, 0) != 0)) ::_exit(126);
      ::dup2(in, STDIN_FILENO);
      if (stdout_fd >= 0) {
        ::dup2(stdout_fd, STDOUT_FILENO);
      } else if (stdout_path) {
        const int fd = ::open(stdout_path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
      } else {
        ::dup2(out[1], STDOUT_FILENO);
      }
      ::dup2(stderr_fd >= 0 ? stderr_fd : err[1], STDERR_FILENO);
      // The read ends stay with the test alone, so closing one is a reader going away.
      if (!closed_stdout) ::close(out[0]);
      ::close(err[0]);
      ::setenv("HOME", root().c_str(), 1);
      ::setenv("ORVANE_DATA_DIR", data().c_str(), 1);
      ::setenv("ORVANE_HOME", data().c_str(), 1);
      ::setenv("ORVANE_CONFIG_PATH", config().c_str(), 1);
      ::unsetenv("ORVANE_CLI_RESTRICTED_POLICY");
      ::unsetenv("SPDLOG_LEVEL");
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      if (umask_) ::umask(*umask_);
      if (cwd_ && ::chdir(cwd_->c_str()) != 0) ::_exit(126);
      if (run_as_ && (::setgroups(0, nullptr) != 0 || ::setgid(*run_as_) != 0 || ::setuid(*run_as_) != 0))
        ::_exit(126);
      if (reachable_ && !reachable_->library_path().empty())
        ::setenv("LD_LIBRARY_PATH", reachable_->library_path().c_str(), 1);
      if (cores_ > 0) hold_to_cores(cores_);
      for (const int signal : ignored_) ::signal(signal, SIG_IGN);
      if (own_pid_namespace_) enter_own_pid_namespace();
      if (full_disk_) {
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_FSIZE, &none) != 0) ::_exit(126);
        ::signal(SIGXFSZ, SIG_IGN);
      }
      std::vector<std::string> argv = {"pellum"};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      ::execv((reachable_ ? reachable_->path() : program_).c_str(), raw.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    return Running{pid, closed_stdout ? -1 : out[0], err[0]};
  }

  // Later runs start this copy of the program (a link to it installed elsewhere).
  void use_program(const std::filesystem::path& program) {
    program_ = program;
    if (reachable_) reachable_ = std::make_shared<test_support::ReachableProgram>(program_);
  }

  // Later runs as this user (and group of the same number), with no supplementary groups.
  // The program then starts from a copy that user may reach (the build tree may not be).
  void run_as(std::optional<uid_t> uid) {
    run_as_ = uid;
    if (!uid)
      reachable_.reset();
    else if (!reachable_)
      reachable_ = std::make_shared<test_support::ReachableProgram>(program_);
  }
  // Later runs start with this umask instead of the test's own.
  void run_with_umask(std::optional<mode_t> mask) { umask_ = mask; }
  // Later runs start in this folder, so relative arguments are read from there.
  void run_in(std::optional<std::filesystem::path> dir) { cwd_ = std::move(dir); }

  // Later runs lead a session of their own with `terminal` (a pseudo-terminal's side) as
  // its controlling terminal and their standard input, so its Ctrl-C and its hang-up
  // reach them as a terminal's do; -1 ends that. A terminal controls one session at a
  // time: a second run on it ends at once with status 126.
  void run_on_terminal(int terminal) { terminal_ = terminal; }

  // Later runs start with these signals ignored, as `nohup` or a shell's `trap '' HUP`
  // starts a program; empty: each at its default.
  void run_with_ignored(std::vector<int> signals) { ignored_ = std::move(signals); }

  // Later runs start in a pid namespace of their own, with a /proc of that namespace, as
  // in a container: no process outside it shows there (a test run as root).
  void run_in_own_pid_namespace(bool own) { own_pid_namespace_ = own; }

  // Later runs may use only `cores` of the cores the test may use, and so decode on that
  // many threads: the count a test declares to ctest. 0 lifts the limit.
  void use_cores(int cores) { cores_ = cores; }

  // Later runs find every write that would grow a file refused, as on a full disk (a
  // file size limit of nothing, its signal ignored); their standard streams are pipes.
  void run_on_a_full_disk(bool full) { full_disk_ = full; }

 private:
  // In the child: which cores depends on its pid, so tests decoding at once spread out.
  static void hold_to_cores(int cores) {
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    const int count = CPU_COUNT(&allowed);
    if (count <= cores) return;
    const int first = static_cast<int>((static_cast<long>(::getpid()) * cores) % count);
    cpu_set_t held;
    CPU_ZERO(&held);
    // The allowed cores numbered 0..count-1; keep `cores` of them from `first` on, round.
    for (int cpu = 0, index = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &allowed)) continue;
      if ((index - first + count) % count < cores) CPU_SET(cpu, &held);
      ++index;
    }
    (void)::sched_setaffinity(0, sizeof held, &held);
  }

  // In the child: the program runs as pid 1 of a new pid namespace over a /proc of its
  // own; the child that made it waits for it and ends as it ended.
  static void enter_own_pid_namespace() {
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) ::_exit(126);
    const pid_t inside = ::fork();
    if (inside < 0) ::_exit(126);
    if (inside > 0) {
      int status = 0;
      while (::waitpid(inside, &status, 0) < 0 && errno == EINTR) {
      }
      ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
      ::_exit(126);
  }

  std::filesystem::path program_ = PELLUM_BINARY;
  bool own_pid_namespace_ = false;
  int cores_ = 0;
  bool full_disk_ = false;
  int terminal_ = -1;
  orvane::test_support::TempDir dir_;
  std::optional<uid_t> run_as_;
  std::shared_ptr<const test_support::ReachableProgram> reachable_;
  std::optional<mode_t> umask_;
  std::optional<std::filesystem::path> cwd_;
  std::vector<int> ignored_;
};

}  // namespace orvane::cli_app::testing
