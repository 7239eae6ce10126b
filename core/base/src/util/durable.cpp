#include "orvane/base/util/durable.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "orvane/base/util/files.hpp"
#include "orvane/platform/user.hpp"

namespace orvane::base::util {

namespace fs = std::filesystem;

namespace {

// Removes the temporary file unless it was renamed into place.
struct TempGuard {
  std::string path;
  ~TempGuard() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

std::expected<void, IoError> write_atomic(const fs::path& path, std::string_view text,
                                          const std::function<std::expected<void, IoError>()>& before_rename) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  auto created = create_temp_file(dir, O_WRONLY, platform::fill_random);
  if (!created) return std::unexpected(created.error());
  const int fd = created->fd;
  const std::string temp = created->path.string();
  TempGuard guard{temp};
  auto written = write_all(fd, text);
  if (written && ::fsync(fd) != 0) written = std::unexpected(IoError::last_os_error());
  if (::close(fd) != 0 && written && errno != EINTR) written = std::unexpected(IoError::last_os_error());
  if (!written) return written;
  if (before_rename) {
    if (auto ok = before_rename(); !ok) return ok;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) return std::unexpected(IoError::last_os_error());
  guard.path.clear();
  // The rename is durable only once the directory entry is.
  return fsync_dir(dir);
}

}  // namespace orvane::base::util
