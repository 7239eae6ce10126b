// One inotify instance: watches on directories (a directory's watch reports what
// happens to the entries it names as well as to itself) and a read of whatever events
// are pending, never waiting. Errors are the system's error numbers.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace orvane::platform::inotify {

struct Event {
  int watch = -1;  // -1 for a queue overflow
  std::uint32_t mask = 0;
  std::string name;  // the entry inside the watched directory; empty for the directory itself
};

class Instance {
 public:
  // IN_NONBLOCK | IN_CLOEXEC.
  static std::expected<Instance, std::error_code> open();

  Instance(Instance&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Instance& operator=(Instance&& other) noexcept;
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  ~Instance();

  // Watches the directory at `path` for `mask`; a final link is not followed and
  // anything but a directory is refused (IN_DONT_FOLLOW | IN_ONLYDIR are added).
  // ENOSPC says the user's watch limit is reached.
  std::expected<int, std::error_code> watch_directory(const std::string& path, std::uint32_t mask) const;

  // Ends the watch `watch`; its IN_IGNORED event follows. EINVAL for a watch the
  // kernel already ended (its directory gone).
  std::expected<void, std::error_code> remove_watch(int watch) const;

  // Every event queued now, in order; an empty list when there is none.
  std::expected<std::vector<Event>, std::error_code> read_pending() const;

  int fd() const { return fd_; }

 private:
  explicit Instance(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace orvane::platform::inotify
