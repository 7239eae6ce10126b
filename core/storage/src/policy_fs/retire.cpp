// Retirement of the durable search and graph caches that older versions kept in the
// per-user state home; the stores that replaced them live elsewhere. Each cache file
// is emptied and synced before it is unlinked, so no stale database pages survive
// under another name or through a hard link; every step goes through the bound layer.
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "orvane/base/paths.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "policy_fs/posix.hpp"

namespace orvane::storage::policy_fs {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 8> cache_files = {
    "search.db", "search.db-wal", "search.db-shm", "search.db-journal",
    "graph.db",  "graph.db-wal",  "graph.db-shm",  "graph.db-journal",
};
constexpr std::string_view graph_dir = "graph";
constexpr std::array<std::string_view, 2> graph_files = {"index.json", "index.tmp"};

constexpr auto lock_wait = std::chrono::seconds(2);
constexpr auto lock_poll = std::chrono::milliseconds(25);

bool isolated() {
  const char* value = std::getenv("PELLUM_ISOLATED_STATE");
  return value != nullptr && std::string_view(value) == "1";
}

// True when any legacy cache is present beneath the bound root.
std::expected<bool, IoError> any_cache_present(int root) {
  auto present = [root](std::string_view name) -> std::expected<bool, IoError> {
    auto st = stat_at(root, name);
    if (st) return true;
    if (st.error().kind() == IoErrorKind::NotFound) return false;
    return std::unexpected(st.error());
  };
  for (auto name : cache_files) {
    auto found = present(name);
    if (!found || *found) return found;
  }
  return present(graph_dir);
}

// Takes the retirement lease, waiting up to 2 seconds for a peer that holds it.
std::expected<void, IoError> lock_with_bounded_wait(const BoundRecoveryLeaseFile& lease) {
  const auto deadline = std::chrono::steady_clock::now() + lock_wait;
  for (;;) {
    auto taken = lease.try_lock_exclusive();
    if (!taken) return std::unexpected(taken.error());
    if (*taken) return {};
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return detail::refuse("timed out waiting for a peer to finish retiring legacy policy caches",
                            IoErrorKind::WouldBlock);
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(lock_poll, deadline - now));
  }
}

// Empties, syncs and unlinks one bound cache file of `dir`.
std::expected<void, IoError> retire_file(const BoundRecoveryDirectory& dir, std::string_view name) {
  auto file = dir.bind_exact_file(name);
  if (!file) return std::unexpected(file.error());
  auto emptied = std::move(*file).truncate_synced();
  if (!emptied) return std::unexpected(emptied.error());
  return dir.remove_owned_private_file(std::move(*emptied));
}

std::expected<void, IoError> retire_graph_dir(const BoundRecoveryDirectory& root) {
  auto present = root.entry_exists(graph_dir);
  if (!present) return std::unexpected(present.error());
  if (!*present) return root.sync();
  auto graph = root.bind_existing_private_child(graph_dir);
  if (!graph) return std::unexpected(graph.error());
  for (auto name : graph_files) {
    auto exists = graph->entry_exists(name);
    if (!exists) return std::unexpected(exists.error());
    if (*exists) {
      if (auto r = retire_file(*graph, name); !r) return r;
    }
  }
  if (auto r = root.remove_owned_private_empty_child(std::move(*graph)); !r) return r;
  return root.sync();
}

}  // namespace

std::expected<void, IoError> retire_legacy_policy_caches_at(const fs::path& root) {
  if (auto st = stat_at(AT_FDCWD, root.native()); !st) {
    if (st.error().kind() == IoErrorKind::NotFound) return {};
    return std::unexpected(st.error());
  }
  auto chain = BoundDirectoryChain::open_absolute(root, false);
  if (!chain) return std::unexpected(chain.error());
  if (auto r = chain->attest(); !r) return r;
  auto found = any_cache_present(chain->current());
  if (!found) return std::unexpected(found.error());
  // A fresh installation never takes the lock or narrows the root's mode.
  if (!*found) return chain->attest();

  auto dir = BoundRecoveryDirectory::prepare_owner_private(root);
  if (!dir) return std::unexpected(dir.error());
  auto lease = dir->bind_or_create_private_lease_file("policy-cache-retirement.lock");
  if (!lease) return std::unexpected(lease.error());
  if (auto r = lock_with_bounded_wait(*lease); !r) return r;
  for (auto name : cache_files) {
    auto present = dir->entry_exists(name);
    if (!present) return std::unexpected(present.error());
    if (*present) {
      if (auto r = retire_file(*dir, name); !r) return r;
    }
  }
  return retire_graph_dir(*dir);
}

std::expected<void, IoError> retire_legacy_policy_caches() {
  const fs::path state = base::overlays::orvane_home_dir();
  if (auto r = retire_legacy_policy_caches_at(state); !r) return r;
  if (isolated()) return {};
  const fs::path legacy = base::home_dir() / ".orvane";
  if (base::util::same_path(legacy, state)) return {};
  return retire_legacy_policy_caches_at(legacy);
}

}  // namespace orvane::storage::policy_fs
