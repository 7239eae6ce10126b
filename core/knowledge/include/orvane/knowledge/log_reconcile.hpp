// Retraction in the knowledge logs. A log is "# Knowledge Log", a blank line and one
// section per ingest, each beginning "## [" and naming its source on a "- Source: `…`"
// line. The configured log keeps the sections of sources that stay; every other log we
// may have written (the other layout's "log.md" or "memory/log.md", logs the manifest
// remembers) is emptied to its heading and then removed. A section that goes without
// its digest in the records, or a log that does not begin as ours, is kept privately
// before the log is rewritten.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/facts.hpp"
#include "orvane/knowledge/reconcile_rules.hpp"

namespace orvane::config {
struct Config;
}  // namespace orvane::config

namespace orvane::knowledge {

enum class LogKind { Configured, Inactive };

// The "log" digest of a section: its text after "## [" without trailing white space.
std::expected<std::string, KnowledgeError> log_section_digest(std::string_view section);
// The digest the section format_log_entry(entry) makes will have in a log.
std::expected<std::string, KnowledgeError> log_entry_digest(const KnowledgeLogEntry& entry);

struct LogRewrite {
  std::string text;  // the canonical heading and the sections kept
  std::uint64_t removed = 0;
  bool preserve = false;
};

// The log's text under the section rule of its kind and the mode: `sources` is the
// match set (targeted) or the keep set (complete).
std::expected<LogRewrite, KnowledgeError> rewrite_knowledge_log(std::string_view log, LogKind kind, ReconcileMode mode,
                                                                const SourceRecords& records,
                                                                const SourceSet& sources);

// The configured log, "log.md" and "memory/log.md" in the knowledge folder, and each
// remembered log that is a plain relative "<stem>.md" path, without duplicates.
std::set<std::filesystem::path> knowledge_log_set(const config::Config& config,
                                                  const std::set<std::string>& managed_logs);

// Visits one log: a link or a log that is not UTF-8 is kept privately and removed
// (counting 1), a missing one counts 0; an inactive log left with only its heading is
// removed. Returns the sections removed.
std::expected<std::uint64_t, KnowledgeError> reconcile_knowledge_log(const config::Config& config,
                                                                     const std::filesystem::path& log, LogKind kind,
                                                                     ReconcileMode mode, const SourceRecords& records,
                                                                     const SourceSet& sources);

// Every log of knowledge_log_set, the configured one by its kind; the sum of the counts.
std::expected<std::uint64_t, KnowledgeError> reconcile_knowledge_logs(const config::Config& config,
                                                                      const std::set<std::string>& managed_logs,
                                                                      ReconcileMode mode,
                                                                      const SourceRecords& records,
                                                                      const SourceSet& sources);

}  // namespace orvane::knowledge
