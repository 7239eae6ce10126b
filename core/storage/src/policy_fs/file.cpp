// Bound files: binding by exact name, the visible-identity attestations every
// mutation starts with, truncation and the exact tombstone.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "orvane/base/util/file_lock.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "policy_fs/posix.hpp"

namespace orvane::storage::policy_fs {

namespace fs = std::filesystem;

using detail::refuse;

namespace {

constexpr auto tombstone_proof_window = std::chrono::seconds(5);

// Length and digest of a whole file. No budget or deadline: the holder knows what the
// file must hold and a longer file simply fails to match.
std::expected<ExpectedContent, IoError> content_of(int fd) {
  auto hashed = hash_exact_recovery_file_bounded(fd, UINT64_MAX, Deadline::max());
  if (!hashed) return std::unexpected(hashed.error());
  return ExpectedContent{hashed->first, hashed->second};
}

}  // namespace

BoundRecoveryFile::BoundRecoveryFile(BoundDirectoryChain chain, std::string name, Handle handle)
    : chain_(std::move(chain)),
      name_(std::move(name)),
      path_(join_name(chain_.path(), name_)),
      handle_(std::move(handle)) {}

std::expected<BoundRecoveryFile, IoError> BoundRecoveryFile::bind(const fs::path& path) {
  auto canonical = canonical_recovery_path(path);
  if (!canonical) return std::unexpected(canonical.error());
  if (*canonical == canonical->root_path()) return refuse("recovery source has no parent");
  const std::string name = canonical->filename().native();
  if (name.empty() || name == "." || name == "..") return refuse("recovery source has no filename");
  auto chain = BoundDirectoryChain::open_absolute(canonical->parent_path(), false);
  if (!chain) return std::unexpected(chain.error());
  auto handle = open_regular_file_at(chain->current(), name);
  if (!handle) return std::unexpected(handle.error());
  return BoundRecoveryFile(std::move(*chain), name, std::move(*handle));
}

std::expected<std::uint64_t, IoError> BoundRecoveryFile::len() const {
  auto st = stat_of(handle_.get());
  if (!st) return std::unexpected(st.error());
  return static_cast<std::uint64_t>(st->st_size);
}

std::expected<bool, IoError> BoundRecoveryFile::is_empty() const {
  auto size = len();
  if (!size) return std::unexpected(size.error());
  return *size == 0;
}

std::expected<void, IoError> BoundRecoveryFile::attest_visible_identity_without_digest() const {
  if (auto r = chain_.attest(); !r) return r;
  auto rebound = open_regular_file_at(chain_.current(), name_);
  if (!rebound) return std::unexpected(rebound.error());
  if (!open_file_identity_matches(handle_.get(), rebound->get()) || !opened_regular_file_is_safe(handle_.get()))
    return refuse("recovery file name was replaced; no cleanup was attempted");
  return {};
}

std::expected<void, IoError> BoundRecoveryFile::attest_visible_identity() const {
  if (auto r = attest_visible_identity_without_digest(); !r) return r;
  if (!expected_) return {};
  auto rebound = open_regular_file_at(chain_.current(), name_);
  if (!rebound) return std::unexpected(rebound.error());
  if (!open_file_identity_matches(handle_.get(), rebound->get()))
    return refuse("recovery file name was replaced; no cleanup was attempted");
  auto seen = content_of(rebound->get());
  if (!seen) return std::unexpected(seen.error());
  if (*seen != *expected_) return refuse("recovery file bytes changed; no cleanup was attempted");
  return {};
}

std::expected<void, IoError> BoundRecoveryFile::attest_visible_identity_before_mutation() const {
  if (auto r = chain_.attest(); !r) return r;
  auto reopened = open_capability_file_at(chain_.current(), name_);
  if (!reopened) return std::unexpected(reopened.error());
  if (!open_file_identity_matches(handle_.get(), reopened->get()))
    return refuse("recovery file name was replaced; no mutation was attempted");
  return {};
}

std::expected<BoundRecoveryFile, IoError> BoundRecoveryFile::truncate_synced() && {
  // Consumed: on any failure the file is dropped here and its handle closed.
  BoundRecoveryFile file = std::move(*this);
  if (auto r = file.attest_visible_identity(); !r) return std::unexpected(r.error());
  seam::reach("before ftruncate");
  while (::ftruncate(file.handle_.get(), 0) != 0) {
    if (errno != EINTR) return detail::os_error();
  }
  seam::reach("after ftruncate");
  if (auto r = detail::full_sync(file.handle_.get()); !r) return std::unexpected(r.error());
  file.expected_.reset();
  return file;
}

std::expected<RecoveryFileProof, IoError> BoundRecoveryFile::fill_exact_empty_visible(std::string_view bytes) const {
  if (auto r = attest_visible_identity(); !r) return std::unexpected(r.error());
  auto st = stat_of(handle_.get());
  if (!st) return std::unexpected(st.error());
  if (!S_ISREG(st->st_mode) || st->st_nlink != 1 || st->st_size != 0)
    return refuse("exact control tombstone is not an empty single-link file");
  if (::lseek(handle_.get(), 0, SEEK_SET) < 0) return detail::os_error();
  if (auto r = base::util::write_all(handle_.get(), bytes); !r) return std::unexpected(r.error());
  if (auto r = detail::full_sync(handle_.get()); !r) return std::unexpected(r.error());
  if (auto r = attest_visible_identity(); !r) return std::unexpected(r.error());
  const std::uint64_t budget = bytes.size();
  auto proof = recovery_proof_for_exact_bytes_bounded(bytes, budget, Deadline::clock::now() + tombstone_proof_window);
  if (!proof) return proof;
  if (auto r = attest_recovery_proof_bounded(*proof, budget, Deadline::clock::now() + tombstone_proof_window); !r)
    return std::unexpected(r.error());
  return proof;
}

std::expected<void, IoError> BoundRecoveryFile::sync() const { return detail::full_sync(handle_.get()); }

std::expected<bool, IoError> BoundRecoveryFile::try_lock_exclusive() const {
  return base::util::try_lock(handle_.get(), base::util::LockKind::exclusive);
}

}  // namespace orvane::storage::policy_fs
