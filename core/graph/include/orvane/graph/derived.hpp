// Bringing the views derived from one note up to date after the note changed outside
// a processing run (a re-summarization, for instance): its copy in the user's vault,
// the local search tool's collection and, on request, the knowledge base. The people
// graph and the search index are not touched here.
//
// The three services belong to their own subsystems; the caller hands them in, so this
// module depends on none of them. There is no default: each caller wires the real ones.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/graph/derived_error.hpp"
#include "orvane/graph/references.hpp"

namespace orvane::graph::derived {

// The vault copy: its path, none when there was nothing to copy (vault sync off, a
// note that does not qualify), or the failure.
using VaultSyncResult = std::expected<std::optional<std::filesystem::path>, DerivedError>;

// Why refreshing the local search tool's collection did not succeed. Two failures carry
// no text: `Unchanged`, the collection needed no work (counted as refreshed), and
// `Skipped`, the refresh stood down on purpose (passed over without a warning). Which
// failures take those forms is the search subsystem's business.
struct QmdRefreshError {
  enum class Kind : std::uint8_t { Message, Unchanged, Skipped };
  Kind kind = Kind::Message;
  std::string message;  // with Kind::Message
};
using QmdRefreshResult = std::expected<void, QmdRefreshError>;

// What a knowledge ingest did; empty when there was nothing to ingest.
struct KnowledgeIngestReport {
  std::vector<std::string> people_updated;
  std::uint64_t facts_written = 0;
  std::uint64_t facts_skipped = 0;
  bool operator==(const KnowledgeIngestReport&) const = default;
};
using KnowledgeIngestResult = std::expected<KnowledgeIngestReport, DerivedError>;

// The services of the vault, the local search tool and the knowledge base. One left
// unset answers as failing with the text "not available" (`DerivedError::NotAvailable`).
struct DerivedServices {
  std::function<VaultSyncResult(const std::filesystem::path& note, const config::Config&)> sync_vault;
  std::function<QmdRefreshResult(const config::Config&)> refresh_qmd_collection;
  std::function<KnowledgeIngestResult(const std::filesystem::path& note, const config::Config&)> ingest_knowledge;
};

struct DerivedViewsReport {
  std::vector<std::string> warnings;  // one per step that failed or was not possible, in step order
  std::optional<graph::GraphStats> graph_rebuild;  // never set by this refresh
  std::optional<std::filesystem::path> vault_path;  // the vault copy written by this refresh
  std::optional<KnowledgeIngestReport> knowledge_ingest;  // an ingest that ran and succeeded
  bool search_indexed = false;  // never set by this refresh
  bool qmd_refreshed = false;
  bool operator==(const DerivedViewsReport&) const = default;
};

// Vault, then the local search collection (when `search.qmd_collection` is set), then
// the knowledge base (when `ingest_knowledge`). Each step runs whatever became of the
// one before, and every failure becomes a warning: the refresh itself never fails.
// Appends `VaultSynced` for a vault copy and `KnowledgeUpdated` for an ingest that
// wrote facts.
DerivedViewsReport refresh_derived_views(const std::filesystem::path& note_path, const config::Config& config,
                                         bool ingest_knowledge, const DerivedServices& services);

}  // namespace orvane::graph::derived
