// An advisory lock on a lock file (flock), held for as long as the value lives. flock
// belongs to the open file, so two opens conflict even inside one process: threads
// are serialised as well as processes.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>

#include "orvane/base/io_error.hpp"

namespace orvane::util {

class FileLock {
 public:
  // Opens `path` (created 0600, never through a link; it is never removed, so every
  // peer locks the same file) and locks it exclusively. `wait` bounds the wait: past
  // it the lock is refused with TimedOut; none waits for as long as it takes.
  static std::expected<FileLock, IoError> take(const std::filesystem::path& path,
                                               std::optional<std::chrono::milliseconds> wait);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace orvane::util
