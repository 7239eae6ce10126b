#include "orvane/knowledge/log_reconcile.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <utility>

#include "orvane/base/text/utf8.hpp"
#include "orvane/config/config.hpp"
#include "orvane/knowledge/bounded_text.hpp"
#include "orvane/knowledge/capture.hpp"
#include "orvane/knowledge/file_primitives.hpp"
#include "orvane/knowledge/layout.hpp"
#include "orvane/knowledge/object_replacement.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::knowledge {

namespace fs = std::filesystem;
namespace pfs = storage::policy_fs;

namespace {

constexpr std::string_view section_separator = "\n## [";
constexpr std::string_view section_opening = "## [";

using base::text::trim_end_white_space;

// Whether a section that goes was provably ours: it names a source whose records hold
// its digest.
bool removal_is_proven(const SourceRecords& records, const std::optional<std::string_view>& source,
                       std::string_view digest) {
  return source && is_recorded(records, *source, digest);
}

bool keeps(LogKind kind, ReconcileMode mode, const SourceRecords& records, const SourceSet& sources,
           const std::optional<std::string_view>& source, std::string_view digest) {
  if (kind == LogKind::Inactive || !source) return false;
  if (mode == ReconcileMode::Targeted) return !sources.contains(std::string(*source));
  return sources.contains(std::string(*source)) && is_recorded(records, *source, digest);
}

bool is_plain_relative(const fs::path& path) {
  if (path.empty() || path.is_absolute()) return false;
  for (const auto& part : path) {
    const std::string& name = part.native();
    if (name.empty() || name == "." || name == "..") return false;
  }
  return has_markdown_extension(path.filename().native());
}

std::expected<std::uint64_t, KnowledgeError> remove_privately(const config::Config& config, const fs::path& log,
                                                              KnowledgeCapture&& capture) {
  auto recorded = write_preservation_record(config, log, std::move(capture));
  if (!recorded) return std::unexpected(recorded.error());
  if (auto r = preserve_and_replace_object(config, log, *recorded, std::nullopt); !r) return std::unexpected(r.error());
  return 1;
}

std::expected<std::uint64_t, KnowledgeError> rewrite_log_file(const config::Config& config, const fs::path& log,
                                                              LogKind kind, ReconcileMode mode,
                                                              const SourceRecords& records, const SourceSet& sources) {
  auto status = pfs::stat_at(AT_FDCWD, log.native());
  if (!status) {
    if (status.error().kind() == IoErrorKind::NotFound) return 0;
    return knowledge_error(status.error());
  }
  if (S_ISLNK(status->st_mode)) {
    if (auto r = retire_object_privately(config, log); !r) return std::unexpected(r.error());
    return 1;
  }
  const fs::path folder = config.knowledge.path;
  if (auto r = restrict_to_owner(folder); !r) return std::unexpected(r.error());
  if (const fs::path parent = log.parent_path(); parent != folder && !parent.empty())
    if (auto r = restrict_to_owner(parent); !r) return std::unexpected(r.error());
  auto capture = capture_object_for_preservation(log, knowledge_object_bound);
  if (!capture) return knowledge_error(capture.error());
  if (!base::text::valid_utf8(capture->bytes)) return remove_privately(config, log, std::move(*capture));
  auto rewrite = rewrite_knowledge_log(capture->bytes, kind, mode, records, sources);
  if (!rewrite) return std::unexpected(rewrite.error());
  if (rewrite->preserve) {
    if (auto r = write_preservation_record(config, log, *capture); !r) return std::unexpected(r.error());
  } else if (rewrite->removed == 0) {
    return 0;
  }
  if (auto r = preserve_and_replace_object(config, log, *capture, rewrite->text); !r) return std::unexpected(r.error());
  return rewrite->removed;
}

}  // namespace

std::expected<std::string, KnowledgeError> log_section_digest(std::string_view section) {
  return fact_digest("log", trim_end_white_space(section));
}

std::expected<std::string, KnowledgeError> log_entry_digest(const KnowledgeLogEntry& entry) {
  const std::string text = format_log_entry(entry);
  return log_section_digest(std::string_view(text).substr(section_opening.size()));
}

std::expected<LogRewrite, KnowledgeError> rewrite_knowledge_log(std::string_view log, LogKind kind, ReconcileMode mode,
                                                                const SourceRecords& records,
                                                                const SourceSet& sources) {
  auto out = bounded_text_with_capacity(log.size());
  if (!out) return std::unexpected(out.error());
  if (auto r = bounded_push_str(*out, knowledge_log_heading); !r) return std::unexpected(r.error());
  std::size_t cut = log.find(section_separator);
  const std::string_view prelude = log.substr(0, cut);
  LogRewrite rewrite;
  rewrite.preserve = base::text::trim_white_space(prelude) != "# Knowledge Log";
  while (cut != std::string_view::npos) {
    const std::size_t from = cut + section_separator.size();
    cut = log.find(section_separator, from);
    const std::string_view section = log.substr(from, cut == std::string_view::npos ? cut : cut - from);
    std::string_view lines = section;
    const std::optional<std::string_view> source = next_log_source(lines);
    auto digest = log_section_digest(section);
    if (!digest) return std::unexpected(digest.error());
    if (keeps(kind, mode, records, sources, source, *digest)) {
      for (std::string_view piece : {section_opening, trim_end_white_space(section), std::string_view("\n\n")})
        if (auto r = bounded_push_str(*out, piece); !r) return std::unexpected(r.error());
      continue;
    }
    ++rewrite.removed;
    if (!removal_is_proven(records, source, *digest)) rewrite.preserve = true;
  }
  rewrite.text = std::move(*out).take();
  return rewrite;
}

std::set<fs::path> knowledge_log_set(const config::Config& config, const std::set<std::string>& managed_logs) {
  const fs::path folder = config.knowledge.path;
  std::set<fs::path> logs{log_file_path(config.knowledge), folder / "log.md", folder / "memory" / "log.md"};
  for (const std::string& entry : managed_logs)
    if (const fs::path relative = entry; is_plain_relative(relative)) logs.insert(folder / relative);
  return logs;
}

std::expected<std::uint64_t, KnowledgeError> reconcile_knowledge_log(const config::Config& config, const fs::path& log,
                                                                     LogKind kind, ReconcileMode mode,
                                                                     const SourceRecords& records,
                                                                     const SourceSet& sources) {
  if (log.empty() || !log.has_relative_path()) return knowledge_error("knowledge log has no parent");
  auto count = rewrite_log_file(config, log, kind, mode, records, sources);
  if (!count) return count;
  if (kind == LogKind::Inactive)
    if (auto r = retire_empty_knowledge_log(config, log); !r) return std::unexpected(r.error());
  return count;
}

std::expected<std::uint64_t, KnowledgeError> reconcile_knowledge_logs(const config::Config& config,
                                                                      const std::set<std::string>& managed_logs,
                                                                      ReconcileMode mode,
                                                                      const SourceRecords& records,
                                                                      const SourceSet& sources) {
  const fs::path configured = log_file_path(config.knowledge);
  std::uint64_t total = 0;
  for (const fs::path& log : knowledge_log_set(config, managed_logs)) {
    const LogKind kind = log == configured ? LogKind::Configured : LogKind::Inactive;
    auto count = reconcile_knowledge_log(config, log, kind, mode, records, sources);
    if (!count) return count;
    total += *count;
  }
  return total;
}

}  // namespace orvane::knowledge
