// Plain file helpers for the core library: whole-file reads with a size budget,
// directory creation with a chosen mode, and complete writes that survive interrupted
// and short writes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/base/io_error.hpp"

namespace orvane::base::util {

// An owned file descriptor, closed when the value goes.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  // Hands the descriptor on; this value no longer closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now, so a failure to flush (EIO on a network file system) is reported.
  std::expected<void, IoError> close();

 private:
  int fd_;
};

// Files larger than this are refused instead of being read into memory.
inline constexpr std::size_t default_read_budget = 64u << 20;

// Reads a regular file whole. A directory gives IsADirectory; a FIFO or device is
// refused (InvalidInput) rather than blocking the reader.
std::expected<std::string, IoError> read_file(const std::filesystem::path& path,
                                              std::size_t budget = default_read_budget);

// Reads from an open descriptor's current offset to its end, refusing more than `budget` bytes.
std::expected<std::string, IoError> read_fd(int fd, std::size_t budget = default_read_budget);

// mkdir -p giving every directory it creates exactly `mode`, whatever the umask (0700 for
// every folder of notes, audio or data); directories already there are left as they
// are. A directory made by another process meanwhile counts as made.
std::expected<void, IoError> make_dirs(const std::filesystem::path& dir, mode_t mode);

// Writes all of `data`, retrying EINTR and continuing short writes; a write that makes
// no progress fails with "failed to write whole buffer".
std::expected<void, IoError> write_all(int fd, std::string_view data);

// write_all to a pipe whose reader may be gone: SIGPIPE is held back for the calling
// thread while it writes, so a closed reader fails the write with EPIPE instead of
// ending the process.
std::expected<void, IoError> write_all_to_pipe(int fd, std::string_view data);

// A test seam: while one lives, every write_all of the calling thread fails with the
// error number given, as it would on a full device (ENOSPC), which an unprivileged test
// cannot make.
class ScopedWriteFault {
 public:
  explicit ScopedWriteFault(int err);
  ~ScopedWriteFault();
  ScopedWriteFault(const ScopedWriteFault&) = delete;
  ScopedWriteFault& operator=(const ScopedWriteFault&) = delete;

 private:
  int previous_;
};

// Equal byte for byte, or component by component (a doubled or trailing slash does
// not make two paths different).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `path` names a directory entry, judged without following a final link: a
// link counts as present even when its target is missing. Any failure to look (no
// search permission, a parent that is not a directory) counts as absent, so callers
// that must tell those apart take the status themselves.
bool exists_no_follow(const std::filesystem::path& path);

// The same question with a final link followed: a link counts only when what it
// points at is there. A name holding a NUL byte names no entry.
bool exists_following(const std::filesystem::path& path);

// A new file named ".tmp" and six random letters or digits in `dir`, created
// exclusively with mode 0600, O_NOFOLLOW and O_CLOEXEC, opened with `access`
// (O_WRONLY or O_RDWR). `random` is the entropy source (a seam for tests).
struct CreatedTemp {
  int fd = -1;
  std::filesystem::path path;
};
std::expected<CreatedTemp, IoError> create_temp_file(const std::filesystem::path& dir, int access,
                                                     const std::function<bool(std::span<std::byte>)>& random);

// Flushes a directory's entries to stable storage (after a rename into it).
std::expected<void, IoError> fsync_dir(const std::filesystem::path& dir);

}  // namespace orvane::base::util
