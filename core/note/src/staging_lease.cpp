// The staging lease and the sweep of leftover staging files.
#include "staging_lease.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <string>

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/util/file_lock.hpp"
#include "orvane/note/meeting_mutation.hpp"
#include "dir_stream.hpp"

namespace orvane::note::markdown::detail {

namespace {

constexpr std::string_view staging_prefix = ".orvane-artifact-";
constexpr std::string_view staging_suffix = ".tmp";
constexpr std::size_t nonce_digits = 32;
constexpr std::string_view lease_name = "staging.lock";

// A folder of 50,000 notes is listed well within both; a sweep cut short says so,
// and the next process sweeps again.
constexpr std::size_t sweep_entry_budget = 200'000;
constexpr std::chrono::seconds sweep_time_budget{2};
// A writer waits this long for a sweep in progress, which never waits itself and
// stops at its time budget well before.
constexpr std::chrono::milliseconds sweep_wait{5000};

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Folders this process has swept, by their canonical path.
class Swept {
 public:
  bool contains(const std::string& folder) {
    std::lock_guard lock(mutex_);
    return folders_.contains(folder);
  }
  void add(std::string folder) {
    std::lock_guard lock(mutex_);
    folders_.insert(std::move(folder));
  }

 private:
  std::mutex mutex_;
  std::set<std::string> folders_;
};

Swept& swept() {
  static Swept folders;
  return folders;
}

// Only a leftover of our own: a plain file of this user with one link, never what a
// link points to. The entry is judged as it is now, not as the listing saw it.
bool removable(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_uid == ::getuid() && st.st_nlink == 1;
}

void sweep(const storage::policy_fs::BoundRecoveryDirectory& folder) {
  auto listing = DirStream::open(folder.current());
  if (!listing) {
    spdlog::warn("could not list {} for leftover staging files: {}", folder.path().string(), listing.error().text());
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + sweep_time_budget;
  std::size_t seen = 0;
  std::size_t removed = 0;
  for (;;) {
    auto name = listing->next();
    if (!name) {
      spdlog::warn("listing {} for leftover staging files failed: {}", folder.path().string(), name.error().text());
      break;
    }
    if (!*name) break;
    if (++seen > sweep_entry_budget || std::chrono::steady_clock::now() > deadline) {
      spdlog::warn("sweep of leftover staging files in {} stopped after {} entries", folder.path().string(), seen - 1);
      break;
    }
    if (!is_staging_name(**name) || !removable(folder.current(), **name)) continue;
    if (::unlinkat(folder.current(), (*name)->c_str(), 0) == 0) {
      ++removed;
    } else if (errno != ENOENT) {
      spdlog::warn("could not remove the leftover staging file {}: {}", (folder.path() / **name).string(),
                   IoError::last_os_error().text());
    }
  }
  if (removed > 0)
    spdlog::info("removed leftover staging files folder={} count={}", folder.path().string(), removed);
}

// Sweeps unless a writer is alive in the folder; a folder found busy is tried again
// at this process's next write there.
std::expected<void, IoError> sweep_once(const storage::policy_fs::BoundRecoveryDirectory& folder,
                                        const storage::policy_fs::BoundRecoveryLeaseFile& lease) {
  const std::string key = folder.path().string();
  if (swept().contains(key)) return {};
  auto alone = lease.try_lock_exclusive();
  if (!alone) return std::unexpected(alone.error());
  if (!*alone) return {};
  sweep(folder);
  swept().add(key);
  return {};
}

}  // namespace

bool is_staging_name(std::string_view name) {
  if (name.size() != staging_prefix.size() + nonce_digits + staging_suffix.size()) return false;
  if (!name.starts_with(staging_prefix) || !name.ends_with(staging_suffix)) return false;
  const std::string_view nonce = name.substr(staging_prefix.size(), nonce_digits);
  return std::all_of(nonce.begin(), nonce.end(), lower_hex);
}

void sweep_leftover_staging(const storage::policy_fs::BoundRecoveryDirectory& folder,
                            const storage::policy_fs::BoundRecoveryDirectory& mutations) {
  if (swept().contains(folder.path().string())) return;
  // Every staged writer makes the lease before its staging file: without one there is
  // nothing to sweep, and none is made.
  auto present = mutations.entry_exists(lease_name);
  if (present && !*present) return;
  auto lease = present ? mutations.bind_or_create_private_lease_file(lease_name)
                       : std::unexpected(present.error());
  std::expected<void, IoError> done = lease ? sweep_once(folder, *lease) : std::unexpected(lease.error());
  if (!done)
    spdlog::warn("could not look for leftover staging files in {}: {}", folder.path().string(), done.error().text());
}

std::expected<storage::policy_fs::BoundRecoveryLeaseFile, IoError> enter_staging(const storage::policy_fs::BoundRecoveryDirectory& folder) {
  auto mutations = storage::policy_fs::BoundRecoveryDirectory::prepare_owner_private(folder.path() /
                                                                           meeting_mutation::mutation_dir_name);
  if (!mutations) return std::unexpected(mutations.error());
  auto lease = mutations->bind_or_create_private_lease_file(lease_name);
  if (!lease) return std::unexpected(lease.error());
  if (auto swept_folder = sweep_once(folder, *lease); !swept_folder) return std::unexpected(swept_folder.error());
  // From an exclusive lock this is a conversion; a sweep of another process may slip
  // in between, and finds no staging file of ours yet.
  if (auto held = base::util::lock_within(lease->handle().get(), base::util::LockKind::shared, sweep_wait, lease->path().string());
      !held)
    return std::unexpected(held.error());
  return std::move(*lease);
}

}  // namespace orvane::note::markdown::detail
