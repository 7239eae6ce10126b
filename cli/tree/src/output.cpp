#include "orvane/cli_tree/output.hpp"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace orvane::cli_tree {

void ignore_broken_pipes() {
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

int deliver(const Exit& exit) {
  const int fd = exit.stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
  const char* data = exit.text.data();
  std::size_t left = exit.text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;  // EPIPE or a closed stream: nothing more can be said
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return exit.status;
}

}  // namespace orvane::cli_tree
