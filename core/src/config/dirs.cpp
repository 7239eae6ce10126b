// The directory skeleton that recording, processing and logging rely on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "orvane/config.hpp"
#include "orvane/policy_fs.hpp"
#include "util/files.hpp"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// An empty marker asking desktop indexers to leave the folder out of system search.
// Never rewritten when present; failures do not matter.
void touch_marker(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
}

// Binds `name` beneath `parent` without following a link, making it owner-only when it
// is missing. The bound layer refuses whatever is not a directory; the error says what
// it was, as an open that does not follow links would.
std::expected<policy_fs::Handle, IoError> private_folder(int parent, const std::string& name) {
  auto made = policy_fs::create_private_directory_at(parent, name);
  if (made || made.error().kind() != IoErrorKind::AlreadyExists) return made;
  auto bound = policy_fs::open_directory_at_no_follow(parent, name);
  if (bound || bound.error().kind() != IoErrorKind::PermissionDenied) return bound;
  struct stat st{};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
    return std::unexpected(IoError::from_errno(S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR));
  return bound;
}

}  // namespace

namespace config {

std::expected<void, IoError> ensure_data_dir(std::initializer_list<std::string_view> folders) {
  std::error_code ec;
  const fs::path given = fs::absolute(data_dir(), ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  // Links on the way (a home on another disk, a data directory moved and linked back)
  // are resolved once, here.
  fs::path data = fs::weakly_canonical(given, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  if (data.filename().empty()) data = data.parent_path();
  if (data.filename().empty())
    return std::unexpected(IoError(IoErrorKind::InvalidInput, "the data directory has no name"));

  auto parent = policy_fs::BoundDirectoryChain::open_absolute(data.parent_path(), true);
  if (!parent) return std::unexpected(parent.error());
  auto root = private_folder(parent->current(), data.filename().string());
  if (!root) return std::unexpected(root.error());
  // Recordings and transcripts live here: private even when someone made it wider.
  struct stat st{};
  if (::fstat(root->get(), &st) != 0) return std::unexpected(IoError::last_os_error());
  if ((st.st_mode & 07777) != 0700 && ::fchmod(root->get(), 0700) != 0)
    return std::unexpected(IoError::last_os_error());

  for (std::string_view folder : folders) {
    int at = root->get();
    policy_fs::Handle held;
    for (const fs::path& name : fs::path(folder)) {
      auto next = private_folder(at, name.string());
      if (!next) return std::unexpected(next.error());
      held = std::move(*next);
      at = held.get();
    }
  }
  return {};
}

std::expected<void, IoError> ensure_data_dir_for(const fs::path& file) {
  const fs::path folder = file.parent_path();
  if (folder.empty()) return {};
  if (util::same_path(folder, data_dir())) return ensure_data_dir();
  return util::make_dirs(folder, 0700);
}

}  // namespace config

std::expected<void, IoError> Config::ensure_dirs() const {
  constexpr mode_t shared = 0777;
  const fs::path steps[] = {output_dir, output_dir / "memos", daily_notes.enabled ? daily_notes.path : fs::path()};
  for (const auto& dir : steps) {
    if (auto r = util::make_dirs(dir, shared); !r) return r;
  }
  // The data directory holds recordings, transcripts and logs: owner-only from the start.
  if (auto r = config::ensure_data_dir({"inbox", "inbox/processed", "inbox/failed", "logs"}); !r) return r;
  touch_marker(output_dir / ".metadata_never_index");
  touch_marker(config::data_dir() / ".metadata_never_index");
  return {};
}

}  // namespace orvane
