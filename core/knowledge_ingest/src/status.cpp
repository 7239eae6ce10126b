#include "orvane/knowledge_ingest/status.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "orvane/base/diag.hpp"
#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/knowledge/layout.hpp"
#include "orvane/knowledge/para_recovery.hpp"
#include "orvane/knowledge/para_scope.hpp"
#include "orvane/knowledge/qmd_guard.hpp"
#include "orvane/knowledge_ingest/eligible.hpp"
#include "orvane/knowledge_ingest/para_authorization.hpp"
#include "orvane/knowledge_ingest/retraction.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::knowledge_ingest {

namespace fs = std::filesystem;
using knowledge::KnowledgeError;
using storage::policy_fs::Handle;

const json::Record<KnowledgeStatusSnapshot>& KnowledgeStatusSnapshot::json_record() {
  using R = KnowledgeStatusSnapshot;
  static const json::Record<R> r{"KnowledgeStatusSnapshot",
                                 {
                                     json::required("enabled", &R::enabled),
                                     json::required("configured", &R::configured),
                                     json::optional("adapter", &R::adapter),
                                     json::optional("engine", &R::engine),
                                     json::required("people_count", &R::people_count),
                                     json::required("log_entries", &R::log_entries),
                                 }};
  return r;
}

StatusServices status_services() {
  StatusServices services;
  services.reconcile_retracted_sources = [](const config::Config& config) -> std::expected<void, KnowledgeError> {
    if (auto swept = reconcile_retracted_sources(config); !swept) return std::unexpected(swept.error());
    return {};
  };
  services.ensure_qmd_persistence_disabled = [](const config::Config& config) -> std::expected<void, KnowledgeError> {
    const auto status = knowledge::ensure_qmd_persistence_disabled_status(config);
    if (knowledge::qmd_persistence_ruled_out(status)) return {};
    return knowledge::knowledge_error(*status.failure);
  };
  return services;
}

namespace {

struct Counts {
  std::uint64_t people = 0;
  std::uint64_t log_entries = 0;
};

struct CloseDir {
  void operator()(DIR* d) const { ::closedir(d); }
};

std::unexpected<KnowledgeError> failed(std::string_view what, int error) {
  return knowledge::knowledge_error(fmt::format("{}: {}", what, std::strerror(error)));
}

// The object at `path` as it is, no link followed; none when nothing is there.
std::expected<std::optional<struct stat>, KnowledgeError> examine(const fs::path& path, std::string_view what) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) return st;
  if (errno == ENOENT) return std::nullopt;
  return failed(fmt::format("{} could not be examined", what), errno);
}

// A person directory of the public layout: not one of our own transaction names, and a
// name every tool can show.
bool is_public_person_name(std::string_view name) {
  return base::text::valid_utf8(name) && !name.starts_with(".orvane-person-");
}

// The person directory holds an items.json that is itself a regular file.
bool holds_items(int people, const char* name) {
  const Handle person(::openat(people, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!person) return false;
  struct stat st{};
  return ::fstatat(person.get(), "items.json", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool is_markdown_file(int people, const char* name) {
  struct stat st{};
  if (::fstatat(people, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  // A name whose only dot leads it (".md") has no extension; the test is exact, "MD" is not.
  return fs::path(name).extension() == ".md";
}

bool is_directory_entry(int people, const char* name) {
  struct stat st{};
  return ::fstatat(people, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

std::expected<std::uint64_t, KnowledgeError> count_people(const fs::path& store, bool para) {
  auto found = examine(store, "knowledge people store");
  if (!found) return std::unexpected(found.error());
  if (!*found) return 0;
  if (!S_ISDIR((*found)->st_mode)) return knowledge::knowledge_error("knowledge people store is not a normal directory");
  const int fd = ::open(store.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failed("knowledge people store could not be opened", errno);
  std::unique_ptr<DIR, CloseDir> dir(::fdopendir(fd));
  if (!dir) {
    const int error = errno;
    ::close(fd);
    return failed("knowledge people store could not be opened", error);
  }
  const int people = ::dirfd(dir.get());
  std::uint64_t count = 0;
  std::size_t listed = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      // An entry that cannot be read ends a PARA count; the other layouts skip it.
      if (errno != 0 && para) return failed("PARA people directory could not be listed", errno);
      return count;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!para) {
      count += is_markdown_file(people, entry->d_name) ? 1 : 0;
      continue;
    }
    if (++listed > para_people_entry_bound)
      return knowledge::knowledge_error("PARA people directory exceeded its bounded entry scan");
    if (is_directory_entry(people, entry->d_name) && is_public_person_name(name) && holds_items(people, entry->d_name))
      ++count;
  }
}

std::expected<std::uint64_t, KnowledgeError> count_log_entries(const fs::path& log) {
  auto found = examine(log, "knowledge log");
  if (!found) return std::unexpected(found.error());
  if (!*found) return 0;
  if (!S_ISREG((*found)->st_mode)) return knowledge::knowledge_error("knowledge log is not a normal file");
  const Handle file(::open(log.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return failed("knowledge log could not be read", errno);
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed("knowledge log could not be read", errno);
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!base::text::valid_utf8(text)) return knowledge::knowledge_error("knowledge log could not be read: not UTF-8");
  constexpr std::string_view heading = "\n## [";
  std::uint64_t entries = 0;
  for (auto at = text.find(heading); at != std::string::npos; at = text.find(heading, at + heading.size())) ++entries;
  return entries;
}

// The interrupted PARA transactions finished before the people directory is listed.
std::expected<void, KnowledgeError> recover_para(const config::Config& config) {
  auto scope = knowledge::bind_para_people_scope(config);
  if (!scope) return knowledge::knowledge_error(fmt::format("PARA private-root binding failed: {}", scope.error().message));
  if (auto r = knowledge::prepare_private_directory(scope->private_namespace); !r)
    return knowledge::knowledge_error(fmt::format("PARA private-root attestation failed: {}", r.error().message));
  const knowledge::ParaRecoveryContext recovery{
      [&config](std::string_view items) { return authorize_recovered_para_items(config, items); }};
  if (auto r = knowledge::recover_para_transactions(scope->people, scope->private_namespace, recovery); !r)
    return knowledge::knowledge_error(fmt::format("PARA private transaction recovery failed: {}", r.error().message));
  return {};
}

std::expected<Counts, KnowledgeError> reconcile_and_count(const config::Config& config, const StatusServices& services) {
  const auto& knowledge = config.knowledge;
  if (!knowledge.enabled || knowledge.path.empty()) return Counts{};
  auto lock = acquire_policy_lock(services.lock_wait);
  if (!lock) return std::unexpected(lock.error());
  if (auto swept = services.reconcile_retracted_sources(config); !swept) return std::unexpected(swept.error());
  const bool para = base::text::ascii_lower(knowledge.adapter) == "para";
  if (para)
    if (auto recovered = recover_para(config); !recovered) return std::unexpected(recovered.error());
  auto people = count_people(para ? knowledge.path / "areas" / "people" : knowledge.path / "people", para);
  if (!people) return std::unexpected(people.error());
  auto entries = count_log_entries(knowledge::log_file_path(knowledge));
  if (!entries) return std::unexpected(entries.error());
  return Counts{*people, *entries};
}

}  // namespace

std::expected<KnowledgeStatusSnapshot, KnowledgeError> knowledge_status_snapshot(const config::Config& config,
                                                                                 const StatusServices& services) {
  const auto counted = reconcile_and_count(config, services);
  // The guard runs whatever the count gave, after the knowledge lock is released.
  const auto qmd = services.ensure_qmd_persistence_disabled(config);
  if (!counted) {
    // The cause may name the folder: only its reason code is logged.
    base::diag::logger("orvane_core::knowledge")
        ->warn("pre-read knowledge derivative revalidation failed reason={}",
               ineligibility_reason(counted.error().message));
  }
  if (!qmd) return knowledge::knowledge_error(std::string(persistent_derivatives_unconfirmed));
  if (!counted) return knowledge::knowledge_error(std::string(knowledge_reconcile_failed));
  KnowledgeStatusSnapshot snapshot;
  snapshot.enabled = config.knowledge.enabled;
  snapshot.configured = !config.knowledge.path.empty();
  if (snapshot.enabled && snapshot.configured) {
    snapshot.adapter = config.knowledge.adapter;
    snapshot.engine = config.knowledge.engine;
  }
  snapshot.people_count = counted->people;
  snapshot.log_entries = counted->log_entries;
  return snapshot;
}

}  // namespace orvane::knowledge_ingest
