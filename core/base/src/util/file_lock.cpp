#include "orvane/base/util/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

namespace orvane::util {

namespace {

// Polling steps while a bounded wait lasts: short at first, since most holders
// only read, render and rename a small file.
constexpr std::chrono::milliseconds first_pause{2};
constexpr std::chrono::milliseconds longest_pause{50};

}  // namespace

std::expected<FileLock, IoError> FileLock::take(const std::filesystem::path& path,
                                                std::optional<std::chrono::milliseconds> wait) {
  FileLock lock(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock.fd_ < 0) return std::unexpected(IoError::last_os_error());
  if (!wait) {
    while (::flock(lock.fd_, LOCK_EX) != 0)
      if (errno != EINTR) return std::unexpected(IoError::last_os_error());
    return lock;
  }
  const auto deadline = std::chrono::steady_clock::now() + *wait;
  auto pause = first_pause;
  while (::flock(lock.fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(IoError::last_os_error());
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return std::unexpected(IoError(IoErrorKind::TimedOut, "timed out waiting for the lock " + path.string()));
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, longest_pause);
  }
  return lock;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// Unlocked before closing: a child forked meanwhile shares the open file, and its copy
// of the descriptor must not keep the lock.
FileLock::~FileLock() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
}

}  // namespace orvane::util
