#include "config/atomic_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "orvane/platform/user.hpp"
#include "util/files.hpp"

namespace orvane::config {

namespace fs = std::filesystem;

namespace {

// A unique sibling ".tmpXXXXXX" created 0600; removed again unless released.
class TempFile {
 public:
  static std::expected<TempFile, IoError> create(const fs::path& dir) {
    auto created = util::create_temp_file(dir, O_WRONLY, platform::fill_random);
    if (!created) return std::unexpected(created.error());
    return TempFile(std::move(created->path), created->fd);
  }
  TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {
    other.path_.clear();
  }
  ~TempFile() {
    close();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }
  std::expected<void, IoError> close() {
    if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0) return std::unexpected(IoError::last_os_error());
    return {};
  }
  void release() { path_.clear(); }

 private:
  TempFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  fs::path path_;
  int fd_ = -1;
};

// A synced, closed temporary sibling holding `text`.
std::expected<TempFile, IoError> write_temp(const fs::path& dir, std::string_view text) {
  auto temp = TempFile::create(dir);
  if (!temp) return std::unexpected(temp.error());
  if (auto w = util::write_all(temp->fd(), text); !w) return std::unexpected(w.error());
  if (::fsync(temp->fd()) != 0) return std::unexpected(IoError::last_os_error());
  if (auto c = temp->close(); !c) return std::unexpected(c.error());
  return temp;
}

std::expected<void, IoError> install(TempFile& temp, const fs::path& path, const fs::path& dir) {
  if (::rename(temp.path().c_str(), path.c_str()) != 0) return std::unexpected(IoError::last_os_error());
  temp.release();
  // The rename is durable only once the directory entry is.
  return util::fsync_dir(dir);
}

fs::path dir_of(const fs::path& path) {
  fs::path dir = path.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

}  // namespace

std::expected<void, IoError> replace_file(const fs::path& path, std::string_view text,
                                          const std::optional<std::string>& expected,
                                          const std::function<void()>& before_check) {
  const fs::path dir = dir_of(path);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));

  auto temp = write_temp(dir, text);
  if (!temp) return std::unexpected(temp.error());

  if (before_check) before_check();
  // Optimistic check: the file must still hold the text this write was based on.
  auto now = util::read_file(path);
  bool unchanged = now ? (expected && *now == *expected)
                       : (now.error().kind() == IoErrorKind::NotFound && !expected);
  if (!now && now.error().kind() != IoErrorKind::NotFound) return std::unexpected(now.error());
  if (!unchanged)
    return std::unexpected(
        IoError(IoErrorKind::WouldBlock, "Pellum config changed during save; reload before retrying."));

  return install(*temp, path, dir);
}

std::expected<void, IoError> write_atomically(const fs::path& path, std::string_view text) {
  const fs::path dir = dir_of(path);
  auto temp = write_temp(dir, text);
  if (!temp) return std::unexpected(temp.error());
  return install(*temp, path, dir);
}

}  // namespace orvane::config
