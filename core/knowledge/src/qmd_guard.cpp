#include "orvane/knowledge/qmd_guard.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <thread>

#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/knowledge/qmd_retirement.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::expected<storage::policy_fs::BoundRecoveryLeaseFile, KnowledgeError> acquire_qmd_policy_lock(
    const fs::path& data_dir, QmdDeadline deadline) {
  auto dir = storage::policy_fs::BoundRecoveryDirectory::prepare_owner_private(data_dir);
  if (!dir) return knowledge_error(dir.error().text());
  auto lease = dir->bind_or_create_private_lease_file(qmd_mirror_lock_name);
  if (!lease) return knowledge_error(lease.error().text());
  for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
    auto taken = lease->try_lock_exclusive();
    if (!taken) return knowledge_error(taken.error().text());
    if (*taken) return std::move(*lease);
    // sleep_for resumes an interrupted sleep with the time it had left.
    std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, qmd_lock_poll));
  }
  return knowledge_error("policy lock exceeded its operation deadline");
}

namespace {

std::optional<std::string_view> configured_collection(const config::Config& config) {
  if (!config.search.qmd_collection) return std::nullopt;
  return std::string_view(*config.search.qmd_collection);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct CloseDir {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The entry is there, or cannot be shown absent: both count as evidence.
bool present_or_unknown(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return true;
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Leftovers of interrupted rebuilds and retirements beside the mirror, or a folder too
// large or unreadable to tell.
bool leftovers_beside(const fs::path& mirror) {
  if (!mirror.has_parent_path()) return true;
  const fs::path parent = mirror.parent_path();
  std::unique_ptr<DIR, CloseDir> dir(::opendir(parent.c_str()));
  if (!dir) return errno != ENOENT;
  const std::string name(qmd_mirror_name);
  const std::array<std::string, 3> prefixes = {"." + name + ".staging-", "." + name + ".previous-",
                                               "." + name + ".retired-"};
  std::size_t read = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) return errno != 0;
    const std::string_view raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    if (++read > qmd_evidence_entry_budget) return true;
    const std::string text = base::text::to_valid_utf8(raw);
    for (const auto& prefix : prefixes)
      if (text.starts_with(prefix)) return true;
  }
}

QmdRegistryBudget fresh_budget(const QmdGuardOptions& options) {
  return {Clock::now() + options.deadline, 0, options.runner, false};
}

}  // namespace

std::expected<void, KnowledgeError> ensure_qmd_persistence_disabled(const config::Config& config,
                                                                    const QmdGuardOptions& options) {
  QmdRegistryBudget budget = fresh_budget(options);
  const fs::path data_dir = base::data_dir();
  auto lease = acquire_qmd_policy_lock(data_dir, budget.deadline);
  if (!lease) return knowledge_error("QMD policy lock failed");
  return retire_qmd_mirror(config.output_dir, budget, data_dir / qmd_mirror_name, data_dir,
                           configured_collection(config));
}

QmdPersistenceStatus probe_and_retire_qmd_persistence(const config::Config& config, const fs::path& mirror,
                                                      const fs::path& data_dir,
                                                      std::optional<std::string_view> configured,
                                                      const QmdGuardOptions& options) {
  QmdRegistryBudget budget = fresh_budget(options);
  QmdPersistenceStatus status;
  auto lease = acquire_qmd_policy_lock(data_dir, budget.deadline);
  if (!lease) {
    status.failure = "QMD policy lock failed";
    status.persistence_evidence = true;
    return status;
  }
  status.persistence_evidence = present_or_unknown(data_dir / qmd_owned_target_name) ||
                                present_or_unknown(mirror) || leftovers_beside(mirror) ||
                                ascii_iequals(config.search.engine, "qmd") || config.search.qmd_collection.has_value();
  // Retire whatever the evidence: its absence proves nothing about the registry.
  auto retired = retire_qmd_mirror(config.output_dir, budget, mirror, data_dir, configured);
  if (!retired) status.failure = retired.error().text();
  status.registry_unconfirmed = !budget.registry_reached;
  return status;
}

QmdPersistenceStatus ensure_qmd_persistence_disabled_status(const config::Config& config,
                                                            const QmdGuardOptions& options) {
  const fs::path data_dir = base::data_dir();
  QmdPersistenceStatus status = probe_and_retire_qmd_persistence(
      config, data_dir / qmd_mirror_name, data_dir, configured_collection(config), options);
  status.disabled = !status.failure;
  return status;
}

std::expected<void, KnowledgeError> write_qmd_retirement_marker(const fs::path& data_dir) {
  auto dir = storage::policy_fs::BoundRecoveryDirectory::prepare_owner_private(data_dir);
  if (!dir) return knowledge_error("QMD retirement marker directory was unsafe");
  const std::string name(qmd_retirement_marker_name);
  struct stat st{};
  if (::fstatat(dir->current(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISREG(st.st_mode)) return {};
    return knowledge_error("QMD retirement marker is unsafe");
  }
  if (errno != ENOENT) return knowledge_error("QMD retirement marker could not be inspected");
  // 0600 from creation: the mode is never wider, not even before the fchmod.
  const storage::policy_fs::Handle file(
      ::openat(dir->current(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return knowledge_error("QMD retirement marker could not be created");
  const int fd = file.get();
  int rc = 0;
  do rc = ::fchmod(fd, 0600);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return knowledge_error("QMD retirement marker permissions failed");
  if (::fsync(fd) != 0) return knowledge_error("QMD retirement marker could not be synced");
  do rc = ::fsync(dir->current());
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return knowledge_error("QMD retirement marker directory could not be synced");
  return {};
}

}  // namespace orvane::knowledge
