#include "orvane/base/util/files.hpp"
#include "temp_file.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

namespace orvane::base::util {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, IoError> UniqueFd::close() {
  const int fd = std::exchange(fd_, -1);
  // After EINTR Linux has already released the descriptor; retrying would be wrong.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(IoError::last_os_error());
  return {};
}

std::expected<std::string, IoError> read_file(const std::filesystem::path& path, std::size_t budget) {
  UniqueFd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (f.get() < 0) return std::unexpected(IoError::last_os_error());
  struct stat st{};
  if (::fstat(f.get(), &st) != 0) return std::unexpected(IoError::last_os_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError(IoErrorKind::InvalidInput, "not a regular file"));
  if (static_cast<std::size_t>(st.st_size) > budget)
    return std::unexpected(IoError(IoErrorKind::FileTooLarge, "file is larger than the read budget"));
  return read_fd(f.get(), budget);
}

std::expected<std::string, IoError> read_fd(int fd, std::size_t budget) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > budget)
      return std::unexpected(IoError(IoErrorKind::FileTooLarge, "file is larger than the read budget"));
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

namespace {

// mkdir's mode passes through the umask, so the mode is set again on the folder just
// made, through a descriptor, so a link put in its place meanwhile is refused.
std::expected<void, IoError> set_mode_of_made(const std::filesystem::path& dir, mode_t mode) {
  UniqueFd made{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (made.get() < 0 || ::fchmod(made.get(), mode) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

}  // namespace

std::expected<void, IoError> make_dirs(const std::filesystem::path& dir, mode_t mode) {
  if (dir.empty()) return {};
  if (::mkdir(dir.c_str(), mode) == 0) return set_mode_of_made(dir, mode);
  int err = errno;
  const std::filesystem::path parent = dir.parent_path();
  if (err == ENOENT && !parent.empty() && parent != dir) {
    if (auto made = make_dirs(parent, mode); !made) return made;
    if (::mkdir(dir.c_str(), mode) == 0) return set_mode_of_made(dir, mode);
    err = errno;
  }
  struct stat st{};
  // A link to a directory counts: HOME or the data directory may be one.
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return std::unexpected(IoError::from_errno(err));
}

namespace {

int& injected_write_fault() {
  thread_local int err = 0;
  return err;
}

}  // namespace

ScopedWriteFault::ScopedWriteFault(int err) : previous_(std::exchange(injected_write_fault(), err)) {}
ScopedWriteFault::~ScopedWriteFault() { injected_write_fault() = previous_; }

std::expected<void, IoError> write_all(int fd, std::string_view data) {
  if (const int err = injected_write_fault(); err != 0 && !data.empty())
    return std::unexpected(IoError::from_errno(err));
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (n == 0) return std::unexpected(IoError(IoErrorKind::WriteZero, "failed to write whole buffer"));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, IoError> write_all_to_pipe(int fd, std::string_view data) {
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  auto written = write_all(fd, data);
  // The SIGPIPE the failed write raised stays pending until taken here.
  const timespec none{0, 0};
  while (::sigtimedwait(&pipe_only, nullptr, &none) == SIGPIPE) {
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a == b) return true;
  auto parts = [](const std::filesystem::path& p) {
    std::vector<std::filesystem::path> out;
    for (const auto& part : p)
      if (!part.empty()) out.push_back(part);
    return out;
  };
  return parts(a) == parts(b);
}

bool exists_no_follow(const std::filesystem::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

bool exists_following(const std::filesystem::path& path) {
  struct stat st{};
  return path.native().find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0;
}

std::expected<CreatedTemp, IoError> create_temp_file(const std::filesystem::path& dir, int access,
                                                     const std::function<bool(std::span<std::byte>)>& random) {
  return create_temp_file(dir, access, random, {});
}

std::expected<CreatedTemp, IoError> create_temp_file(const std::filesystem::path& dir, int access,
                                                     const std::function<bool(std::span<std::byte>)>& random,
                                                     std::string_view suffix) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<std::byte, 6> bytes{};
    if (!random(bytes)) return std::unexpected(IoError(IoErrorKind::Other, "no entropy"));
    std::string name = ".tmp";
    for (auto b : bytes) name += alphabet[static_cast<unsigned>(b) % alphabet.size()];
    name += suffix;
    std::filesystem::path path = dir / name;
    int fd = ::open(path.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return CreatedTemp{fd, std::move(path)};
    if (errno != EEXIST) return std::unexpected(IoError::last_os_error());
  }
  return std::unexpected(IoError::from_errno(EEXIST));
}

std::expected<void, IoError> fsync_dir(const std::filesystem::path& dir) {
  UniqueFd f{::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (f.get() < 0) return std::unexpected(IoError::last_os_error());
  if (::fsync(f.get()) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

}  // namespace orvane::base::util
