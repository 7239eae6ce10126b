// The data directory's skeleton: the folders every writer of the data directory needs,
// made or bound one at a time without following links, owner-only whatever the umask.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "orvane/base/paths.hpp"
#include "orvane/base/util/files.hpp"

namespace orvane::base {

namespace fs = std::filesystem;

namespace {

std::expected<util::UniqueFd, IoError> open_no_follow(int parent, const std::string& name) {
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return util::UniqueFd(fd);
  const int error = errno;
  // Say what stands there: O_DIRECTORY reports a link as "not a directory", and a folder
  // we may not search hides what it is.
  struct stat st{};
  if ((error == EACCES || error == ENOTDIR || error == ELOOP) && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
    return std::unexpected(IoError::from_errno(S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR));
  return std::unexpected(IoError::from_errno(error));
}

// Binds `name` beneath `parent`, making it owner-only when it is missing: mkdirat's mode
// passes through the umask, so the mode is set again on the folder just made.
std::expected<util::UniqueFd, IoError> private_folder(int parent, const std::string& name) {
  const bool made = ::mkdirat(parent, name.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) return std::unexpected(IoError::last_os_error());
  auto folder = open_no_follow(parent, name);
  if (folder && made && ::fchmod(folder->get(), 0700) != 0) return std::unexpected(IoError::last_os_error());
  return folder;
}

// The one rule for the data directory itself: recordings and transcripts live there, so
// it is private even when someone made it wider.
std::expected<void, IoError> narrow(int folder) {
  struct stat st{};
  if (::fstat(folder, &st) != 0) return std::unexpected(IoError::last_os_error());
  if ((st.st_mode & 07777) != 0700 && ::fchmod(folder, 0700) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

// Links on the way (a home on another disk, a data directory moved and linked back)
// are the user's choice and are resolved once, here.
std::expected<fs::path, IoError> resolved_data_dir() {
  std::error_code ec;
  const fs::path given = fs::absolute(data_dir(), ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  fs::path data = fs::weakly_canonical(given, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  if (data.filename().empty()) data = data.parent_path();
  if (data.filename().empty())
    return std::unexpected(IoError(IoErrorKind::InvalidInput, "the data directory has no name"));
  return data;
}

}  // namespace

std::expected<void, IoError> ensure_data_dir(std::initializer_list<std::string_view> folders) {
  auto resolved = resolved_data_dir();
  if (!resolved) return std::unexpected(resolved.error());
  const fs::path& data = *resolved;
  if (auto made = util::make_dirs(data.parent_path(), 0700); !made) return made;
  const int parent_fd = ::open(data.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return std::unexpected(IoError::last_os_error());
  const util::UniqueFd parent(parent_fd);
  auto root = private_folder(parent.get(), data.filename().string());
  if (!root) return std::unexpected(root.error());
  if (auto narrowed = narrow(root->get()); !narrowed) return narrowed;

  for (std::string_view folder : folders) {
    util::UniqueFd held;
    int at = root->get();
    for (const fs::path& name : fs::path(folder)) {
      auto next = private_folder(at, name.string());
      if (!next) return std::unexpected(next.error());
      held = std::move(*next);
      at = held.get();
    }
  }
  return {};
}

std::expected<void, IoError> narrow_data_dir() {
  auto data = resolved_data_dir();
  if (!data) return std::unexpected(data.error());
  const int fd = ::open(data->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Nothing there yet, or not a folder: the command that needs it makes it or says so.
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return {};
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  const util::UniqueFd root(fd);
  return narrow(root.get());
}

std::expected<void, IoError> ensure_data_dir_for(const fs::path& file) {
  const fs::path folder = file.parent_path();
  if (folder.empty()) return {};
  if (util::same_path(folder, data_dir())) return ensure_data_dir();
  return util::make_dirs(folder, 0700);
}

}  // namespace orvane::base
