// Test support: a desktop that assistive technologies can read, for one test: a private
// X server, a private session bus, at-spi2-core's bus launcher (its accessibility bus
// enabled) and registry, and the GTK 3 fixture program `TextApp` (an entry, a text view
// and a password entry in one window, an entry in a second), driven over its standard
// input. Every service is stopped by its pid when the fixture ends. libatspi keeps one
// connection per process, so a test that reads the bus needs a process of its own, as
// ctest gives every test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"
#include "orvane/test_support/xvfb.hpp"

extern char** environ;

namespace orvane::test_support {

namespace atspi_detail {

// Runs `argv` with `extra` added to the environment, its output and errors on the null
// device unless `out` is given.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra, int in = -1,
                   int out = -1) {
  std::vector<std::string> env;
  // A bridge switched off in the caller's environment would hide the fixture program.
  for (char** at = environ; *at != nullptr; ++at) {
    if (std::string_view(*at).rfind("NO_AT_BRIDGE=", 0) != 0) env.emplace_back(*at);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(in >= 0 ? in : null, STDIN_FILENO);
    ::dup2(out >= 0 ? out : null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// The output of a short command; empty when it failed.
inline std::string output_of(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  pid_t pid = spawn(argv, {}, -1, out[1]);
  ::close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
}

}  // namespace atspi_detail

class AtspiDesktop {
 public:
  // `keyring` as for DbusSession: an unlocked login keyring on the same bus when asked.
  explicit AtspiDesktop(DbusSession::Keyring keyring = DbusSession::Keyring::None) : bus_(keyring) {
    const auto launch = [] {
      return atspi_detail::spawn({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"}, {});
    };
    launcher_pid_ = launch();
    // Bounded for a machine busy with the whole suite; a launcher that gave up early (it
    // exits when its bus cannot be started yet) is started again within the bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (address_.empty()) {
      int status = 0;
      if (::waitpid(launcher_pid_, &status, WNOHANG) == launcher_pid_) launcher_pid_ = launch();
      const std::string reply = atspi_detail::output_of({"/usr/bin/dbus-send", "--session", "--print-reply=literal",
                                                         "--dest=org.a11y.Bus", "/org/a11y/bus",
                                                         "org.a11y.Bus.GetAddress"});
      for (const char c : reply) {
        if (c != ' ' && c != '\n') address_ += c;
      }
      if (!address_.empty()) break;
      if (std::chrono::steady_clock::now() > deadline) {
        stop();
        throw std::runtime_error("at-spi-bus-launcher did not come up");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    registry_pid_ = atspi_detail::spawn({"/usr/libexec/at-spi2-registryd"}, {"AT_SPI_BUS_ADDRESS=" + address_});
    while (atspi_detail::output_of({"/usr/bin/dbus-send", "--bus=" + address_, "--print-reply",
                                    "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.atspi.Registry"})
               .find("boolean true") == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) {
        stop();
        throw std::runtime_error("at-spi2-registryd did not come up");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~AtspiDesktop() { stop(); }
  AtspiDesktop(const AtspiDesktop&) = delete;
  AtspiDesktop& operator=(const AtspiDesktop&) = delete;

  const std::string& display() const { return x_.display(); }
  const std::string& bus_address() const { return address_; }

  // Turns assistive technologies off, as a user's setting would.
  void disable() {
    atspi_detail::output_of({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                             "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                             "string:IsEnabled", "variant:boolean:false"});
  }

  void stop() {
    terminate_and_reap(registry_pid_);
    terminate_and_reap(launcher_pid_);
  }

 private:
  Xvfb x_;
  DbusSession bus_;
  std::string address_;
  pid_t launcher_pid_ = -1;
  pid_t registry_pid_ = -1;
};

// The GTK fixture program (built with the tests; its path in ATSPI_TEXT_APP), answering
// each command with one line.
class TextApp {
 public:
  explicit TextApp(const std::string& program) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    pid_ = atspi_detail::spawn({program}, {"GDK_BACKEND=x11"}, in[0], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    const std::string ready = line(std::chrono::seconds(90));
    if (ready.rfind("ready ", 0) != 0) {
      stop();
      throw std::runtime_error("the text fixture did not start: " + ready);
    }
    app_pid_ = std::stoi(ready.substr(6));
  }
  ~TextApp() { stop(); }
  TextApp(const TextApp&) = delete;
  TextApp& operator=(const TextApp&) = delete;

  int pid() const { return app_pid_; }

  // Sends one command and returns its answer ("ok", "ok <text>" or "error ...").
  std::string command(const std::string& text) {
    const std::string sent = text + "\n";
    if (::write(to_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size()))
      throw std::runtime_error("the text fixture is gone");
    return line(std::chrono::seconds(60));
  }
  void must(const std::string& text) {
    const std::string answer = command(text);
    if (answer.rfind("ok", 0) != 0) throw std::runtime_error(text + ": " + answer);
  }
  std::string text_of(const std::string& field) { return command("get " + field).substr(3); }

  void stop() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    to_ = from_ = -1;
    terminate_and_reap(pid_);
  }

 private:
  std::string line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string out = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return out;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "error no answer";
      pollfd fd{from_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(from_, buffer, sizeof buffer);
      if (n <= 0) return "error the fixture ended";
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int app_pid_ = 0;
  int to_ = -1;
  int from_ = -1;
  std::string pending_;
};

}  // namespace orvane::test_support
