#include "orvane/storage/sealed_audio/authorized_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "orvane/base/text/ascii.hpp"

namespace orvane::storage {

namespace {

constexpr std::size_t read_piece = 256 * 1024;

// Closes the descriptor however the claim ends.
struct OwnedFd {
  int fd;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

IoError rejected(std::string_view reason) {
  return IoError(IoErrorKind::InvalidInput, "authorized process input rejected: " + std::string(reason));
}

IoError os_error() { return IoError::last_os_error(); }

bool exact_single_link_file(const struct stat& st, std::uint64_t claimed) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && static_cast<std::uint64_t>(st.st_size) == claimed &&
         st.st_uid == ::geteuid();
}

bool same_identity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode && a.st_uid == b.st_uid &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The buffer held the user's audio: zero it before it goes back to the allocator.
struct WipedBuffer {
  std::vector<std::byte> bytes = std::vector<std::byte>(read_piece);
  ~WipedBuffer() { explicit_bzero(bytes.data(), bytes.size()); }
};

std::expected<void, IoError> copy_bounded(int fd, std::uint64_t claimed, sealed_audio::SealedAudioWriter& writer) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error());
  if (static_cast<std::uint64_t>(st.st_size) > authorized_input_byte_budget)
    return std::unexpected(rejected("audio copy resource budget exceeded"));
  const auto started = std::chrono::steady_clock::now();
  const auto over_budget = [&] { return std::chrono::steady_clock::now() - started >= authorized_input_copy_budget; };
  WipedBuffer buffer;
  std::uint64_t total = 0;
  while (true) {
    if (over_budget()) return std::unexpected(rejected("audio copy resource budget exceeded"));
    const ssize_t n = ::read(fd, buffer.bytes.data(), buffer.bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error());
    }
    if (n == 0) break;
    if (__builtin_add_overflow(total, static_cast<std::uint64_t>(n), &total))
      return std::unexpected(rejected("source length overflowed"));
    if (total > claimed) return std::unexpected(rejected("byte length did not match proof"));
    if (auto written = writer.write(std::span(buffer.bytes.data(), static_cast<std::size_t>(n))); !written)
      return std::unexpected(written.error());
  }
  if (over_budget()) return std::unexpected(rejected("audio copy resource budget exceeded"));
  if (total != claimed) return std::unexpected(rejected("source bytes did not match the final authorization proof"));
  return {};
}

}  // namespace

std::string normalized_input_format(std::string_view format) {
  std::string out(base::text::trim(format));
  const auto dots = out.find_first_not_of('.');
  out.erase(0, dots == std::string::npos ? out.size() : dots);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::expected<AuthorizedProcessAudioInput, IoError> AuthorizedProcessAudioInput::from_claimed_inherited_file(
    int fd, std::uint64_t claimed_bytes, std::string_view format) {
  OwnedFd owned{fd};
  if (fd != authorized_input_descriptor) return std::unexpected(rejected("claimed inherited descriptor was not fd 3"));
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) return std::unexpected(os_error());
  if ((flags & FD_CLOEXEC) == 0) return std::unexpected(rejected("claimed inherited descriptor was not close-on-exec"));
  if (claimed_bytes > authorized_input_byte_budget) return std::unexpected(rejected("audio copy resource budget exceeded"));
  if (normalized_input_format(format) != "wav")
    return std::unexpected(rejected("private processing currently supports bounded WAV input only"));
  struct stat before {};
  if (::fstat(fd, &before) != 0) return std::unexpected(os_error());
  if (!exact_single_link_file(before, claimed_bytes))
    return std::unexpected(rejected("inherited source must be an exact caller-owned single-link file"));
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(os_error());

  auto audio = register_private_audio("authorized-input", ".wav");
  if (!audio) return std::unexpected(audio.error());
  {
    auto writer = audio->writer_lease();
    if (!writer) return std::unexpected(writer.error());
    if (auto copied = copy_bounded(fd, claimed_bytes, *writer); !copied) return std::unexpected(copied.error());
  }
  if (auto sealed = audio->seal(); !sealed) return std::unexpected(sealed.error());

  struct stat after {};
  if (::fstat(fd, &after) != 0) return std::unexpected(os_error());
  if (!same_identity(before, after) || !exact_single_link_file(after, claimed_bytes))
    return std::unexpected(rejected("inherited source identity changed during authorization"));
  std::string path = audio->path();
  return AuthorizedProcessAudioInput{std::move(*audio), std::move(path), "wav"};
}

}  // namespace orvane::storage
