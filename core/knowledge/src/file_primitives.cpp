#include "orvane/knowledge/file_primitives.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <nlohmann/json.hpp>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/fnv1a.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "knowledge_clock.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

namespace {

std::unexpected<IoError> primitive_refused(IoErrorKind kind, std::string message) {
  return std::unexpected(IoError(kind, std::move(message)));
}

std::expected<void, IoError> sync_retried(int fd) {
  pfs::seam::reach("before fsync");
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  }
  pfs::seam::reach("after fsync");
  return {};
}

// A FIFO planted at the name must not block the open, so O_NONBLOCK; it means nothing
// to the regular file that is then required.
std::expected<Handle, IoError> open_regular(const fs::path& path, int access) {
  auto opened = pfs::open_no_follow_at(AT_FDCWD, path.native(), access | O_NONBLOCK);
  if (!opened) {
    if (opened.error().os_code() == EISDIR) return primitive_refused(IoErrorKind::InvalidInput, "not a regular file");
    return std::unexpected(opened.error());
  }
  auto status = pfs::stat_of(opened->get());
  if (!status) return std::unexpected(status.error());
  if (!S_ISREG(status->st_mode)) return primitive_refused(IoErrorKind::InvalidInput, "not a regular file");
  return std::move(*opened);
}

}  // namespace

std::expected<void, IoError> full_sync_fd(int fd) {
  if (auto r = sync_retried(fd); !r)
    return primitive_refused(
        r.error().kind(),
        fmt::format("PARA directory metadata durability could not be established ({}); the operation remains "
                    "uncommitted and any existing transaction journal is retained",
                    r.error().text()));
  return {};
}

std::expected<void, IoError> full_sync_path(const fs::path& path) {
  auto directory = open_directory(path);
  if (!directory) return std::unexpected(directory.error());
  if (auto r = sync_retried(directory->get()); !r)
    return primitive_refused(r.error().kind(),
                   fmt::format("PARA directory metadata durability could not be established for {} ({}); the operation "
                               "remains uncommitted and any existing transaction journal is retained",
                               path.string(), r.error().text()));
  return {};
}

std::optional<FileIdentity> fd_identity(int fd) {
  auto status = pfs::stat_of(fd);
  if (!status) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(status->st_dev), static_cast<std::uint64_t>(status->st_ino),
                      static_cast<std::uint64_t>(status->st_nlink)};
}

bool same_open_file(int a, int b) {
  auto first = pfs::stat_of(a);
  auto second = pfs::stat_of(b);
  return first && second && first->st_dev == second->st_dev && first->st_ino == second->st_ino &&
         first->st_mode == second->st_mode && first->st_nlink == second->st_nlink;
}

std::expected<Handle, IoError> open_regular_file(const fs::path& path) { return open_regular(path, O_RDONLY); }

std::expected<Handle, IoError> open_regular_file_rw(const fs::path& path) { return open_regular(path, O_RDWR); }

std::expected<Handle, IoError> open_directory(const fs::path& path) {
  auto opened = pfs::open_no_follow_at(AT_FDCWD, path.native(), O_RDONLY | O_DIRECTORY);
  if (!opened) {
    if (opened.error().os_code() == ENOTDIR) return primitive_refused(IoErrorKind::NotADirectory, "PARA path is not a directory");
    return std::unexpected(opened.error());
  }
  auto status = pfs::stat_of(opened->get());
  if (!status) return std::unexpected(status.error());
  if (!S_ISDIR(status->st_mode)) return primitive_refused(IoErrorKind::NotADirectory, "PARA path is not a directory");
  return std::move(*opened);
}

bool path_matches_fd(int directory, const fs::path& path) {
  auto status = pfs::stat_at(AT_FDCWD, path.native());
  return status && S_ISDIR(status->st_mode) && pfs::directory_identity_matches(*status, directory);
}

std::expected<void, IoError> ensure_destination_absent(const fs::path& path) {
  auto status = pfs::stat_at(AT_FDCWD, path.native());
  if (status)
    return primitive_refused(IoErrorKind::AlreadyExists,
                   "knowledge deletion destination was repopulated before final attestation");
  if (status.error().kind() == IoErrorKind::NotFound) return {};
  return std::unexpected(status.error());
}

std::expected<std::set<std::string>, IoError> scan_directory_bounded(const fs::path& path, std::size_t bound) {
  auto directory = open_directory(path);
  if (!directory) return std::unexpected(directory.error());
  return scan_directory_bounded_at(directory->get(), bound);
}

std::expected<std::set<std::string>, IoError> scan_directory_bounded_at(int directory, std::size_t bound) {
  // A fresh open of "." reads from the start whatever the handle has read before.
  const int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(err));
  }
  std::expected<std::set<std::string>, IoError> names{std::in_place};
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) names = std::unexpected(IoError::last_os_error());
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (names->size() >= bound) {
      names = primitive_refused(IoErrorKind::InvalidData, "PARA directory exceeded its bounded entry scan");
      break;
    }
    if (!names->insert(entry->d_name).second) {
      names = primitive_refused(IoErrorKind::InvalidData, "PARA directory duplicated an entry during inspection");
      break;
    }
  }
  ::closedir(stream);
  return names;
}

bool json_depth(const nlohmann::json& value, int depth) {
  if (depth > json_depth_bound) return false;
  if (value.is_array() || value.is_object()) {
    for (const auto& member : value)
      if (!json_depth(member, depth + 1)) return false;
  }
  return true;
}

std::string hex16(std::uint64_t value) { return fmt::format("{:016x}", value); }

std::uint64_t wall_clock_nanos() {
  const auto since = knowledge_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0;
}

fs::path unique_private_name(const fs::path& directory, std::string_view prefix, std::string_view seed,
                             std::uint64_t counter) {
  const std::string key =
      fmt::format("{}:{}:{}:{}", base::text::to_valid_utf8(seed), ::getpid(), wall_clock_nanos(), counter);
  return pfs::join_name(directory, std::string(prefix) + hex16(base::text::fnv1a_64(key)));
}

}  // namespace orvane::knowledge
