// A named output written as what stands at its path.
#include "orvane/base/util/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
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
// or a device that took the name meanwhile is not renamed over.
std::expected<void, IoError> replace(const fs::path& file, std::string_view text) {
  return write_atomic(file, text, [&]() -> std::expected<void, IoError> {
    struct stat st{};
    if (::lstat(file.c_str(), &st) == 0 ? S_ISREG(st.st_mode) : errno == ENOENT) return {};
    return std::unexpected(changed(file));
  });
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

Found look(const fs::path& path) {
  Found found{Standing::Absent, path};
  if (path == "-") {
    found.standing = Standing::Descriptor;
    found.descriptor = STDOUT_FILENO;
    return found;
  }
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return found;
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
  return found;
}

std::expected<void, IoError> write(const fs::path& path, std::string_view text) {
  const Found found = look(path);
  switch (found.standing) {
    case Standing::Absent:
    case Standing::File:
      return replace(found.file, text);
    case Standing::Fifo:
    case Standing::Device:
      return write_into(path, found.standing, text);
    case Standing::Descriptor:
      return write_through(found.descriptor, text);
    case Standing::Folder:
      return std::unexpected(IoError::from_errno(EISDIR));
    case Standing::DanglingLink:
      return std::unexpected(IoError::from_errno(ENOENT));
    case Standing::Socket:
    case Standing::BlockDevice:
      break;
  }
  return std::unexpected(
      IoError(IoErrorKind::Unsupported, path.string() + " is not a file, a FIFO or a character device"));
}

}  // namespace orvane::base::util::output_file
