// Streaming directory listing for the note walks.
#include "dir_stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::note::markdown::detail {

std::expected<DirStream, IoError> DirStream::open(int dir) {
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  DIR* stream = ::fdopendir(fd);  // on success the stream owns fd
  if (stream == nullptr) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(err));
  }
  return DirStream(stream);
}

std::expected<std::optional<std::string>, IoError> DirStream::next() {
  auto entry = next_entry();
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return std::nullopt;
  return std::move((*entry)->name);
}

std::expected<std::optional<DirStream::Entry>, IoError> DirStream::next_entry() {
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream_.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(IoError::last_os_error());
      return std::nullopt;
    }
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      return Entry{std::string(entry->d_name), entry->d_type};
  }
}

}  // namespace orvane::note::markdown::detail
