// Test support: what a program writes to a read end the test holds (a pipe's, a FIFO's,
// a terminal's other side), read as it arrives.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

namespace orvane::test_support {

// What arrives at `fd` until `end` has (an empty one: until the writer has closed), the
// writer has closed, or `deadline` (one a loaded machine meets) has passed. The carriage
// returns a terminal adds to line feeds are dropped, so the text reads as it was written.
inline std::string arrived(int fd, std::string_view end,
                           std::chrono::steady_clock::duration deadline = std::chrono::seconds(20)) {
  std::string seen;
  const auto until = std::chrono::steady_clock::now() + deadline;
  while ((end.empty() || seen.find(end) == std::string::npos) && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
    std::erase(seen, '\r');
  }
  return seen;
}

}  // namespace orvane::test_support
