// Handles, the public no-follow system calls and the wrappers of posix.hpp.
#include "policy_fs/posix.hpp"

#include "orvane/storage/policy_fs/seam.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::storage::policy_fs {

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Handle::~Handle() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<Handle, IoError> Handle::try_clone() const {
  // At least 3, so a duplicate can never land on a standard stream a child inherits.
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return detail::os_error();
  return Handle(fd);
}

std::expected<struct stat, IoError> stat_at(int dir, std::string_view name) {
  auto c = detail::c_name(name);
  if (!c) return std::unexpected(c.error());
  struct stat st{};
  if (::fstatat(dir, c->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return detail::os_error();
  return st;
}

std::expected<struct stat, IoError> stat_of(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return detail::os_error();
  return st;
}

std::expected<Handle, IoError> open_no_follow_at(int dir, std::string_view name, int flags) {
  // O_TMPFILE shares its bits with O_DIRECTORY, so it is compared whole.
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
    return detail::refuse("a no-follow open creates nothing", IoErrorKind::InvalidInput);
  return detail::open_at(dir, name, flags | O_NOFOLLOW);
}

std::expected<std::size_t, IoError> read_at(int fd, char* out, std::size_t size, std::uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return detail::os_error();
  }
}

namespace detail {

std::expected<std::string, IoError> c_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos)
    return refuse("file name contained an unexpected NUL byte", IoErrorKind::InvalidInput);
  return std::string(name);
}

std::expected<Handle, IoError> open_at(int dir, std::string_view name, int flags, mode_t mode) {
  auto c = c_name(name);
  if (!c) return std::unexpected(c.error());
  const int fd = ::openat(dir, c->c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return os_error();
  return Handle(fd);
}

std::expected<void, IoError> full_sync(int fd) {
  seam::reach("before fsync");
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return os_error();
  }
  seam::reach("after fsync");
  return {};
}

std::expected<void, IoError> set_mode(int fd, mode_t mode) {
  while (::fchmod(fd, mode) != 0) {
    if (errno != EINTR) return os_error();
  }
  return {};
}

std::expected<bool, IoError> directory_is_empty(int dir) {
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_error();
  DIR* stream = ::fdopendir(fd);  // on success the stream owns fd
  if (stream == nullptr) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(err));
  }
  std::expected<bool, IoError> result = true;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) result = os_error();
      break;
    }
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      result = false;
      break;
    }
  }
  ::closedir(stream);
  return result;
}

}  // namespace detail

}  // namespace orvane::storage::policy_fs
