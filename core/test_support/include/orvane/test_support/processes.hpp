// Test support: real child processes (killed and reaped on exit), pids that name no
// process or another program, an executable whose name says Pellum, and a program that
// holds a file's lock as a running owner holds its pid file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sched.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::test_support {

// Waits for the child `pid` to end and returns its wait status; the pid becomes -1.
inline int reap(pid_t& pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
  return status;
}

// Ends a service a fixture started and reaps it; the pid becomes -1 so a second call
// does nothing.
inline void terminate_and_reap(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  (void)reap(pid);
}

// A running program. The constructor returns once the program has replaced the forked
// test process, so /proc/<pid>/exe already names it.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      char failed = 1;
      (void)::write(ready[1], &failed, 1);
      ::_exit(127);
    }
    ::close(ready[1]);
    char failed = 0;
    // EOF: the exec closed the pipe. A byte: the exec failed.
    const ssize_t n = ::read(ready[0], &failed, 1);
    ::close(ready[0]);
    if (n != 0) {
      wait();
      throw std::runtime_error("exec failed: " + argv.front());
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }

  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

  // Waits for the program to end and returns its wait status.
  int wait() { return reap(pid_); }

 private:
  pid_t pid_ = -1;
};

// A long sleep: a live process that is not Pellum.
inline std::vector<std::string> sleep_argv(const std::string& program = "/bin/sleep") { return {program, "600"}; }

// A pid no process has: a child that exited and was reaped (the kernel hands pids out
// in ascending order, so it is not reused within a test).
inline std::uint32_t dead_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return static_cast<std::uint32_t>(pid);
}

// The pid of another application in a test, `wanted` unless that is this test's own:
// the code treats its own pid apart, and in a fresh container a test's pid is small.
inline std::int32_t other_pid(std::int32_t wanted = 4242) { return wanted != ::getpid() ? wanted : wanted + 1; }

// A copy of a system program under a name with "pellum" in it, beside the test program
// (a directory where programs may run, unlike a temporary folder mounted noexec): what a
// process's executable is read as, as the checks of a Pellum process read it.
class PellumNamedCopy {
 public:
  PellumNamedCopy(const std::filesystem::path& program, const std::string& name) {
    const auto here = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    std::string pattern = (here / (name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    program_ = dir_ / name;
    std::filesystem::copy_file(std::filesystem::canonical(program), program_);
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
  }
  ~PellumNamedCopy() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PellumNamedCopy(const PellumNamedCopy&) = delete;
  PellumNamedCopy& operator=(const PellumNamedCopy&) = delete;

  const std::filesystem::path& path() const { return program_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path program_;
};

// A copy of sleep named "pellum-sleep".
class PellumNamedSleep {
 public:
  std::vector<std::string> argv() const { return sleep_argv(copy_.path().string()); }

 private:
  PellumNamedCopy copy_{"/bin/sleep", "pellum-sleep"};
};

// Another process holding `path`'s lock, as a running owner holds its pid file: a child
// that closes every descriptor it was handed, opens the file, takes its exclusive lock,
// writes `content` (its own pid when none is given) and waits. In a pid namespace of its
// own (`own_pid_namespace`) it is pid 1 there, and the pid it writes names nobody here.
// With `on_terminate` it takes the termination signal as a recording takes a stop: it
// runs that, and ends with what it returns. With `as_user` (a test run as root) it runs
// as that user once it holds the lock, as another user's program would. The constructor
// returns once the lock is held; killing the holder lets it go.
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& path, std::optional<std::string> content = std::nullopt,
                      bool own_pid_namespace = false, std::function<int()> on_terminate = {},
                      std::optional<uid_t> as_user = std::nullopt)
      : path_(path), on_terminate_(std::move(on_terminate)), as_user_(as_user) {
    // Everything the child needs is made before the fork: a forked copy of a threaded
    // test allocates nothing.
    std::filesystem::create_directories(path.parent_path());
    const std::string name = path.string();
    const char* text = content ? content->c_str() : nullptr;
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0)
      ::_exit(own_pid_namespace ? hold_in_namespace(name.c_str(), text)
                                : hold(name.c_str(), text, on_terminate_, as_user_));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!held(path, content) || (as_user && !runs_as(pid_, *as_user))) {
      int status = 0;
      if (std::chrono::steady_clock::now() > deadline || ::waitpid(pid_, &status, WNOHANG) == pid_) {
        if (pid_ > 0) kill();
        throw std::runtime_error("the lock of " + path.string() + " was never taken");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  ~LockHolder() {
    if (pid_ > 0) kill();
  }

  // The holder as this process numbers it.
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  // Waits for the holder to end and returns its wait status.
  int wait() { return reap(pid_); }
  // Kills the holder and waits until its lock is gone: what a kill -9 of the owner leaves.
  void kill() {
    ::kill(pid_, SIGKILL);
    wait();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (locked(path_) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Whether this process may make a pid namespace.
  static bool namespaces_possible() {
    const pid_t probe = ::fork();
    if (probe == 0) ::_exit(::unshare(CLONE_NEWPID) == 0 ? 0 : 1);
    int status = 0;
    ::waitpid(probe, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  static int hold(const char* path, const char* content, const std::function<int()>& on_terminate = {},
                  std::optional<uid_t> as_user = std::nullopt) {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    if (on_terminate) ::sigprocmask(SIG_BLOCK, &term, nullptr);
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    const int fd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::ftruncate(fd, 0) != 0) return 2;
    char own[24];
    if (content == nullptr) {
      std::snprintf(own, sizeof own, "%d", static_cast<int>(::getpid()));
      content = own;
    }
    const std::size_t size = std::strlen(content);
    if (::pwrite(fd, content, size, 0) != static_cast<ssize_t>(size)) return 2;
    if (as_user && (::setgroups(0, nullptr) != 0 || ::setgid(*as_user) != 0 || ::setuid(*as_user) != 0)) return 2;
    if (on_terminate) {
      int signal = 0;
      while (::sigwait(&term, &signal) != 0) {
      }
      return on_terminate();
    }
    for (;;) ::pause();
  }
  // Pid 1 of a new namespace, ended with the child that made it.
  static int hold_in_namespace(const char* path, const char* content) {
    if (::unshare(CLONE_NEWPID) != 0) return 3;
    const pid_t inside = ::fork();
    if (inside < 0) return 3;
    if (inside == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::_exit(hold(path, content));
    }
    int status = 0;
    ::waitpid(inside, &status, 0);
    return 3;
  }
  static bool runs_as(pid_t pid, uid_t user) {
    struct stat st{};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == user;
  }
  static bool locked(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    if (!held) ::flock(fd, LOCK_UN);
    ::close(fd);
    return held;
  }
  // Locked, and holding what the holder writes (its own pid: some number).
  static bool held(const std::filesystem::path& path, const std::optional<std::string>& content) {
    if (!locked(path)) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    std::string written(1 << 16, '\0');
    const ssize_t n = ::pread(fd, written.data(), written.size(), 0);
    ::close(fd);
    if (n < 0) return false;
    written.resize(static_cast<std::size_t>(n));
    if (content) return written == *content;
    return !written.empty() && written.find_first_not_of("0123456789") == std::string::npos;
  }

  std::filesystem::path path_;
  std::function<int()> on_terminate_;
  std::optional<uid_t> as_user_;
  pid_t pid_ = -1;
};

}  // namespace orvane::test_support
