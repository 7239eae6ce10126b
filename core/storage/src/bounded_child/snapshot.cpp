// Worker snapshots. The executable is copied into a memfd that is then sealed against
// writing, growing and shrinking and set to 0500: not even root can change it, and it
// needs no directory, so a noexec /tmp and a crash that leaves files behind do not
// matter. It is run as /proc/self/fd/N, re-opened read-only.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "bounded_child/snapshot.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/storage/policy_fs.hpp"

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U  // Linux 6.3: executable even where vm.memfd_noexec says otherwise
#endif

namespace orvane::storage::bounded_child {

namespace fs = std::filesystem;

using storage::policy_fs::Handle;

struct SnapshotAccess {
  static BoundWorkerExecutable make(std::uint64_t length, const storage::policy_fs::Sha256& digest, Handle handle,
                                    std::string library_path) {
    BoundWorkerExecutable snapshot;
    snapshot.path_ = fmt::format("/proc/self/fd/{}", handle.get());
    snapshot.length_ = length;
    snapshot.digest_ = digest;
    snapshot.library_path_ = std::move(library_path);
    snapshot.handle_ = std::make_shared<const Handle>(std::move(handle));
    return snapshot;
  }
};

namespace {

constexpr std::size_t copy_chunk = 64u << 10;
constexpr int complete_seals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

constexpr std::string_view not_immutable = "worker executable snapshot was not immutable";
constexpr std::string_view changed = "worker executable changed after its authority was bound";

std::unexpected<IoError> refuse(std::string message, IoErrorKind kind = IoErrorKind::PermissionDenied) {
  return std::unexpected(IoError(kind, std::move(message)));
}

std::expected<Handle, IoError> open_source(const fs::path& path) {
  if (!path.native().starts_with('/'))
    return refuse("bound worker executable path must be absolute", IoErrorKind::InvalidInput);
  // O_NONBLOCK: a FIFO in its place must be refused, not waited on.
  auto source = storage::policy_fs::open_no_follow_at(AT_FDCWD, path.native(), O_RDONLY | O_NONBLOCK);
  if (!source) return source;
  auto st = storage::policy_fs::stat_of(source->get());
  if (!st) return std::unexpected(st.error());
  if (!S_ISREG(st->st_mode)) return refuse("bound worker executable was not a regular file");
  if ((st->st_mode & 0111) == 0) return refuse("bound worker executable was not executable");
  return source;
}

std::expected<Handle, IoError> create_memfd() {
  int fd = ::memfd_create("orvane-bound-worker", MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
  if (fd < 0 && errno == EINVAL) fd = ::memfd_create("orvane-bound-worker", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  return Handle(fd);
}

std::expected<void, IoError> copy_within(int source, int target, std::uint64_t budget) {
  std::string buf(copy_chunk, '\0');
  std::uint64_t total = 0;
  for (;;) {
    auto n = storage::policy_fs::read_at(source, buf.data(), buf.size(), total);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    if (total + *n < total) return refuse("worker executable byte count overflowed", IoErrorKind::Other);
    total += *n;
    if (total > budget)
      return refuse("worker executable exceeded its immutable snapshot budget", IoErrorKind::InvalidData);
    if (auto r = base::util::write_all(target, {buf.data(), *n}); !r) return r;
  }
}

// Mode 0500 and every seal, then a read-only descriptor of its own: the writable one
// is closed, so nothing in this process can write the snapshot either.
std::expected<Handle, IoError> seal(Handle memfd) {
  if (::fchmod(memfd.get(), 0500) != 0) return std::unexpected(IoError::last_os_error());
  if (::fcntl(memfd.get(), F_ADD_SEALS, complete_seals) != 0) return std::unexpected(IoError::last_os_error());
  // The /proc link is the way to the memfd, so this open follows it.
  const std::string link = fmt::format("/proc/self/fd/{}", memfd.get());
  Handle readonly(::open(link.c_str(), O_RDONLY | O_CLOEXEC));
  if (!readonly) return std::unexpected(IoError::last_os_error());
  return readonly;
}

std::expected<void, IoError> check_immutable(int fd) {
  auto st = storage::policy_fs::stat_of(fd);
  if (!st) return std::unexpected(st.error());
  const int seals = ::fcntl(fd, F_GET_SEALS);
  if (!S_ISREG(st->st_mode) || (st->st_mode & 0222) != 0 || seals < 0 || (seals & complete_seals) != complete_seals)
    return refuse(std::string(not_immutable));
  return {};
}

}  // namespace

std::expected<BoundWorkerExecutable, IoError> bind_worker_executable_within(const fs::path& path,
                                                                            std::uint64_t budget) {
  auto source = open_source(path);
  if (!source) return std::unexpected(source.error());
  auto memfd = create_memfd();
  if (!memfd) return std::unexpected(memfd.error());
  if (auto r = copy_within(source->get(), memfd->get(), budget); !r) return std::unexpected(r.error());
  auto sealed = seal(std::move(*memfd));
  if (!sealed) return std::unexpected(sealed.error());
  if (auto r = check_immutable(sealed->get()); !r) return std::unexpected(r.error());
  auto hashed = storage::policy_fs::hash_file_prefix(sealed->get(), budget);
  if (!hashed) return std::unexpected(hashed.error());
  auto library_path = snapshot_library_path(sealed->get(), path);
  return SnapshotAccess::make(hashed->first, hashed->second, std::move(*sealed), std::move(library_path));
}

std::expected<BoundWorkerExecutable, IoError> bind_worker_executable(const fs::path& path) {
  return bind_worker_executable_within(path, worker_snapshot_budget);
}

std::expected<BoundWorkerExecutable, IoError> bind_current_worker_executable() {
  std::error_code ec;
  const fs::path running = fs::canonical("/proc/self/exe", ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return bind_worker_executable(running);
}

std::expected<void, IoError> BoundWorkerExecutable::verify() const {
  // A duplicate, so a descriptor swapped in under our number is what gets checked.
  auto dup = handle_->try_clone();
  if (!dup) return std::unexpected(dup.error());
  if (auto r = check_immutable(dup->get()); !r) return r;
  // One byte past the bound length is enough to see a longer file.
  auto hashed = storage::policy_fs::hash_file_prefix(dup->get(), length_ + 1);
  if (!hashed) return std::unexpected(hashed.error());
  if (hashed->first != length_ || hashed->second != digest_) return refuse(std::string(changed));
  return {};
}

}  // namespace orvane::storage::bounded_child
