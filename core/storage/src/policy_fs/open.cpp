// The identity-compared opens and the no-replace and exchange renames. Each open
// fixes the name's type and identity with a no-follow status, opens the name more
// than once and compares every handle with the statuses, so a name swapped at any
// moment of the open is caught instead of bound.
#include <fcntl.h>
#include <stdio.h>  // renameat2, RENAME_NOREPLACE, RENAME_EXCHANGE
#include <sys/stat.h>

#include "orvane/storage/policy_fs.hpp"
#include "orvane/storage/policy_fs/seam.hpp"
#include "policy_fs/posix.hpp"

namespace orvane::storage::policy_fs {

namespace fs = std::filesystem;

using detail::open_at;
using detail::refuse;

namespace {

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
// O_NONBLOCK: a FIFO swapped in after the status must not stall the open.
constexpr int file_rw_flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK;
constexpr int file_ro_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK;

std::expected<Handle, IoError> open_path(const fs::path& path) {
  auto name = detail::c_name(path.native());
  if (!name) return std::unexpected(name.error());
  return open_at(AT_FDCWD, *name, directory_flags);
}

std::expected<void, IoError> check_names(std::string_view a, std::string_view b) {
  if (auto r = validate_entry_name(a); !r) return r;
  return validate_entry_name(b);
}

std::expected<void, IoError> rename2(int from_dir, std::string_view from, int to_dir, std::string_view to,
                                     unsigned flags) {
  auto a = detail::c_name(from);
  if (!a) return std::unexpected(a.error());
  auto b = detail::c_name(to);
  if (!b) return std::unexpected(b.error());
  // No fallback to rename(2): where the filesystem refuses the flag, that is the answer.
  seam::reach("before renameat2");
  if (::renameat2(from_dir, a->c_str(), to_dir, b->c_str(), flags) != 0) return detail::os_error();
  seam::reach("after renameat2");
  return {};
}

}  // namespace

std::expected<Handle, IoError> open_policy_directory(const fs::path& path) {
  auto first_status = stat_at(AT_FDCWD, path.native());
  if (!first_status) return std::unexpected(first_status.error());
  if (!S_ISDIR(first_status->st_mode)) return refuse("policy directory is not a safe directory");
  auto first = open_path(path);
  if (!first) return first;
  auto second_status = stat_at(AT_FDCWD, path.native());
  if (!second_status) return std::unexpected(second_status.error());
  auto second = open_path(path);
  if (!second) return second;
  auto opened = stat_of(first->get());
  auto opened_again = stat_of(first->get());
  const bool stable = S_ISDIR(second_status->st_mode) && opened && S_ISDIR(opened->st_mode) &&
                      same_identity(*opened, *first_status) && opened_again && S_ISDIR(opened_again->st_mode) &&
                      same_identity(*opened_again, *second_status) &&
                      same_open_directory(first->get(), second->get());
  if (!stable) return refuse("policy directory changed while it was opened");
  return first;
}

std::expected<Handle, IoError> open_directory_at_no_follow(int parent, std::string_view name) {
  if (auto r = validate_entry_name(name); !r) return std::unexpected(r.error());
  auto first_status = stat_at(parent, name);
  if (!first_status) return std::unexpected(first_status.error());
  if (!S_ISDIR(first_status->st_mode)) return refuse("policy directory is not a safe directory");
  seam::reach("open_directory.after_first_status");
  auto a = open_at(parent, name, directory_flags);
  if (!a) return a;
  auto b = open_at(parent, name, directory_flags);
  if (!b) return b;
  if (auto same = same_open_directory(a->get(), b->get()); !same) return std::unexpected(same.error());
  if (!directory_identity_matches(*first_status, a->get()))
    return refuse("policy directory changed while its lexical identity was bound");
  auto c = open_at(parent, name, directory_flags);
  if (!c) return c;
  auto second_status = stat_at(parent, name);
  if (!second_status) return std::unexpected(second_status.error());
  auto d = open_at(parent, name, directory_flags);
  if (!d) return d;
  if (!directory_identity_matches(*second_status, c->get()))
    return refuse("policy directory changed while it was opened");
  if (auto same = same_open_directory(c->get(), d->get()); !same) return std::unexpected(same.error());
  if (!open_file_identity_matches(a->get(), c->get()))
    return refuse("policy directory changed after its lexical identity was bound");
  return c;
}

std::expected<Handle, IoError> open_regular_file_at(int dir, std::string_view name) {
  if (auto r = validate_entry_name(name); !r) return std::unexpected(r.error());
  auto first_status = stat_at(dir, name);
  if (!first_status) return std::unexpected(first_status.error());
  if (!S_ISREG(first_status->st_mode)) return refuse("recovery source is not a no-follow regular file");
  seam::reach("open_file.after_first_status");
  auto a = open_at(dir, name, file_rw_flags, 0600);
  if (!a) return a;
  auto b = open_at(dir, name, file_rw_flags, 0600);
  if (!b) return b;
  auto second_status = stat_at(dir, name);
  if (!second_status) return std::unexpected(second_status.error());
  const bool bound = S_ISREG(second_status->st_mode) && metadata_matches_open_file(*first_status, a->get()) &&
                     metadata_matches_open_file(*second_status, a->get()) && opened_regular_file_is_safe(a->get()) &&
                     opened_regular_file_is_safe(b->get()) && open_file_identity_matches(a->get(), b->get());
  if (!bound) return refuse("recovery source changed or has multiple links");
  return a;
}

std::expected<Handle, IoError> open_capability_file_at(int dir, std::string_view name) {
  if (auto r = validate_entry_name(name); !r) return std::unexpected(r.error());
  auto first_status = stat_at(dir, name);
  if (!first_status) return std::unexpected(first_status.error());
  if (!S_ISREG(first_status->st_mode)) return refuse("capability-bound file is not a no-follow regular file");
  auto a = open_at(dir, name, file_ro_flags);
  if (!a) return a;
  auto b = open_at(dir, name, file_ro_flags);
  if (!b) return b;
  auto second_status = stat_at(dir, name);
  if (!second_status) return std::unexpected(second_status.error());
  auto sa = stat_of(a->get());
  auto sb = stat_of(b->get());
  const bool bound = S_ISREG(second_status->st_mode) && sa && S_ISREG(sa->st_mode) && sb && S_ISREG(sb->st_mode) &&
                     same_identity(*sa, *sb);
  if (!bound) return refuse("capability-bound file changed while it was opened");
  return a;
}

std::expected<Handle, IoError> create_private_directory_at(int parent, std::string_view name) {
  if (auto r = validate_entry_name(name); !r) return std::unexpected(r.error());
  auto c = detail::c_name(name);
  if (!c) return std::unexpected(c.error());
  if (::mkdirat(parent, c->c_str(), 0700) != 0) return detail::os_error();
  auto handle = open_directory_at_no_follow(parent, name);
  if (!handle) return handle;
  // The umask may have narrowed 0700 already; forcing it covers a wider one too.
  auto dup = handle->try_clone();
  if (!dup) return dup;
  if (auto r = detail::set_mode(dup->get(), 0700); !r) return std::unexpected(r.error());
  auto st = stat_of(dup->get());
  if (!st) return std::unexpected(st.error());
  if (!S_ISDIR(st->st_mode) || !detail::is_private_mode(*st)) return refuse("recovery directory is not owner-private");
  return handle;
}

std::expected<void, IoError> rename_at_no_replace(int from_dir, std::string_view from_name, int to_dir,
                                                  std::string_view to_name) {
  if (auto r = check_names(from_name, to_name); !r) return r;
  return rename2(from_dir, from_name, to_dir, to_name, RENAME_NOREPLACE);
}

std::expected<void, IoError> exchange_entries_at(int dir_a, std::string_view name_a, int dir_b,
                                                 std::string_view name_b) {
  if (auto r = check_names(name_a, name_b); !r) return r;
  return rename2(dir_a, name_a, dir_b, name_b, RENAME_EXCHANGE);
}

std::expected<void, IoError> move_entry_no_replace(const fs::path& from, const fs::path& to) {
  return rename2(AT_FDCWD, from.native(), AT_FDCWD, to.native(), RENAME_NOREPLACE);
}

}  // namespace orvane::storage::policy_fs
