// Test support: real child processes (killed and reaped on exit), pids that name no
// process or another program, and an executable whose name says Pellum.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orvane::test_support {

// Ends a service a fixture started and reaps it; the pid becomes -1 so a second call
// does nothing.
inline void terminate_and_reap(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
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
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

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

}  // namespace orvane::test_support
