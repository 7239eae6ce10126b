// Removing bound files, and empty child directories from owner-private directories.
// Identity is checked repeatedly up to the unlink or rmdir itself; nothing narrower
// than that last gap exists in POSIX, so the checks sit directly before the call.
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "orvane/base/util/files.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "policy_fs/posix.hpp"

namespace orvane::storage::policy_fs {

using detail::refuse;

namespace {

// The child's name re-opened beneath the parent must be the bound child, still empty.
std::expected<void, IoError> child_still_bound(const BoundRecoveryDirectory& parent, const std::string& name,
                                               const struct stat& recorded, int child, std::string_view changed) {
  auto reopened = open_directory_at_no_follow(parent.current(), name);
  if (!reopened) return std::unexpected(reopened.error());
  auto st = stat_of(reopened->get());
  if (!st || !same_identity(*st, recorded) || !open_file_identity_matches(reopened->get(), child))
    return refuse(std::string(changed));
  auto empty = detail::directory_is_empty(reopened->get());
  if (!empty) return std::unexpected(empty.error());
  if (!*empty) return refuse("private directory retirement child became non-empty", IoErrorKind::DirectoryNotEmpty);
  return {};
}

// Removes `file` from `dir` once its name has been shown twice, the second time right
// before the unlink, to still name it. `what` begins each refusal.
std::expected<void, IoError> unlink_bound(const BoundRecoveryDirectory& dir, const BoundRecoveryFile& file,
                                          std::string_view what) {
  if (auto r = dir.chain().attest(); !r) return r;
  if (auto r = file.chain().attest(); !r) return r;
  if (!open_file_identity_matches(dir.current(), file.chain().current()))
    return refuse(fmt::format("{} file belongs to a different directory capability", what));
  const auto name_still_bound = [&](std::string_view changed) -> std::expected<void, IoError> {
    if (auto r = file.attest_visible_identity_before_mutation(); !r) return r;
    seam::reach("remove_file.before_reopen");
    auto reopened = open_capability_file_at(dir.current(), file.name());
    if (!reopened) return std::unexpected(reopened.error());
    if (!open_file_identity_matches(reopened->get(), file.handle().get()))
      return refuse(fmt::format("{} name changed {}", what, changed));
    return {};
  };
  if (auto r = name_still_bound("before removal"); !r) return r;
  if (auto r = name_still_bound("at the POSIX unlink boundary"); !r) return r;
  auto name = detail::c_name(file.name());
  if (!name) return std::unexpected(name.error());
  if (::unlinkat(dir.current(), name->c_str(), 0) != 0) return detail::os_error();
  return dir.sync();
}

}  // namespace

std::expected<void, IoError> BoundRecoveryDirectory::remove_owned_private_file(BoundRecoveryFile file) const {
  if (!owner_private_) return refuse("exact retirement requires an owner-private namespace");
  return unlink_bound(*this, file, "private retirement");
}

std::expected<void, IoError> BoundRecoveryDirectory::remove_exact_file(BoundRecoveryFile file) const {
  return unlink_bound(*this, file, "exact removal");
}

std::expected<void, IoError> BoundRecoveryDirectory::remove_owned_private_empty_child(
    BoundRecoveryDirectory child) const {
  if (!owner_private_ || !child.owner_private_)
    return refuse("exact directory retirement requires owner-private capabilities");
  if (auto r = chain_.attest(); !r) return r;
  if (auto r = child.chain_.attest(); !r) return r;
  if (!base::util::same_path(child.path().parent_path(), path()))
    return refuse("private directory retirement requires an immediate child");
  const auto& entries = child.chain_.directories();
  if (entries.empty()) return refuse("private directory retirement child has no retained name");
  const int above = entries.size() == 1 ? child.chain_.anchor_handle().get() : entries[entries.size() - 2].handle.get();
  if (!open_file_identity_matches(above, current()))
    return refuse("private directory retirement child belongs to a different parent capability");

  auto empty = detail::directory_is_empty(child.current());
  if (!empty) return std::unexpected(empty.error());
  if (!*empty)
    return refuse("private directory retirement requires an empty exact child", IoErrorKind::DirectoryNotEmpty);
  auto recorded = stat_of(child.current());
  if (!recorded) return std::unexpected(recorded.error());
  const std::string& name = entries.back().name;
  seam::reach("remove_child.after_first_listing");
  if (auto r = child_still_bound(*this, name, *recorded, child.current(),
                                 "private directory retirement name selected a different identity");
      !r)
    return r;
  if (auto r = child_still_bound(*this, name, *recorded, child.current(),
                                 "private directory retirement changed at the POSIX rmdir boundary");
      !r)
    return r;
  auto c = detail::c_name(name);
  if (!c) return std::unexpected(c.error());
  if (::unlinkat(current(), c->c_str(), AT_REMOVEDIR) != 0) return detail::os_error();
  return sync();
}

}  // namespace orvane::storage::policy_fs
