// The desktop opener on Linux: `xdg-open` (or the program given), started through the
// starter handed in, and a detached thread waiting for it.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "orvane/platform/opener.hpp"

namespace orvane::platform {

namespace {

// Reaps `pid` off the caller's thread; without a thread, waits here rather than leave
// a zombie (the opener returns at once in practice). The thread reaches nothing but
// waitpid, so the program may end while it waits.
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

class DesktopOpener final : public Opener {
 public:
  DesktopOpener(StartProgram start, std::string program) : start_(std::move(start)), program_(std::move(program)) {}

  std::expected<void, PlatformError> open(const std::string& target) override {
    if (!openable_target(target))
      return std::unexpected(PlatformError::Failed{"not an absolute path, a web address or a mail or telephone link: " + target});
    if (!start_) return std::unexpected(PlatformError::Failed{program_ + " could not be started: no starter was given"});
    // Only the standard streams reach the child (the starter's promise): a listening
    // socket or a client's connection held by a long-lived browser would outlive the
    // program that opened it.
    const auto started = start_({program_, target});
    if (!started)
      return std::unexpected(PlatformError::Failed{program_ + " could not be started: " + std::strerror(started.error())});
    reap_later(*started);
    return {};
  }

 private:
  StartProgram start_;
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

std::unique_ptr<Opener> desktop_opener(StartProgram start, std::string program) {
  return std::make_unique<DesktopOpener>(std::move(start), std::move(program));
}

}  // namespace orvane::platform
