#include "orvane/policy_fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "orvane/config/paths.hpp"
#include "util/files.hpp"

namespace orvane::policy_fs {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 8> cache_files = {
    "search.db", "search.db-wal", "search.db-shm", "search.db-journal",
    "graph.db",  "graph.db-wal",  "graph.db-shm",  "graph.db-journal",
};
constexpr std::array<std::string_view, 2> graph_files = {"index.json", "index.tmp"};

bool present(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// Empties and syncs a cache file before unlinking it, so no stale database pages
// survive through another hard link. Links and non-files are refused, not followed.
std::expected<void, IoError> retire_file(const fs::path& p) {
  int fd = ::open(p.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(IoError::last_os_error());
  }
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) == 0 && ::fsync(fd) == 0;
  int err = errno;
  ::close(fd);
  if (!ok) return std::unexpected(S_ISREG(st.st_mode) ? IoError::from_errno(err)
                                                      : IoError(IoErrorKind::InvalidInput, "not a regular file"));
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) return std::unexpected(IoError::last_os_error());
  return {};
}

}  // namespace

std::expected<void, IoError> retire_legacy_policy_caches_at(const fs::path& root) {
  bool any = present(root / "graph");
  for (auto name : cache_files) any = any || present(root / name);
  if (!any) return {};
  for (auto name : cache_files)
    if (auto r = retire_file(root / name); !r) return r;
  const fs::path graph = root / "graph";
  if (!present(graph)) return {};
  for (auto name : graph_files)
    if (auto r = retire_file(graph / name); !r) return r;
  if (::rmdir(graph.c_str()) != 0 && errno != ENOENT) {
    if (errno == ENOTEMPTY || errno == EEXIST)
      return std::unexpected(IoError(IoErrorKind::DirectoryNotEmpty,
                                     "private directory retirement requires an empty exact child"));
    return std::unexpected(IoError::last_os_error());
  }
  return {};
}

std::expected<void, IoError> retire_legacy_policy_caches() {
  const fs::path state = config::data_dir();
  if (auto r = retire_legacy_policy_caches_at(state); !r) return r;
  const char* isolated = std::getenv("PELLUM_ISOLATED_STATE");
  if (isolated != nullptr && std::string_view(isolated) == "1") return {};
  const fs::path legacy = config::home_dir() / ".orvane";
  if (util::same_path(legacy, state)) return {};
  return retire_legacy_policy_caches_at(legacy);
}

}  // namespace orvane::policy_fs
