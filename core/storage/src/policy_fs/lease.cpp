// Lease files: a lock file in an owner-private directory, locked with flock on its own
// handle. The lock lasts exactly as long as the handle (or the process); the file is
// never removed, so its identity stays the same for every peer.
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

#include "orvane/base/util/file_lock.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "policy_fs/posix.hpp"

namespace orvane::storage::policy_fs {

namespace fs = std::filesystem;

using detail::refuse;

namespace {

constexpr int lease_flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK;

}  // namespace

std::expected<Handle, IoError> bind_existing_lease_file_at(int dir, std::string_view name) {
  if (auto r = validate_entry_name(name); !r) return std::unexpected(r.error());
  auto first = stat_at(dir, name);
  if (!first) return std::unexpected(first.error());
  if (!S_ISREG(first->st_mode)) return refuse("private lease file is not a no-follow regular file");
  auto handle = detail::open_at(dir, name, lease_flags);
  if (!handle) return handle;
  auto second = stat_at(dir, name);
  if (!second) return std::unexpected(second.error());
  if (!metadata_matches_open_file(*first, handle->get()) || !metadata_matches_open_file(*second, handle->get()) ||
      !S_ISREG(second->st_mode) || !opened_regular_file_is_safe(handle->get()))
    return refuse("private lease file changed while it was being bound");
  return handle;
}

std::expected<BoundRecoveryLeaseFile, IoError> BoundRecoveryDirectory::bind_or_create_private_lease_file(
    std::string_view name) const {
  if (auto r = validate_entry_name(name); !r) return std::unexpected(r.error());
  if (!owner_private_) return refuse("private lease requires an owner-private directory capability");
  if (auto r = chain_.attest(); !r) return std::unexpected(r.error());
  auto handle = detail::open_at(current(), name, lease_flags | O_CREAT | O_EXCL, 0600);
  if (!handle && handle.error().kind() == IoErrorKind::AlreadyExists)
    handle = bind_existing_lease_file_at(current(), name);
  if (!handle) return std::unexpected(handle.error());
  auto st = stat_at(current(), name);
  if (!st || !S_ISREG(st->st_mode) || !metadata_matches_open_file(*st, handle->get()) ||
      !opened_regular_file_is_safe(handle->get()))
    return refuse("private lease file changed while it was being retained");
  if (auto r = chain_.attest(); !r) return std::unexpected(r.error());
  auto chain = chain_.try_clone();
  if (!chain) return std::unexpected(chain.error());
  return BoundRecoveryLeaseFile(BoundRecoveryFile(std::move(*chain), std::string(name), std::move(*handle)));
}

std::expected<void, IoError> BoundRecoveryLeaseFile::lock_exclusive() const {
  return base::util::lock_within(handle().get(), base::util::LockKind::exclusive, std::nullopt, file_.name());
}

std::expected<BoundRecoveryLeaseFile, IoError> acquire_private_projection_lock_within(
    const fs::path& root, std::chrono::steady_clock::duration wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  auto dir = BoundRecoveryDirectory::prepare_owner_private(root / ".orvane-private-projection");
  if (!dir) return std::unexpected(dir.error());
  auto lease = dir->bind_or_create_private_lease_file("private-policy-projection.lock");
  if (!lease) return lease;
  for (auto pause = std::chrono::milliseconds(2);; pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
    auto taken = lease->try_lock_exclusive();
    if (!taken) return std::unexpected(taken.error());
    if (*taken) return lease;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return refuse("another bounded private policy projection is active", IoErrorKind::WouldBlock);
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, until - now));
  }
}

std::expected<BoundRecoveryLeaseFile, IoError> acquire_private_projection_lock(const fs::path& root, bool blocking) {
  auto dir = BoundRecoveryDirectory::prepare_owner_private(root / ".orvane-private-projection");
  if (!dir) return std::unexpected(dir.error());
  auto lease = dir->bind_or_create_private_lease_file("private-policy-projection.lock");
  if (!lease) return lease;
  if (blocking) {
    if (auto r = lease->lock_exclusive(); !r) return std::unexpected(r.error());
    return lease;
  }
  auto taken = lease->try_lock_exclusive();
  if (!taken) return std::unexpected(taken.error());
  if (!*taken) return refuse("another bounded private policy projection is active", IoErrorKind::WouldBlock);
  return lease;
}

}  // namespace orvane::storage::policy_fs
