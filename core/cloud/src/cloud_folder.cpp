#include "cloud_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "orvane/base/paths.hpp"
#include "orvane/base/util/files.hpp"

namespace orvane::cloud::cloud_sync {

std::expected<void, IoError> private_cloud_dir(const std::filesystem::path& cloud_dir) {
  // Made the way every store of the data directory makes its folder.
  if (auto made = base::ensure_data_dir_for(cloud_dir / "settings.json"); !made) return made;
  const int fd = ::open(cloud_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  const base::util::UniqueFd folder(fd);
  struct stat st{};
  if (::fstat(folder.get(), &st) != 0) return std::unexpected(IoError::last_os_error());
  // Someone else's folder is left as it is; the lock and the save then say what fails.
  if (st.st_uid != ::geteuid() || (st.st_mode & 07777) == 0700) return {};
  if (::fchmod(folder.get(), 0700) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

}  // namespace orvane::cloud::cloud_sync
