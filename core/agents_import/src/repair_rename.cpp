#include "repair_rename.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "orvane/storage/policy_fs.hpp"

namespace orvane::agents_import::repair {

namespace {

std::expected<void, IoError> system_link(int dir, std::string_view from, std::string_view to) {
  if (::linkat(dir, std::string(from).c_str(), dir, std::string(to).c_str(), 0) != 0)
    return std::unexpected(IoError::last_os_error());
  return {};
}

std::expected<void, IoError> system_unlink(int dir, std::string_view name) {
  if (::unlinkat(dir, std::string(name).c_str(), 0) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

RenameCalls system_calls() {
  return {[](int dir, std::string_view from, std::string_view to) {
            return storage::policy_fs::rename_at_no_replace(dir, from, dir, to);
          },
          system_link, system_unlink};
}

}  // namespace

RenameCalls& rename_calls() {
  thread_local RenameCalls calls = system_calls();
  return calls;
}

ScopedCalls::ScopedCalls(RenameCalls calls) : previous_(std::exchange(rename_calls(), std::move(calls))) {}
ScopedCalls::~ScopedCalls() { rename_calls() = std::move(previous_); }

std::expected<Moved, IoError> move_no_replace(int dir, std::string_view from, std::string_view to) {
  const RenameCalls& calls = rename_calls();
  auto renamed = calls.rename_no_replace(dir, from, to);
  if (renamed) return Moved::Done;
  if (renamed.error().kind() == IoErrorKind::AlreadyExists) return Moved::Taken;
  if (renamed.error().os_code() != EINVAL) return std::unexpected(renamed.error());
  // The file system cannot rename without replacing: a link never replaces either.
  auto linked = calls.link(dir, from, to);
  if (!linked) {
    if (linked.error().kind() == IoErrorKind::AlreadyExists) return Moved::Taken;
    return std::unexpected(linked.error());
  }
  auto removed = calls.unlink(dir, from);
  if (removed) return Moved::Done;
  // Two names would make the note unreadable: the new one goes, the old one stays.
  if (auto undone = calls.unlink(dir, to); !undone) return std::unexpected(undone.error());
  return std::unexpected(removed.error());
}

}  // namespace orvane::agents_import::repair
