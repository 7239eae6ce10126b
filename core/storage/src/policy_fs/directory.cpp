// Bound directories: owner-private preparation, children, exact files, exclusive
// creation, no-replace publication, generation exchange and directory sync. Each
// mutation attests the chain and re-binds the name immediately before it acts.
#include <fcntl.h>

#include <optional>

#include "orvane/base/util/files.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "policy_fs/posix.hpp"

namespace orvane::storage::policy_fs {

namespace fs = std::filesystem;

using detail::refuse;

namespace {

// Binds `name` beneath `parent`, making it 0700 when it is missing; a peer that makes
// it at the same moment is not an error.
std::expected<Handle, IoError> bind_or_make_private(int parent, const std::string& name) {
  auto opened = open_directory_at_no_follow(parent, name);
  if (opened || opened.error().kind() != IoErrorKind::NotFound) return opened;
  auto made = create_private_directory_at(parent, name);
  if (made || made.error().kind() != IoErrorKind::AlreadyExists) return made;
  return open_directory_at_no_follow(parent, name);
}

// Narrows an existing directory to 0700 and checks the result.
std::expected<void, IoError> force_private(const Handle& handle) {
  auto dup = handle.try_clone();
  if (!dup) return std::unexpected(dup.error());
  if (auto r = detail::set_mode(dup->get(), 0700); !r) return r;
  auto st = stat_of(dup->get());
  if (!st) return std::unexpected(st.error());
  if (!S_ISDIR(st->st_mode) || !detail::is_private_mode(*st))
    return refuse("private recovery directory is not mode 0700");
  return {};
}

// Re-opens both names after an exchange: live must now hold the old slot and the slot
// the old live directory. Returns the re-opened (live, slot) handles when they crossed.
std::optional<std::pair<Handle, Handle>> crossed(const BoundRecoveryDirectory& live_parent, std::string_view live_name,
                                                 const BoundRecoveryDirectory& slot_parent, std::string_view slot_name,
                                                 const Handle& old_live, const Handle& old_slot) {
  auto live = open_directory_at_no_follow(live_parent.current(), live_name);
  auto slot = open_directory_at_no_follow(slot_parent.current(), slot_name);
  if (!live || !slot || !open_file_identity_matches(live->get(), old_slot.get()) ||
      !open_file_identity_matches(slot->get(), old_live.get()))
    return std::nullopt;
  return std::pair{std::move(*live), std::move(*slot)};
}

}  // namespace

std::expected<BoundRecoveryDirectory, IoError> BoundRecoveryDirectory::extend(const BoundDirectoryChain& parent,
                                                                              std::string_view name,
                                                                              const Handle& child, bool owner_private) {
  auto chain = parent.with_child(name, child);
  if (!chain) return std::unexpected(chain.error());
  if (auto r = chain->attest(); !r) return std::unexpected(r.error());
  return BoundRecoveryDirectory(std::move(*chain), owner_private);
}

std::expected<BoundRecoveryDirectory, IoError> BoundRecoveryDirectory::prepare_owner_private(const fs::path& path) {
  auto canonical = canonical_recovery_path(path);
  if (!canonical) return std::unexpected(canonical.error());
  if (*canonical == canonical->root_path()) return refuse("private recovery directory has no parent");
  const std::string name = canonical->filename().native();
  if (!validate_entry_name(name)) return refuse("private recovery directory has no name");
  auto parent = BoundDirectoryChain::open_absolute(canonical->parent_path(), true);
  if (!parent) return std::unexpected(parent.error());
  auto handle = bind_or_make_private(parent->current(), name);
  if (!handle) return std::unexpected(handle.error());
  if (auto r = force_private(*handle); !r) return std::unexpected(r.error());
  return extend(*parent, name, *handle, true);
}

std::expected<BoundRecoveryDirectory, IoError> BoundRecoveryDirectory::bind_existing(const fs::path& path) {
  auto chain = BoundDirectoryChain::open_absolute(path, false);
  if (!chain) return std::unexpected(chain.error());
  if (auto r = chain->attest(); !r) return std::unexpected(r.error());
  return BoundRecoveryDirectory(std::move(*chain), false);
}

std::expected<BoundRecoveryDirectory, IoError> BoundRecoveryDirectory::bind_private_child(std::string_view name) const {
  if (auto r = validate_entry_name(name); !r) return std::unexpected(r.error());
  if (!owner_private_) return refuse("private child requires an owner-private parent capability");
  if (auto r = chain_.attest(); !r) return std::unexpected(r.error());
  auto child = create_private_directory_at(current(), name);
  if (!child) return std::unexpected(child.error());
  if (auto r = chain_.attest(); !r) return std::unexpected(r.error());
  return extend(chain_, name, *child, true);
}

std::expected<BoundRecoveryDirectory, IoError> BoundRecoveryDirectory::bind_existing_private_child(
    std::string_view name) const {
  if (auto r = validate_entry_name(name); !r) return std::unexpected(r.error());
  if (!owner_private_) return refuse("private child requires an owner-private parent capability");
  if (auto r = chain_.attest(); !r) return std::unexpected(r.error());
  auto child = open_directory_at_no_follow(current(), name);
  if (!child) return std::unexpected(child.error());
  if (auto r = chain_.attest(); !r) return std::unexpected(r.error());
  return extend(chain_, name, *child, true);
}

std::expected<BoundRecoveryDirectory, IoError> BoundRecoveryDirectory::try_clone() const {
  auto chain = chain_.try_clone();
  if (!chain) return std::unexpected(chain.error());
  return BoundRecoveryDirectory(std::move(*chain), owner_private_);
}

std::expected<BoundRecoveryFile, IoError> BoundRecoveryDirectory::bind_exact_file(std::string_view name) const {
  if (auto r = validate_entry_name(name); !r) return std::unexpected(r.error());
  if (auto r = chain_.attest(); !r) return std::unexpected(r.error());
  auto handle = open_regular_file_at(current(), name);
  if (!handle) return std::unexpected(handle.error());
  auto chain = chain_.try_clone();
  if (!chain) return std::unexpected(chain.error());
  BoundRecoveryFile file(std::move(*chain), std::string(name), std::move(*handle));
  if (auto r = file.attest_visible_identity(); !r) return std::unexpected(r.error());
  return file;
}

std::expected<BoundRecoveryFile, IoError> BoundRecoveryDirectory::bind_private_control_file(
    std::string_view name) const {
  if (!owner_private_) return refuse("private control file requires an owner-private namespace");
  return bind_exact_file(name);
}

std::expected<Handle, IoError> BoundRecoveryDirectory::create_new_exact_file(std::string_view name) const {
  if (auto r = validate_entry_name(name); !r) return std::unexpected(r.error());
  if (auto r = chain_.attest(); !r) return std::unexpected(r.error());
  auto handle = detail::open_at(current(), name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!handle) return handle;
  if (!opened_regular_file_is_safe(handle->get()))
    return refuse("new capability-bound file is not a single-link regular file");
  if (auto r = chain_.attest(); !r) return std::unexpected(r.error());
  auto rebound = open_regular_file_at(current(), name);
  if (!rebound) return std::unexpected(rebound.error());
  if (!open_file_identity_matches(handle->get(), rebound->get()))
    return refuse("new capability-bound file changed during creation");
  return handle;
}

std::expected<BoundRecoveryFile, IoError> BoundRecoveryDirectory::rename_bound_no_replace(BoundRecoveryFile staged,
                                                                                          std::string_view name) const {
  if (auto r = validate_entry_name(name); !r) return std::unexpected(r.error());
  if (auto r = chain_.attest(); !r) return std::unexpected(r.error());
  if (!staged.path().has_parent_path() || !base::util::same_path(staged.path().parent_path(), path()))
    return refuse("recovery staging member is outside its destination capability");
  if (auto r = staged.attest_visible_identity(); !r) return std::unexpected(r.error());
  if (auto r = rename_at_no_replace(current(), staged.name(), current(), name); !r) return std::unexpected(r.error());
  // From here the rename has happened: failures are still reported.
  auto rebound = open_regular_file_at(current(), name);
  if (!rebound) return std::unexpected(rebound.error());
  if (!open_file_identity_matches(staged.handle().get(), rebound->get()))
    return refuse("recovery staging identity changed during final publication");
  if (auto r = sync(); !r) return std::unexpected(r.error());
  auto chain = chain_.try_clone();
  if (!chain) return std::unexpected(chain.error());
  BoundRecoveryFile published(std::move(*chain), std::string(name), std::move(staged.handle_));
  published.expected_ = staged.expected_;
  return published;
}

std::expected<bool, IoError> BoundRecoveryDirectory::entry_exists(std::string_view name) const {
  if (auto r = validate_entry_name(name); !r) return std::unexpected(r.error());
  auto st = stat_at(current(), name);
  if (st) return true;
  if (st.error().kind() == IoErrorKind::NotFound) return false;
  return std::unexpected(st.error());
}

std::expected<RecoveryDirectoryProof, IoError> BoundRecoveryDirectory::recovery_directory_proof() const {
  if (auto r = chain_.attest(); !r) return std::unexpected(r.error());
  auto st = stat_of(current());
  if (!st) return std::unexpected(st.error());
  return RecoveryDirectoryProof{static_cast<std::uint64_t>(st->st_dev), static_cast<std::uint64_t>(st->st_ino)};
}

std::expected<void, IoError> verify_reopened_private_directory(const RecoveryDirectoryProof& proof, int handle) {
  auto st = stat_of(handle);
  if (!st || static_cast<std::uint64_t>(st->st_dev) != proof.device ||
      static_cast<std::uint64_t>(st->st_ino) != proof.inode)
    return refuse("reopened private directory does not match its allocation proof");
  auto again = stat_of(handle);
  if (!again || !S_ISDIR(again->st_mode)) return refuse("reopened private directory is not a safe directory");
  if (!detail::is_private_mode(*again)) return refuse("reopened private directory is not mode 0700");
  return {};
}

std::expected<std::pair<BoundRecoveryDirectory, BoundRecoveryDirectory>, IoError>
BoundRecoveryDirectory::exchange_generation(const BoundRecoveryDirectory& live_parent, std::string_view live_name,
                                            const BoundRecoveryDirectory& slot_parent, std::string_view slot_name) {
  if (auto r = validate_entry_name(live_name); !r) return std::unexpected(r.error());
  if (auto r = validate_entry_name(slot_name); !r) return std::unexpected(r.error());
  if (!slot_parent.owner_private_)
    return refuse("directory-generation exchange requires an owner-private generation-slot parent");
  auto attest_both = [&]() -> std::expected<void, IoError> {
    if (auto r = live_parent.chain_.attest(); !r) return r;
    return slot_parent.chain_.attest();
  };
  if (auto r = attest_both(); !r) return std::unexpected(r.error());
  auto live = open_directory_at_no_follow(live_parent.current(), live_name);
  if (!live) return std::unexpected(live.error());
  auto slot = open_directory_at_no_follow(slot_parent.current(), slot_name);
  if (!slot) return std::unexpected(slot.error());

  if (auto r = attest_both(); !r) return std::unexpected(r.error());
  auto live_again = open_directory_at_no_follow(live_parent.current(), live_name);
  if (!live_again) return std::unexpected(live_again.error());
  auto slot_again = open_directory_at_no_follow(slot_parent.current(), slot_name);
  if (!slot_again) return std::unexpected(slot_again.error());
  if (!open_file_identity_matches(live->get(), live_again->get()) ||
      !open_file_identity_matches(slot->get(), slot_again->get()))
    return refuse("directory-generation name changed before atomic exchange");

  if (auto r = exchange_entries_at(live_parent.current(), live_name, slot_parent.current(), slot_name); !r)
    return std::unexpected(r.error());
  seam::reach("exchange.after_swap");
  auto now = crossed(live_parent, live_name, slot_parent, slot_name, *live, *slot);
  if (!now)
    return refuse("directory-generation exchange selected a different identity; every observed directory was preserved",
                  IoErrorKind::StorageFull);
  if (auto r = live_parent.sync(); !r) return std::unexpected(r.error());
  if (auto r = slot_parent.sync(); !r) return std::unexpected(r.error());

  auto live_side = extend(live_parent.chain_, live_name, now->first, live_parent.owner_private_);
  if (!live_side) return std::unexpected(live_side.error());
  auto slot_side = extend(slot_parent.chain_, slot_name, now->second, true);
  if (!slot_side) return std::unexpected(slot_side.error());
  return std::pair{std::move(*live_side), std::move(*slot_side)};
}

std::expected<void, IoError> BoundRecoveryDirectory::sync() const {
  if (auto r = chain_.attest(); !r) return r;
  return detail::full_sync(current());
}

}  // namespace orvane::storage::policy_fs
