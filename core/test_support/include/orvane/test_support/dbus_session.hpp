// Test support: a private D-Bus session bus for one test, reached through
// DBUS_SESSION_BUS_ADDRESS and stopped by its pid when the fixture ends. The bus has no
// service directories, so nothing is started on demand: a test that asks for no keyring
// gets no Secret Service at all, even where gnome-keyring is installed. With
// `Keyring::Unlocked` it also runs gnome-keyring-daemon's secrets component in a home
// of its own, its login keyring created and unlocked with a test password.
//
// GIO keeps one session-bus connection per process and never replaces it once its bus
// is gone: a test that reaches the bus through GIO or libsecret needs a process of its
// own, as ctest gives every test.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"

extern char** environ;

namespace orvane::test_support {

class DbusSession {
 public:
  enum class Keyring { None, Unlocked };

  explicit DbusSession(Keyring keyring = Keyring::None) : env_("DBUS_SESSION_BUS_ADDRESS", std::nullopt) {
    socket_ = dir_ / "bus";
    address_ = "unix:path=" + socket_.string();
    write_config();
    const std::string config = "--config-file=" + (dir_ / "bus.conf").string();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--nopidfile", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The socket file appears when it is bound, a moment before the daemon listens: a
    // client that came then would be refused. Ready is when a connection is taken.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!accepts_connections()) {
      if (std::chrono::steady_clock::now() > deadline) {
        stop();
        throw std::runtime_error("dbus-daemon did not come up");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    if (keyring == Keyring::Unlocked) start_keyring();
  }
  ~DbusSession() { stop(); }
  DbusSession(const DbusSession&) = delete;
  DbusSession& operator=(const DbusSession&) = delete;

  const std::string& address() const { return address_; }

  // Locks the login keyring, as the screen locker would (the service asks no one).
  void lock_keyring() {
    const std::string reply = call({"--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                                    "org.freedesktop.Secret.Service.Lock",
                                    "array:objpath:/org/freedesktop/secrets/collection/login"});
    if (reply.find("method return") == std::string::npos) throw std::runtime_error("could not lock: " + reply);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (collection_locked() != true) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the login keyring did not lock");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  void stop() {
    terminate_and_reap(keyring_pid_);
    terminate_and_reap(pid_);
  }

 private:
  bool accepts_connections() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket_.string();
    if (path.size() >= sizeof address.sun_path) return std::filesystem::exists(socket_);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool taken = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return taken;
  }

  void write_config() {
    std::ofstream out(dir_ / "bus.conf");
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>session</type>\n  <listen>"
        << address_
        << "</listen>\n  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n</busconfig>\n";
  }

  // gnome-keyring-daemon, unlocked with a test password. On a busy machine the daemon
  // sometimes aborts at start, on an assertion inside it while it still sets up its
  // login keyring (seen: "gkd_secret_service_get_pkcs11_session: assertion 'client'
  // failed", then GLib's "Bail out!"): one that ends before it is ready is started again,
  // on a fresh keyring folder, within the bound.
  void start_keyring() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      switch (try_keyring(deadline)) {
        case KeyringStart::Ready: return;
        case KeyringStart::Ended: break;
        case KeyringStart::TimedOut:
          stop();
          throw std::runtime_error("gnome-keyring-daemon did not unlock its login keyring");
      }
      if (std::chrono::steady_clock::now() > deadline) {
        stop();
        throw std::runtime_error("gnome-keyring-daemon ended at every start");
      }
    }
  }

  enum class KeyringStart { Ready, Ended, TimedOut };

  KeyringStart try_keyring(std::chrono::steady_clock::time_point deadline) {
    const std::filesystem::path home = dir_ / "keyring-home";
    const std::filesystem::path runtime = dir_ / "keyring-run";
    std::filesystem::remove_all(home);
    std::filesystem::remove_all(runtime);
    std::filesystem::create_directories(home / ".local" / "share");
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    std::vector<std::string> env;
    for (char** at = environ; *at != nullptr; ++at) {
      const std::string entry(*at);
      const std::string name = entry.substr(0, entry.find('='));
      if (name != "HOME" && name != "XDG_DATA_HOME" && name != "XDG_RUNTIME_DIR" && name != "XDG_CONFIG_HOME")
        env.push_back(entry);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_DATA_HOME=" + (home / ".local" / "share").string());
    env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    keyring_pid_ = ::fork();
    if (keyring_pid_ < 0) throw std::runtime_error("fork failed");
    if (keyring_pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(input[0], STDIN_FILENO);
      char* argv[] = {const_cast<char*>("gnome-keyring-daemon"), const_cast<char*>("--foreground"),
                      const_cast<char*>("--unlock"), const_cast<char*>("--components=secrets"), nullptr};
      ::execvpe("gnome-keyring-daemon", argv, envp.data());
      ::_exit(127);
    }
    ::close(input[0]);
    const std::string password = "pellum-test-password";
    (void)::write(input[1], password.data(), password.size());
    ::close(input[1]);

    const auto ended = [&] {
      int status = 0;
      if (::waitpid(keyring_pid_, &status, WNOHANG) != keyring_pid_) return false;
      keyring_pid_ = -1;
      if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        stop();
        throw std::runtime_error("gnome-keyring-daemon could not be started (is gnome-keyring installed?)");
      }
      return true;
    };
    // The daemon takes its name before it has created and unlocked the login keyring;
    // on a busy machine a test's first store would find no default keyring yet.
    const auto ready = [&] {
      return call({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                   "string:org.freedesktop.secrets"})
                     .find("boolean true") != std::string::npos &&
             login_keyring_ready();
    };
    while (!ready()) {
      if (ended()) return KeyringStart::Ended;
      if (std::chrono::steady_clock::now() > deadline) return KeyringStart::TimedOut;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return KeyringStart::Ready;
  }

  static constexpr const char* login_path = "/org/freedesktop/secrets/collection/login";

  bool login_keyring_ready() const {
    const std::string alias = call({"--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                                    "org.freedesktop.Secret.Service.ReadAlias", "string:default"});
    return alias.find(login_path) != std::string::npos && collection_locked() == false;
  }

  // The login keyring's Locked property; nothing when the service does not answer.
  std::optional<bool> collection_locked() const {
    const std::string reply = call({"--dest=org.freedesktop.secrets", login_path, "org.freedesktop.DBus.Properties.Get",
                                    "string:org.freedesktop.Secret.Collection", "string:Locked"});
    if (reply.find("boolean true") != std::string::npos) return true;
    if (reply.find("boolean false") != std::string::npos) return false;
    return std::nullopt;
  }

  // One dbus-send call on this bus; its printed reply (empty when it failed).
  std::string call(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {"dbus-send", "--bus=" + address_, "--print-reply"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(out[1], STDERR_FILENO);
      ::execvp("dbus-send", args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    std::string reply;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? reply : std::string();
  }

  TempDir dir_;
  ScopedEnv env_;
  std::filesystem::path socket_;
  std::string address_;
  pid_t pid_ = -1;
  pid_t keyring_pid_ = -1;
};

}  // namespace orvane::test_support
