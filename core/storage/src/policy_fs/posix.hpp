// Small directory-relative system-call wrappers private to the bound file layer:
// errors become IoError values, names are checked for NUL before they reach C, and
// interrupted calls that may be retried are retried. The no-follow status, open and
// read the layer's callers need are public, in policy_fs.hpp.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <string>
#include <string_view>

#include "orvane/base/io_error.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::storage::policy_fs::detail {

// Refusals are PermissionDenied unless a kind is named.
inline std::unexpected<IoError> refuse(std::string message, IoErrorKind kind = IoErrorKind::PermissionDenied) {
  return std::unexpected(IoError(kind, std::move(message)));
}

inline std::unexpected<IoError> os_error() { return std::unexpected(IoError::last_os_error()); }

// A name as C wants it. An embedded NUL would silently shorten the name, so it is
// refused here instead (InvalidInput).
std::expected<std::string, IoError> c_name(std::string_view name);

// openat with O_CLOEXEC added.
std::expected<Handle, IoError> open_at(int dir, std::string_view name, int flags, mode_t mode = 0);

// fsync, retried while interrupted. Linux has no F_FULLFSYNC: fsync reaches the
// device, and callers flush the directory after every rename or removal.
std::expected<void, IoError> full_sync(int fd);
// fchmod, retried while interrupted.
std::expected<void, IoError> set_mode(int fd, mode_t mode);
// True when the directory holds nothing but "." and "..". Reads through a fresh open
// of "." so the handle's own position is untouched.
std::expected<bool, IoError> directory_is_empty(int dir);

inline bool is_private_mode(const struct stat& st) { return (st.st_mode & 0777) == 0700; }

}  // namespace orvane::storage::policy_fs::detail
