// A named output written as what stands at its path.
#include "orvane/base/util/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <optional>
#include <string>
#include <system_error>

#include "orvane/base/text/controls.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"

namespace orvane::base::util::output_file {

namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows in one lookup.
constexpr int link_hops = 40;

Standing standing_of(mode_t mode) {
  if (S_ISREG(mode)) return Standing::File;
  if (S_ISFIFO(mode)) return Standing::Fifo;
  if (S_ISCHR(mode)) return Standing::Device;
  if (S_ISDIR(mode)) return Standing::Folder;
  if (S_ISSOCK(mode)) return Standing::Socket;
  return Standing::BlockDevice;
}

std::optional<int> descriptor_number(std::string_view name) {
  int fd = -1;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
  if (ec != std::errc() || end != name.data() + name.size() || fd < 0) return std::nullopt;
  return fd;
}

// The open descriptor of this process that a chain of links from `path` reaches through
// an entry of its own descriptor folder (/dev/stdout → /proc/self/fd/1), when one does.
// Reopened by name, a pipe's would be a new opening and a file's would lose the offset
// and the appending the shell gave it.
std::optional<int> descriptor_named(const fs::path& path) {
  std::error_code ec;
  const fs::path own = fs::canonical("/proc/self/fd", ec);
  if (ec) return std::nullopt;
  fs::path at = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  for (int hop = 0; hop < link_hops; ++hop) {
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    const fs::path folder = fs::canonical(at.parent_path(), ec);
    if (!ec && folder == own)
      if (const auto fd = descriptor_number(at.filename().native()); fd && ::fcntl(*fd, F_GETFD) != -1) return fd;
    const fs::path next = fs::read_symlink(at, ec);
    if (ec) return std::nullopt;
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return std::nullopt;
}

// What is written into a terminal is shown, never obeyed.
std::expected<void, IoError> write_through(int fd, std::string_view text) {
  if (::isatty(fd) == 1) return write_all_to_pipe(fd, text::escape_controls_but_lines(text));
  return write_all_to_pipe(fd, text);
}

IoError changed(const fs::path& path) {
  return IoError(IoErrorKind::AlreadyExists,
                 path.string() + " changed while the output was written: something else stands there now");
}

// The durable writer, renaming only over a regular file or into an empty place: a FIFO
// or a device that took the name meanwhile is not renamed over, and a place that cannot
// be looked at says why, as does a folder that takes no new file.
std::expected<void, IoError> replace(const fs::path& file, std::string_view text, mode_t mode) {
  if (auto why = no_new_file_in(file.parent_path())) return std::unexpected(std::move(*why));
  return write_atomic(
      file, text,
      [&]() -> std::expected<void, IoError> {
        struct stat st{};
        if (::lstat(file.c_str(), &st) == 0) {
          if (S_ISREG(st.st_mode)) return {};
          return std::unexpected(changed(file));
        }
        if (errno == ENOENT) return {};
        return std::unexpected(IoError::last_os_error());
      },
      mode);
}

IoError refused(const fs::path& path, const Found& found) {
  const std::string why = unwritable(found).value_or("may not be written");
  const IoErrorKind kind =
      found.standing == Standing::Unreachable ? io_kind_of_errno(found.error) : IoErrorKind::PermissionDenied;
  return IoError(kind, path.string() + " " + why);
}

// The group a new file in `folder` is given: the folder's where it passes its own on.
gid_t new_file_group(const fs::path& folder) {
  struct stat st{};
  if (::stat(folder.empty() ? "." : folder.c_str(), &st) == 0 && (st.st_mode & S_ISGID) != 0) return st.st_gid;
  return ::getegid();
}

// A regular file: opened for writing first, so what this user may not write is refused
// as a shell's `>` refuses it. A file of theirs alone is replaced whole, keeping its mode;
// one with another name, or another owner or group than a new file would get, is written
// in place, so it stays that name's and that owner's.
std::expected<void, IoError> write_file(const fs::path& file, std::string_view text) {
  int opened = -1;
  while ((opened = ::open(file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)) < 0 &&
         errno == EINTR) {
  }
  if (opened < 0) {
    const int error = errno;
    if (error == ENOENT) return replace(file, text, 0600);
    if (error == ELOOP) return std::unexpected(changed(file));
    if (error == EACCES || error == EPERM) return std::unexpected(refused(file, look(file)));
    return std::unexpected(IoError::from_errno(error));
  }
  UniqueFd fd(opened);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::last_os_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(changed(file));
  if (st.st_nlink == 1 && st.st_uid == ::geteuid() && st.st_gid == new_file_group(file.parent_path())) {
    if (auto closed = fd.close(); !closed) return closed;
    return replace(file, text, st.st_mode & 0777);
  }
  if (auto written = write_all(fd.get(), text); !written) return written;
  if (::ftruncate(fd.get(), static_cast<off_t>(text.size())) != 0 || ::fsync(fd.get()) != 0)
    return std::unexpected(IoError::last_os_error());
  return fd.close();
}

std::expected<void, IoError> write_into(const fs::path& path, Standing standing, std::string_view text) {
  int opened = -1;
  // A FIFO's opening waits for its reader, as a shell's redirection does.
  while ((opened = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (opened < 0) return std::unexpected(IoError::last_os_error());
  UniqueFd fd(opened);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::last_os_error());
  if (standing_of(st.st_mode) != standing) return std::unexpected(changed(path));
  if (auto written = write_through(fd.get(), text); !written) return written;
  return fd.close();
}

}  // namespace

std::optional<IoError> no_new_file_in(const fs::path& folder, bool made) {
  fs::path at = folder.empty() ? fs::path(".") : folder;
  for (;;) {
    struct stat st{};
    if (::stat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return IoError(IoErrorKind::NotADirectory, at.string() + " is not a folder");
      if (::faccessat(AT_FDCWD, at.c_str(), W_OK | X_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM))
        return IoError(IoErrorKind::PermissionDenied, at.string() + " is a folder you may not write into");
      return std::nullopt;
    }
    // What else keeps it from being looked at, the write itself says.
    if (errno != ENOENT) return std::nullopt;
    if (!made) return IoError(IoErrorKind::NotFound, "the folder " + at.string() + " is not there");
    const fs::path up = at.has_parent_path() ? at.parent_path() : fs::path(".");
    if (up == at) return std::nullopt;
    at = up;
  }
}

Found look(const fs::path& path) {
  Found found{Standing::Absent, path};
  if (path == "-") {
    found.standing = Standing::Descriptor;
    found.descriptor = STDOUT_FILENO;
    return found;
  }
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      found.standing = Standing::Unreachable;
      found.error = errno;
    }
    return found;
  }
  if (S_ISLNK(st.st_mode)) {
    found.through_link = true;
    if (const auto fd = descriptor_named(path)) {
      found.standing = Standing::Descriptor;
      found.descriptor = *fd;
      return found;
    }
    std::error_code ec;
    if (::stat(path.c_str(), &st) != 0) {
      found.standing = Standing::DanglingLink;
      const fs::path named = fs::read_symlink(path, ec);
      if (!ec) found.file = named.is_absolute() ? named : path.parent_path() / named;
      return found;
    }
    if (S_ISREG(st.st_mode)) {
      found.file = fs::canonical(path, ec);
      // Not to be told from a link to nothing: what it named went while it was read.
      if (ec) {
        found.file = path;
        found.standing = Standing::DanglingLink;
        return found;
      }
    }
  }
  found.standing = standing_of(st.st_mode);
  if (found.standing == Standing::File) {
    found.owned = st.st_uid == ::geteuid();
    found.executable = (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    found.writable =
        ::faccessat(AT_FDCWD, found.file.c_str(), W_OK, AT_EACCESS) == 0 || (errno != EACCES && errno != EPERM);
  }
  return found;
}

std::optional<std::string> unwritable(const Found& found) {
  if (found.standing == Standing::File && !found.writable)
    return found.owned ? "is read-only; a command's output never replaces a file you made read-only"
                       : "is another user's file, which you may not write; a command's output never replaces it";
  if (found.standing == Standing::File && found.executable)
    return "is a file that may be run, a program or a script; a command's output never replaces one";
  if (found.standing != Standing::Unreachable) return std::nullopt;
  switch (found.error) {
    case ENAMETOOLONG:
      return "is too long a name: a file's name holds at most " + std::to_string(NAME_MAX) +
             " bytes, and a whole path " + std::to_string(PATH_MAX - 1);
    case ENOTDIR:
      return "goes through a file as if it were a folder";
    case EACCES:
      return "is in a folder you may not open";
    case ELOOP:
      return "goes through a loop of links";
    default:
      return "cannot be looked at: " + IoError::from_errno(found.error).text();
  }
}

std::expected<void, IoError> write(const fs::path& path, std::string_view text) {
  const Found found = look(path);
  switch (found.standing) {
    case Standing::Absent:
      return replace(found.file, text, 0600);
    case Standing::File:
      if (!found.writable || found.executable) return std::unexpected(refused(path, found));
      return write_file(found.file, text);
    case Standing::Fifo:
    case Standing::Device:
      return write_into(path, found.standing, text);
    case Standing::Descriptor:
      return write_through(found.descriptor, text);
    case Standing::Folder:
      return std::unexpected(IoError::from_errno(EISDIR));
    case Standing::DanglingLink:
      return std::unexpected(IoError::from_errno(ENOENT));
    case Standing::Unreachable:
      return std::unexpected(refused(path, found));
    case Standing::Socket:
    case Standing::BlockDevice:
      break;
  }
  return std::unexpected(
      IoError(IoErrorKind::Unsupported, path.string() + " is not a file, a FIFO or a character device"));
}

}  // namespace orvane::base::util::output_file
