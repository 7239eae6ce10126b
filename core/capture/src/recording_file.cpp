// Reserving a recording file: created exclusively and privately beneath a bound
// directory, or an empty private reservation of ours taken over, locked, and checked
// against its name once more before the first byte is written.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/capture/recording_file.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::capture {
namespace {

using storage::policy_fs::Handle;

CaptureError io(IoErrorKind kind, std::string message) { return CaptureError(IoError(kind, std::move(message))); }

// Forces 0600 and checks what the handle is: an owner-only, single-link regular file.
std::expected<void, IoError> secure_private_file_handle(int fd) {
  while (::fchmod(fd, 0600) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::last_os_error());
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || (st.st_mode & 0777) != 0600 || st.st_uid != ::geteuid()) {
    return std::unexpected(
        IoError(IoErrorKind::PermissionDenied, "private file handle is not an owner-only single-link regular file"));
  }
  return {};
}

// An existing file under the name: only an empty 0600 file of ours is taken over.
std::expected<Handle, CaptureError> take_over_reservation(const storage::policy_fs::BoundRecoveryDirectory& dir,
                                                          std::string_view name, const std::filesystem::path& path) {
  auto bound = dir.bind_exact_file(name);
  if (!bound) return std::unexpected(CaptureError(bound.error()));
  auto handle = bound->try_clone_exact_file();
  if (!handle) return std::unexpected(CaptureError(handle.error()));
  struct stat st{};
  if (::fstat(handle->get(), &st) != 0) return std::unexpected(CaptureError(IoError::last_os_error()));
  if (st.st_size != 0)
    return std::unexpected(
        io(IoErrorKind::AlreadyExists, fmt::format("refusing to overwrite an existing recording: {}", path.string())));
  if ((st.st_mode & 07777) != 0600 || st.st_uid != ::geteuid()) {
    return std::unexpected(
        io(IoErrorKind::PermissionDenied, "recording reservation is not private to the current user"));
  }
  return std::move(*handle);
}

}  // namespace

std::expected<WavWriter, CaptureError> create_recording_file(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  if (auto made = base::util::make_dirs(parent, 0700); !made) return std::unexpected(CaptureError(made.error()));
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(parent, ec);
  if (ec) return std::unexpected(CaptureError(IoError::from_error_code(ec)));
  auto dir = storage::policy_fs::BoundRecoveryDirectory::bind_existing(canonical);
  if (!dir) return std::unexpected(CaptureError(dir.error()));
  if (auto attested = dir->chain().attest(); !attested) return std::unexpected(CaptureError(attested.error()));

  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !storage::policy_fs::validate_entry_name(name)) {
    return std::unexpected(io(IoErrorKind::InvalidInput, "WAV path has no filename"));
  }

  Handle handle;
  if (auto created = dir->create_new_exact_file(name)) {
    handle = std::move(*created);
  } else if (created.error().kind() == IoErrorKind::AlreadyExists) {
    auto taken = take_over_reservation(*dir, name, canonical / name);
    if (!taken) return std::unexpected(taken.error());
    handle = std::move(*taken);
  } else {
    return std::unexpected(CaptureError(created.error()));
  }

  if (!base::util::try_lock(handle.get(), base::util::LockKind::exclusive).value_or(false)) return std::unexpected(CaptureError(IoError::last_os_error()));
  struct stat st{};
  if (::fstat(handle.get(), &st) != 0) return std::unexpected(CaptureError(IoError::last_os_error()));
  if (st.st_size != 0) return std::unexpected(io(IoErrorKind::AlreadyExists, "recording reservation is no longer empty"));
  if (auto secured = secure_private_file_handle(handle.get()); !secured) {
    return std::unexpected(CaptureError(secured.error()));
  }
  if (auto attested = dir->chain().attest(); !attested) return std::unexpected(CaptureError(attested.error()));

  auto again = dir->bind_exact_file(name);
  if (!again || !storage::policy_fs::open_file_identity_matches(handle.get(), again->handle().get())) {
    return std::unexpected(io(IoErrorKind::PermissionDenied, "recording destination changed during creation"));
  }

  // The writer owns the descriptor (and with it the lock) from here on.
  const int fd = ::fcntl(handle.get(), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return std::unexpected(CaptureError(IoError::last_os_error()));
  auto writer = WavWriter::start(fd);
  if (!writer) return std::unexpected(wav_create_error(writer.error()));
  return std::move(*writer);
}

}  // namespace orvane::capture
