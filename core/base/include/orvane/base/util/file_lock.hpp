// An advisory lock on a lock file (flock), held for as long as the value lives. flock
// belongs to the open file, so two opens conflict even inside one process: threads
// are serialised as well as processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "orvane/base/io_error.hpp"
#include "orvane/base/util/seam.hpp"

namespace orvane::base::util {

enum class LockKind : std::uint8_t { exclusive, shared };

// flock on an open file, once and without waiting (EINTR retried): true when locked,
// false while another open file holds a conflicting lock. errno stays as flock left
// it, so a caller may name the reason in its own words.
std::expected<bool, IoError> try_lock(int fd, LockKind kind);

// Drops the lock of this open file (as before a close that a forked child's copy of
// the descriptor would outlive).
void unlock(int fd);

// flock on an open file, retried while another open file holds a conflicting lock.
// `wait` bounds the wait: past it the lock is refused with TimedOut, naming `what`;
// none waits for as long as it takes. A zero wait tries once.
std::expected<void, IoError> lock_within(int fd, LockKind kind, std::optional<std::chrono::milliseconds> wait,
                                         std::string_view what);

class FileLock {
 public:
  // Opens `path` (created 0600, never through a link) and locks it exclusively, within
  // `wait` as lock_within says. A holder may remove the file (`remove`); so every
  // taker checks, once it holds the lock, that the file it locked is still the one at
  // `path`, and starts again on the new file when it is not.
  static std::expected<FileLock, IoError> take(const std::filesystem::path& path,
                                               std::optional<std::chrono::milliseconds> wait);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

  // Removes the lock file while the lock is held; the lock itself lasts until the
  // value goes. A name that no longer names the locked file is left alone.
  std::expected<void, IoError> remove() const;

 private:
  FileLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// The point a test may hook: "lock file opened", after a take opened the file and
// before it locks it.
struct FileLockSeamTag;
using FileLockSeam = Seam<FileLockSeamTag>;

}  // namespace orvane::base::util
