// The desktop opener on Linux: posix_spawnp of `xdg-open` (or the program given) with
// nothing open but the standard streams, and a detached thread waiting for it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "orvane/platform/opener.hpp"

extern char** environ;

namespace orvane::platform {

namespace {

// Reaps `pid` off the caller's thread; without a thread, waits here rather than leave
// a zombie (the opener returns at once in practice).
void reap_later(pid_t pid) {
  auto reap = [pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
  try {
    std::thread(reap).detach();
  } catch (const std::system_error&) {
    reap();
  }
}

class SpawnAttributes {
 public:
  SpawnAttributes() {
    ok_ = ::posix_spawnattr_init(&attr_) == 0;
    if (!ok_) return;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ok_ = ::posix_spawnattr_setsigmask(&attr_, &none) == 0 && ::posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
          ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  bool ok() const { return ok_; }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

class DesktopOpener final : public Opener {
 public:
  explicit DesktopOpener(std::string program) : program_(std::move(program)) {}

  std::expected<void, PlatformError> open(const std::string& target) override {
    if (!openable_target(target))
      return std::unexpected(PlatformError::Failed{"not an absolute path, a web address or a mail or telephone link: " + target});
    SpawnAttributes attributes;
    if (!attributes.ok()) return std::unexpected(PlatformError::Failed{"cannot prepare the opener"});
    // Only the standard streams reach the child: a listening socket or a client's
    // connection held by a long-lived browser would outlive the program that opened it.
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0)
      return std::unexpected(PlatformError::Failed{"cannot prepare the opener"});
    const bool closing = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    std::vector<char*> argv = {program_.data(), const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = -1;
    const int rc =
        closing ? ::posix_spawnp(&pid, program_.c_str(), &actions, attributes.get(), argv.data(), environ) : ENOMEM;
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
      return std::unexpected(PlatformError::Failed{program_ + " could not be started: " + std::strerror(rc)});
    reap_later(pid);
    return {};
  }

 private:
  std::string program_;
};

}  // namespace

bool openable_target(const std::string& target) {
  if (target.empty() || target.find('\0') != std::string::npos) return false;
  if (target.front() == '/') return true;
  // A mail or telephone link needs its address: "mailto:" alone names nothing.
  for (std::string_view scheme : {"mailto:", "tel:"})
    if (target.starts_with(scheme)) return target.size() > scheme.size();
  return target.starts_with("http://") || target.starts_with("https://");
}

std::unique_ptr<Opener> desktop_opener(std::string program) {
  return std::make_unique<DesktopOpener>(std::move(program));
}

}  // namespace orvane::platform
