// The data directory's shared files, opened as what stands at their names.
#include "orvane/base/util/shared_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include <cerrno>

#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/set_aside.hpp"

namespace orvane::base::util::shared_file {

namespace fs = std::filesystem;

namespace {

// A name that keeps changing under the opening is given up after this many looks.
constexpr int opening_attempts = 4;

// What stands at a shared file's name that Pellum never makes there, as the log names it.
std::optional<std::string_view> foreign(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return st.st_nlink > 1 ? std::optional<std::string_view>("a second name of another file")
                                                  : std::nullopt;
  if (S_ISLNK(st.st_mode)) return "a link";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISDIR(st.st_mode)) return "a folder";
  return "no regular file";
}

}  // namespace

std::expected<bool, IoError> clear(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(IoError::last_os_error());
  }
  const auto what = foreign(st);
  if (!what) return false;
  auto kept = set_aside(path, {});
  if (!kept) {
    // Gone meanwhile: the name is free all the same.
    if (kept.error().kind() == IoErrorKind::NotFound) return true;
    return std::unexpected(kept.error());
  }
  spdlog::warn("{} was {}, which Pellum never makes there; it was set aside as {}", path.string(), *what,
               kept->string());
  return true;
}

std::expected<UniqueFd, IoError> open(const fs::path& path, int flags, mode_t mode) {
  // Truncated only once it is known to be ours: opened with O_TRUNC, a second name of
  // another file would lose that file's bytes before it is looked at.
  const bool truncate = (flags & O_TRUNC) != 0;
  flags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  for (int attempt = 0; attempt < opening_attempts; ++attempt) {
    if (auto cleared = clear(path); !cleared) return std::unexpected(cleared.error());
    UniqueFd fd(::open(path.c_str(), flags, mode));
    if (fd.get() < 0) {
      const int error = errno;
      // Something else took the name between the look and the opening: looked at again.
      if (error == EINTR || error == ELOOP || error == EISDIR || error == ENXIO || error == EWOULDBLOCK) continue;
      return std::unexpected(IoError::from_errno(error));
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::last_os_error());
    if (foreign(st)) continue;
    if (truncate && ::ftruncate(fd.get(), 0) != 0) return std::unexpected(IoError::last_os_error());
    return fd;
  }
  return std::unexpected(
      IoError(IoErrorKind::WouldBlock, path.string() + " kept being replaced while it was opened"));
}

std::expected<std::optional<std::string>, IoError> read(const fs::path& path, std::size_t budget) {
  auto fd = open(path, O_RDONLY);
  if (!fd) {
    if (fd.error().kind() == IoErrorKind::NotFound) return std::nullopt;
    return std::unexpected(fd.error());
  }
  auto text = read_fd(fd->get(), budget);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

bool present(const fs::path& path) {
  auto cleared = clear(path);
  return cleared && !*cleared && exists_no_follow(path);
}

std::expected<void, IoError> replace(const fs::path& path, std::string_view text) {
  if (auto cleared = clear(path); !cleared) return std::unexpected(cleared.error());
  return write_atomic(path, text);
}

std::expected<void, IoError> remove(const fs::path& path) {
  if (auto cleared = clear(path); !cleared) return std::unexpected(cleared.error());
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(IoError::last_os_error());
  return {};
}

}  // namespace orvane::base::util::shared_file
