// Test support: a private X server (Xvfb) for one test, found through -displayfd and
// reached through DISPLAY (WAYLAND_DISPLAY unset); stopped by its pid.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"

namespace orvane::test_support {

class Xvfb {
 public:
  Xvfb() : display_env_("DISPLAY", std::nullopt), wayland_env_("WAYLAND_DISPLAY", std::nullopt) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, 2);
      // -noreset: by default the server resets when its last client leaves, and refuses
      // connections meanwhile, so a test that closes its only display and opens another
      // could find no server, as a desktop's session never does.
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0",
               "1920x1080x24", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
      stop();
      throw std::runtime_error("Xvfb did not report a display");
    }
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
  }
  ~Xvfb() { stop(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }

  void stop() { terminate_and_reap(pid_); }

 private:
  ScopedEnv display_env_;
  ScopedEnv wayland_env_;
  std::string display_;
  pid_t pid_ = -1;
};

}  // namespace orvane::test_support
