// Summarizing an existing meeting or memo note again: only the AI-written sections and
// the summary's front matter change, sections the user edited stay as written, items
// the user worked on keep their state, and an applied run leaves a timestamped backup
// (the newest three kept). Without `apply` nothing is written. The pipeline's
// extractors come in through `ResummarizeServices`; `wired_services` names them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/errors.hpp"
#include "orvane/config/config.hpp"
#include "orvane/graph/derived.hpp"
#include "orvane/jobs/resummarize_text.hpp"
#include "orvane/pipeline/services.hpp"
#include "orvane/summarize/orchestrate.hpp"

namespace orvane::jobs_worker::resummarize {

struct ResummarizeOptions {
  std::optional<std::string> template_slug;
  bool apply = false;
  bool ingest = false;
};

struct ResummarizeOutcome {
  std::filesystem::path path;
  std::string engine;
  std::string model;
  std::string new_ai_body;
  std::vector<std::string> sections_replaced;
  std::vector<jobs::resummarize::MergeNote> merge_notes;
  std::vector<std::string> sections_kept;
  std::vector<note::markdown::ActionItem> action_items;
  std::vector<note::markdown::Decision> decisions;
  std::optional<std::filesystem::path> backup_path;
  std::optional<std::string> template_slug;
  std::optional<graph::derived::DerivedViewsReport> derived_views;
  std::uint64_t duration_ms = 0;
  bool written = false;
};

struct ResummarizeServices {
  // The summarizer; unset, summarize::summarize_with_roster_report.
  std::function<summarize::SummaryReport(const summarize::SummaryRequest&)> summarize;
  // The pipeline's extractors over a summary.
  std::function<std::vector<note::markdown::ActionItem>(const note::StructuredSummary&)> extract_action_items;
  std::function<std::vector<note::markdown::Decision>(const note::StructuredSummary&)> extract_decisions;
  std::function<std::vector<note::markdown::Intent>(const note::StructuredSummary&)> extract_intents;
  // The clock the summary's `last_run` reads.
  pipeline::RunClock clock;
  // The derived views after a write; unset, none are refreshed (a warning in the report).
  std::function<graph::derived::DerivedViewsReport(const std::filesystem::path&, const config::Config&, bool ingest)>
      refresh_derived_views;
};

// The services both programs run with: the pipeline's extractors, and the derived
// views wired to their own subsystems (the vault copy, the local search tool's
// collection, the knowledge base). `summarize` is left to the caller.
ResummarizeServices wired_services();

std::expected<ResummarizeOutcome, ResummarizeError> resummarize_meeting(const std::filesystem::path& note,
                                                                        const config::Config& config,
                                                                        const ResummarizeOptions& options,
                                                                        const ResummarizeServices& services);

}  // namespace orvane::jobs_worker::resummarize
