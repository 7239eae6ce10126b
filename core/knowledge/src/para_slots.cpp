#include "orvane/knowledge/para_slots.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <set>
#include <string>

#include <fmt/format.h>

#include "orvane/base/text/utf8.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "para_digest.hpp"
#include "para_journal.hpp"

namespace orvane::knowledge {
namespace {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

// Always in this order.
constexpr std::array<std::string_view, 2> members = {"items.json", "summary.md"};
const std::set<std::string> member_set = {"items.json", "summary.md"};

// The path without trailing separators, so "people/ana/" names "ana".
fs::path without_trailing_separators(fs::path path) {
  while (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
  return path;
}

bool plain_name(const fs::path& name) {
  const std::string& text = name.native();
  return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos &&
         text.find('\0') == std::string::npos;
}

// A listing of at most two entries; a third is the listing's own refusal.
std::expected<std::set<std::string>, IoError> list_two(int directory) {
  return scan_directory_bounded_at(directory, members.size());
}

std::expected<void, KnowledgeError> create_empty_member(const pfs::BoundRecoveryDirectory& slot,
                                                        std::string_view name) {
  pfs::seam::reach("before creating open");
  auto file = slot.create_new_exact_file(name);
  if (!file) return knowledge_error(file.error());
  // The umask may have narrowed the creation mode; the handle sets it exactly.
  if (::fchmod(file->get(), 0600) != 0) return knowledge_error(IoError::last_os_error());
  if (auto synced = full_sync_fd(file->get()); !synced) return knowledge_error(synced.error());
  return {};
}

// A new slot directory: 0700 through its handle, then it and its parent made durable.
std::expected<void, KnowledgeError> settle_new_slot(const pfs::BoundRecoveryDirectory& parent, std::string_view name) {
  auto created = pfs::open_directory_at_no_follow(parent.current(), name);
  if (!created) return knowledge_error(created.error());
  if (::fchmod(created->get(), 0700) != 0) return knowledge_error(IoError::last_os_error());
  if (auto attested = parent.chain().attest(); !attested) return knowledge_error(attested.error());
  if (auto synced = full_sync_fd(created->get()); !synced) return knowledge_error(synced.error());
  if (auto synced = full_sync_path(parent.path()); !synced) return knowledge_error(synced.error());
  return {};
}

// The path names a directory (not followed) with the handle's device and inode; a
// status that cannot be read counts as another directory.
bool names_directory_of(int parent, std::string_view name, int expected) {
  auto status = pfs::stat_at(parent, name);
  auto held = pfs::stat_of(expected);
  return status && held && S_ISDIR(status->st_mode) && pfs::same_identity(*status, *held);
}

std::unexpected<IoError> refused(std::string message) {
  return std::unexpected(IoError(IoErrorKind::PermissionDenied, std::move(message)));
}

// The names of the members a tombstone at `directory`, whole or left partial, still holds,
// each bound by exact name and proven empty; nothing when the path is absent.
std::expected<std::optional<std::set<std::string>>, KnowledgeError> empty_members_of(const fs::path& directory) {
  auto status = pfs::stat_at(AT_FDCWD, directory.native());
  if (!status) {
    if (status.error().kind() == IoErrorKind::NotFound) return std::nullopt;
    return knowledge_error(status.error());
  }
  if (!S_ISDIR(status->st_mode)) return knowledge_error("partial PARA tombstone path is not a real directory");
  auto opened = open_directory(directory);
  if (!opened) return knowledge_error(opened.error());
  auto names = list_two(opened->get());
  bool expected_names = names.has_value();
  for (const auto& name : names ? *names : std::set<std::string>{})
    expected_names = expected_names && member_set.contains(name);
  if (!expected_names) return knowledge_error("partial PARA tombstone contains an unexpected entry");
  auto bound = pfs::BoundRecoveryDirectory::prepare_owner_private(directory);
  if (!bound) return knowledge_error(bound.error());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (const auto& name : *names) {
    auto file = bound->bind_exact_file(name);
    if (!file) return knowledge_error(file.error());
    if (auto proof = file->recovery_proof_for_exact_bytes_bounded("", para_tombstone_proof_bound, deadline); !proof)
      return knowledge_error(proof.error());
  }
  return std::move(*names);
}

}  // namespace

std::expected<RecyclableSlotPaths, KnowledgeError> recyclable_slot_paths(const fs::path& private_namespace,
                                                                         const fs::path& target) {
  const fs::path name = without_trailing_separators(target).filename();
  if (!plain_name(name) || !base::text::valid_utf8(name.native()))
    return knowledge_error("PARA recyclable target name is invalid");
  auto names = recyclable_names(private_namespace, name.native());
  if (!names) return std::unexpected(names.error());
  return RecyclableSlotPaths{std::move(names->slot), std::move(names->parked)};
}

std::expected<void, KnowledgeError> validate_recyclable_slot(const fs::path& slot) {
  const fs::path path = without_trailing_separators(slot);
  if (!path.has_relative_path() || !path.has_parent_path()) return knowledge_error("PARA slot has no parent");
  const fs::path name = path.filename();
  if (!plain_name(name)) return knowledge_error("PARA slot has no name");

  auto parent = pfs::BoundRecoveryDirectory::prepare_owner_private(path.parent_path());
  if (!parent) return knowledge_error(parent.error());
  pfs::seam::reach("before mkdirat");
  if (::mkdirat(parent->current(), name.c_str(), 0777) == 0) {
    if (auto settled = settle_new_slot(*parent, name.native()); !settled) return settled;
  } else if (errno != EEXIST) {
    return knowledge_error(IoError::last_os_error());
  }

  auto bound = pfs::BoundRecoveryDirectory::prepare_owner_private(path);
  if (!bound) return knowledge_error(bound.error());
  auto held = bound->try_clone();
  if (!held) return knowledge_error(held.error());
  for (std::string_view member : members) {
    auto status = pfs::stat_at(held->current(), member);
    if (!status) {
      if (status.error().kind() != IoErrorKind::NotFound) return knowledge_error(status.error());
      if (auto created = create_empty_member(*held, member); !created) return created;
      continue;
    }
    auto file = held->bind_exact_file(member);
    if (!file) return knowledge_error(file.error());
    auto length = file->len();
    if (!length) return knowledge_error(length.error());
    if (*length != 0) return knowledge_error("PARA recyclable slot was not an authenticated zero tombstone");
  }
  auto names = list_two(held->current());
  if (!names) return knowledge_error(names.error());
  if (*names != member_set) return knowledge_error("PARA recyclable slot contains unrecognized retained entries");
  if (auto synced = full_sync_fd(held->current()); !synced) return knowledge_error(synced.error());
  return {};
}

std::expected<Handle, KnowledgeError> verify_zero_tombstone(const fs::path& directory) {
  auto opened = open_directory(directory);
  if (!opened) return knowledge_error(opened.error());
  auto names = list_two(opened->get());
  if (!names || *names != member_set) return knowledge_error("PARA recyclable tombstone has an unexpected shape");
  auto bound = pfs::BoundRecoveryDirectory::prepare_owner_private(directory);
  if (!bound) return knowledge_error(bound.error());
  for (std::string_view member : members) {
    auto file = bound->bind_exact_file(member);
    if (!file) return knowledge_error(file.error());
    auto length = file->len();
    if (!length) return knowledge_error(length.error());
    if (*length != 0) return knowledge_error("PARA recyclable tombstone retained plaintext");
  }
  if (!path_matches_fd(opened->get(), directory)) return knowledge_error("PARA recyclable tombstone directory changed");
  return std::move(*opened);
}

std::expected<void, KnowledgeError> validate_zero_tombstone(const fs::path& directory) {
  auto verified = verify_zero_tombstone(directory);
  if (!verified) return std::unexpected(verified.error());
  return {};
}

bool is_zero_tombstone(const fs::path& directory) { return verify_zero_tombstone(directory).has_value(); }

std::expected<void, KnowledgeError> complete_partial_tombstone(const fs::path& directory) {
  if (auto present = empty_members_of(directory); !present) return std::unexpected(present.error());
  if (auto slot = validate_recyclable_slot(directory); !slot) return slot;
  return validate_zero_tombstone(directory);
}

std::expected<void, KnowledgeError> discard_zero_tombstone(const fs::path& directory) {
  auto present = empty_members_of(directory);
  if (!present) return std::unexpected(present.error());
  if (!*present) return {};
  const fs::path path = without_trailing_separators(directory);
  if (!plain_name(path.filename()) || !path.has_parent_path() || path.parent_path() == path)
    return knowledge_error("partial PARA tombstone path is not a real directory");
  auto parent = pfs::BoundRecoveryDirectory::prepare_owner_private(path.parent_path());
  if (!parent) return knowledge_error(parent.error());
  auto tombstone = parent->bind_existing_private_child(path.filename().native());
  if (!tombstone) return knowledge_error(tombstone.error());
  // Each member is proven empty again through the handle that is then unlinked.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (const auto& name : **present) {
    auto file = tombstone->bind_exact_file(name);
    if (!file) return knowledge_error(file.error());
    if (auto proof = file->recovery_proof_for_exact_bytes_bounded("", para_tombstone_proof_bound, deadline); !proof)
      return knowledge_error(proof.error());
    if (auto removed = tombstone->remove_owned_private_file(std::move(*file)); !removed)
      return knowledge_error(removed.error());
  }
  if (auto removed = parent->remove_owned_private_empty_child(std::move(*tombstone)); !removed)
    return knowledge_error(removed.error());
  return {};
}

std::expected<bool, IoError> claim_exact_generation(const fs::path& source, const fs::path& claim, int expected) {
  const fs::path from = without_trailing_separators(source);
  const fs::path to = without_trailing_separators(claim);
  if (!plain_name(from.filename())) return refused("PARA source has no name");
  if (!plain_name(to.filename())) return refused("PARA claim has no name");
  if (!from.has_parent_path() || from.parent_path() == from) return refused("PARA source has no parent");
  if (!to.has_parent_path() || to.parent_path() == to) return refused("PARA claim has no parent");
  if (!names_directory_of(AT_FDCWD, from.native(), expected)) return false;
  {
    auto opened = pfs::open_no_follow_at(AT_FDCWD, from.native(), O_RDONLY | O_DIRECTORY);
    if (!opened || !pfs::open_file_identity_matches(opened->get(), expected)) return false;
  }
  auto from_parent = pfs::BoundDirectoryChain::open_absolute(from.parent_path(), false);
  if (!from_parent) return std::unexpected(from_parent.error());
  auto to_parent = pfs::BoundDirectoryChain::open_absolute(to.parent_path(), false);
  if (!to_parent) return std::unexpected(to_parent.error());
  if (auto r = from_parent->attest(); !r) return std::unexpected(r.error());
  if (auto r = to_parent->attest(); !r) return std::unexpected(r.error());
  // The chains are held now: the name is checked once more where the rename will act.
  if (!names_directory_of(from_parent->current(), from.filename().native(), expected)) return false;
  if (auto moved = pfs::rename_at_no_replace(from_parent->current(), from.filename().native(), to_parent->current(),
                                             to.filename().native());
      !moved) {
    if (moved.error().kind() == IoErrorKind::NotFound) return false;
    return std::unexpected(moved.error());
  }
  if (!names_directory_of(to_parent->current(), to.filename().native(), expected))
    return refused(
        "PARA directory changed during exact generation claim; the mismatched private claim was preserved and "
        "public rollback was refused");
  if (auto r = full_sync_fd(from_parent->current()); !r) return std::unexpected(r.error());
  if (auto r = full_sync_fd(to_parent->current()); !r) return std::unexpected(r.error());
  return true;
}

std::expected<std::optional<fs::path>, KnowledgeError> claim_failed_generation(const fs::path& source,
                                                                               const fs::path& private_namespace,
                                                                               int expected) {
  if (!names_directory_of(AT_FDCWD, without_trailing_separators(source).native(), expected)) return std::nullopt;
  for (int attempt = 0; attempt < para_failed_claim_attempts; ++attempt) {
    const fs::path claim = unique_private_name(private_namespace, para_failed_claim_prefix, source.native(),
                                               static_cast<std::uint64_t>(attempt));
    auto claimed = claim_exact_generation(source, claim, expected);
    if (!claimed) {
      if (claimed.error().kind() == IoErrorKind::AlreadyExists) continue;
      return knowledge_error(claimed.error());
    }
    if (!*claimed) return std::nullopt;
    return claim;
  }
  return knowledge_error("could not allocate a private PARA generation claim");
}

}  // namespace orvane::knowledge
