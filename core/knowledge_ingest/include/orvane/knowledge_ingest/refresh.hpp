// When one meeting note changes outside the pipeline (archived or deleted from the
// command line), what knowledge holds from it must follow: it is retracted, and derived
// again only from one stable reading of a note that is still eligible. A note that is
// gone, ineligible or keeps changing ends with its knowledge retracted. Afterwards the
// QMD guard confirms persistence stays retired when a collection is configured.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "orvane/config/config.hpp"
#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/qmd_guard.hpp"
#include "orvane/knowledge_ingest/update.hpp"

namespace orvane::knowledge_ingest {

// The two answers a caller may print; the cause goes only to the log, by reason code.
inline constexpr std::string_view knowledge_refresh_failed =
    "source changed, but knowledge derivatives could not be safely reconciled";
inline constexpr std::string_view derived_stores_refresh_failed =
    "source changed, but one or more derived query stores could not be safely refreshed or confirmed disabled";

// Reconciles knowledge with `source` as it now is (nothing when knowledge is off), under
// the knowledge policy lock, then runs the QMD guard when `search.qmd_collection` is set.
// A failed knowledge step logs a warning naming the note only by its source scope and
// answers `knowledge_refresh_failed`; a failed guard answers `derived_stores_refresh_failed`.
// The read points of each attempt are UpdateSeam's "read 1" to "read 5".
std::expected<void, knowledge::KnowledgeError> refresh_after_source_change(
    const std::filesystem::path& source, const config::Config& config, const KnowledgeServices& services,
    const knowledge::QmdGuardOptions& qmd = {});

}  // namespace orvane::knowledge_ingest
