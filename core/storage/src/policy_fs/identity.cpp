// Identity predicates: device and inode decide sameness; some checks add the type
// class, the size and the modification time. A failing status call is no match.
#include "orvane/storage/policy_fs.hpp"
#include "policy_fs/posix.hpp"

namespace orvane::storage::policy_fs {


bool open_file_identity_matches(int a, int b) {
  auto sa = stat_of(a);
  auto sb = stat_of(b);
  return sa && sb && same_identity(*sa, *sb);
}

bool directory_identity_matches(const struct stat& status, int handle) {
  auto st = stat_of(handle);
  return S_ISDIR(status.st_mode) && st && S_ISDIR(st->st_mode) && same_identity(status, *st);
}

bool metadata_matches_open_file(const struct stat& status, int handle) {
  auto st = stat_of(handle);
  if (!st) return false;
  const bool type_agrees = S_ISREG(status.st_mode)
                               ? S_ISREG(st->st_mode)
                               : !S_ISREG(st->st_mode) && S_ISDIR(st->st_mode) == S_ISDIR(status.st_mode);
  return type_agrees && status.st_size == st->st_size && same_identity(status, *st);
}

bool metadata_identity_matches(const struct stat& a, const struct stat& b) {
  return S_ISREG(a.st_mode) == S_ISREG(b.st_mode) && S_ISDIR(a.st_mode) == S_ISDIR(b.st_mode) &&
         a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         same_identity(a, b);
}

bool opened_regular_file_is_safe(int handle) {
  auto st = stat_of(handle);
  return st && S_ISREG(st->st_mode) && st->st_nlink == 1;
}

std::expected<void, IoError> same_open_directory(int a, int b) {
  auto first = stat_of(a);
  if (!first) return std::unexpected(first.error());
  auto second = stat_of(b);
  if (!second) return std::unexpected(second.error());
  auto third = stat_of(a);
  auto fourth = stat_of(b);
  const bool all_directories = S_ISDIR(first->st_mode) && S_ISDIR(second->st_mode) && third &&
                               S_ISDIR(third->st_mode) && fourth && S_ISDIR(fourth->st_mode);
  if (!all_directories || !same_identity(*first, *second) || !open_file_identity_matches(a, b))
    return detail::refuse("policy directory changed while it was opened");
  return {};
}

}  // namespace orvane::storage::policy_fs
