// Test support: a private D-Bus session bus for one test, reached through
// DBUS_SESSION_BUS_ADDRESS and stopped by its pid when the fixture ends.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/env.hpp"
#include "support/processes.hpp"

namespace orvane::testing {

class DbusSession {
 public:
  DbusSession() : env_("DBUS_SESSION_BUS_ADDRESS", std::nullopt) {
    socket_ = dir_ / "bus";
    address_ = "unix:path=" + socket_.string();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      const std::string address = "--address=" + address_;
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", address.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(socket_)) {
      if (std::chrono::steady_clock::now() > deadline) {
        stop();
        throw std::runtime_error("dbus-daemon did not come up");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~DbusSession() { stop(); }
  DbusSession(const DbusSession&) = delete;
  DbusSession& operator=(const DbusSession&) = delete;

  const std::string& address() const { return address_; }

  void stop() { terminate_and_reap(pid_); }

 private:
  TempDir dir_;
  ScopedEnv env_;
  std::filesystem::path socket_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace orvane::testing
