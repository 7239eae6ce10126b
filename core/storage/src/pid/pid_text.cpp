// Reading pid and status files: owned descriptors, UTF-8 text under a size budget,
// the pid text rules, file identity and the private data directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/shared_file.hpp"
#include "orvane/config/config.hpp"
#include "pid/internal.hpp"

namespace orvane::storage::pid::detail {

namespace fs = std::filesystem;

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::release() { return std::exchange(fd_, -1); }

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

PidText classify_pid_text(std::string_view text) {
  const std::string_view trimmed = base::text::trim_white_space(text);
  if (trimmed.empty()) return {};
  if (auto pid = parse_u32(trimmed)) return {PidText::Kind::Number, *pid};
  return {PidText::Kind::NotANumber, 0};
}

namespace {

std::expected<std::string, IoError> checked_utf8(std::expected<std::string, IoError> bytes) {
  if (bytes && !base::text::valid_utf8(*bytes))
    return std::unexpected(IoError(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  return bytes;
}

}  // namespace

std::expected<std::string, IoError> read_text_fd(int fd, std::size_t budget) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(IoError::last_os_error());
  return checked_utf8(base::util::read_fd(fd, budget));
}

std::expected<std::string, IoError> read_text(const fs::path& path, std::size_t budget) {
  return checked_utf8(base::util::read_file(path, budget));
}

std::expected<Fd, IoError> open_regular(const fs::path& path, int flags, unsigned mode) {
  auto fd = base::util::shared_file::open(path, flags, static_cast<mode_t>(mode));
  if (!fd) return std::unexpected(fd.error());
  return Fd(fd->release());
}

bool still_at(int fd, const fs::path& path) {
  struct stat open_st{}, path_st{};
  if (::fstat(fd, &open_st) != 0 || ::lstat(path.c_str(), &path_st) != 0) return false;
  return open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

std::expected<void, IoError> remove_if_present(const fs::path& path) { return base::util::shared_file::remove(path); }

std::expected<fs::path, IoError> ensure_data_dir() {
  fs::path dir = base::data_dir();
  if (auto made = base::ensure_data_dir(); !made) return std::unexpected(made.error());
  return dir;
}

std::expected<void, IoError> ensure_parent(const fs::path& path) { return base::ensure_data_dir_for(path); }

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace orvane::storage::pid::detail
