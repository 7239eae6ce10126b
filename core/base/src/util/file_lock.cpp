#include "orvane/base/util/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <utility>

namespace orvane::base::util {

namespace {

// Polling steps while a bounded wait lasts: short at first, since most holders
// only read, render and rename a small file.
constexpr std::chrono::milliseconds first_pause{2};
constexpr std::chrono::milliseconds longest_pause{50};

int operation_for(LockKind kind) { return kind == LockKind::shared ? LOCK_SH : LOCK_EX; }

// The open file is still the one `path` names (not following a link there). ENOENT
// is a plain no: a holder removed the file.
std::expected<bool, IoError> still_named(int fd, const std::filesystem::path& path) {
  struct stat held{};
  struct stat named{};
  if (::fstat(fd, &held) != 0) return std::unexpected(IoError::last_os_error());
  if (::lstat(path.c_str(), &named) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(IoError::last_os_error());
  }
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

std::expected<bool, IoError> try_lock(int fd, LockKind kind) {
  while (::flock(fd, operation_for(kind) | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EWOULDBLOCK) return false;
    IoError failure = IoError::last_os_error();
    errno = error;
    return std::unexpected(std::move(failure));
  }
  return true;
}

void unlock(int fd) { ::flock(fd, LOCK_UN); }

std::expected<void, IoError> lock_within(int fd, LockKind kind, std::optional<std::chrono::milliseconds> wait,
                                         std::string_view what) {
  const int operation = operation_for(kind);
  if (!wait) {
    while (::flock(fd, operation) != 0)
      if (errno != EINTR) return std::unexpected(IoError::last_os_error());
    return {};
  }
  const auto deadline = std::chrono::steady_clock::now() + *wait;
  auto pause = first_pause;
  for (;;) {
    auto locked = try_lock(fd, kind);
    if (!locked) return std::unexpected(std::move(locked.error()));
    if (*locked) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return std::unexpected(IoError(IoErrorKind::TimedOut, "timed out waiting for the lock " + std::string(what)));
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, longest_pause);
  }
  return {};
}

std::expected<FileLock, IoError> FileLock::take(const std::filesystem::path& path,
                                                std::optional<std::chrono::milliseconds> wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait.value_or(std::chrono::milliseconds(0));
  for (;;) {
    FileLock lock(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600), path);
    if (lock.fd_ < 0) return std::unexpected(IoError::last_os_error());
    FileLockSeam::reach("lock file opened");
    std::optional<std::chrono::milliseconds> left;
    if (wait)
      left = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        deadline - std::chrono::steady_clock::now()));
    if (auto locked = lock_within(lock.fd_, LockKind::exclusive, left, path.string()); !locked)
      return std::unexpected(std::move(locked.error()));
    auto same = still_named(lock.fd_, path);
    if (!same) return std::unexpected(std::move(same.error()));
    // The holder before us removed the file while we waited on it: the lock that
    // counts now is the one on whatever file the path names.
    if (*same) return lock;
  }
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

// Unlocked before closing: a child forked meanwhile shares the open file, and its copy
// of the descriptor must not keep the lock.
FileLock::~FileLock() {
  if (fd_ < 0) return;
  unlock(fd_);
  ::close(fd_);
}

std::expected<void, IoError> FileLock::remove() const {
  auto same = still_named(fd_, path_);
  if (!same) return std::unexpected(std::move(same.error()));
  if (!*same) return {};
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return std::unexpected(IoError::last_os_error());
  return {};
}

}  // namespace orvane::base::util
