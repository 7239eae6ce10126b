// Repairing a WAV file whose header was never finalized: the sizes are set to the
// whole frames present. Trailing bytes of a partial frame stay outside the data chunk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "orvane/base/util/files.hpp"
#include "orvane/capture/recording_file.hpp"

namespace orvane::capture {
namespace {

std::uint32_t get_u32(const char* at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(at[i]);
  return v;
}

// Reads exactly `size` bytes at `offset`; UnexpectedEof when the file ends first.
std::expected<void, IoError> read_exact(int fd, char* out, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, out, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError::last_os_error());
    if (n == 0) return std::unexpected(IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    out += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return {};
}

std::expected<void, IoError> write_u32(int fd, std::uint32_t v, off_t offset) {
  char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  if (::pwrite(fd, bytes, 4, offset) != 4) return std::unexpected(IoError::last_os_error());
  return {};
}

}  // namespace

std::expected<bool, IoError> repair_unfinalized_wav(const std::filesystem::path& path) {
  base::util::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return std::unexpected(IoError::last_os_error());
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::last_os_error());
  const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
  char head[12];
  if (length < 12 || !read_exact(fd.get(), head, 12, 0)) return false;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0 || length < 20) return false;
  const std::uint32_t riff_size = get_u32(head + 4);

  std::uint64_t offset = 12;
  std::uint16_t block_align = 0;
  while (true) {
    char chunk[8];
    if (auto r = read_exact(fd.get(), chunk, 8, static_cast<off_t>(offset)); !r) return std::unexpected(r.error());
    const std::uint32_t size = get_u32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (block_align == 0) return false;
      if (size != 0 && offset + 8 + size <= length) return false;
      std::uint64_t data = block_align * ((length - offset - 8) / block_align);
      data = std::min<std::uint64_t>(data, 4'294'967'287ull - offset);
      if (size == data && riff_size == offset + data) return false;
      if (auto r = write_u32(fd.get(), static_cast<std::uint32_t>(offset + data), 4); !r) return std::unexpected(r.error());
      if (auto r = write_u32(fd.get(), static_cast<std::uint32_t>(data), static_cast<off_t>(offset + 4)); !r) {
        return std::unexpected(r.error());
      }
      if (::fsync(fd.get()) != 0) return std::unexpected(IoError::last_os_error());
      return true;
    }
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16 && length >= offset + 24) {
      char fmt[16];
      if (auto r = read_exact(fd.get(), fmt, 16, static_cast<off_t>(offset + 8)); !r) return std::unexpected(r.error());
      block_align = static_cast<std::uint16_t>(static_cast<unsigned char>(fmt[12]) |
                                               (static_cast<unsigned char>(fmt[13]) << 8));
    }
    const std::uint64_t next = offset + 8 + size + (size % 2);
    if (length < next + 8) return false;
    offset = next;
  }
}

}  // namespace orvane::capture
