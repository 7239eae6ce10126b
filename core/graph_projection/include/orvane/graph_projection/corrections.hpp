// The user's corrections as one projection sees them: the person entries of
// `vocabulary.toml` and the speaker names confirmed in `overlays.db`, both read afresh
// within fixed limits, and one revision digest that changes whenever either store's
// bytes or rows do (a comment added to the vocabulary included), so that a projection
// answers only while the corrections it used are still the ones on disk.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/graph_projection/budget.hpp"
#include "orvane/graph/overlay_set.hpp"
#include "orvane/note/content_records.hpp"
#include "orvane/note/corpus.hpp"

namespace orvane::graph_projection {

struct CorrectionStorePaths {
  std::filesystem::path vocabulary;  // "vocabulary.toml"
  std::filesystem::path overlays;    // "overlays.db"
};

// The stores in graph::overlays::orvane_home_dir (ORVANE_HOME, else ~/.orvane).
CorrectionStorePaths default_correction_store_paths();

struct CorrectionInputs {
  // The vocabulary's person entries in store order: slug, trimmed label, aliases.
  std::vector<note::markdown::EntityRef> people;
  graph::overlays::SpeakerConfirmationSet speaker_corrections;
  std::string correction_revision;  // 64 lowercase hex digits
  std::string vocabulary_revision;  // the vocabulary's part of it
};

// SHA-256 of "orvane.graph.vocabulary.v1", a zero byte, then 0 when the file is absent,
// or 1, its length (64-bit little-endian) and its bytes exactly as read.
std::string vocabulary_revision_digest(const std::optional<std::string_view>& file_bytes);

// SHA-256 of "orvane.graph.corrections.v1", a zero byte, then each text's length
// (64-bit little-endian) and bytes, vocabulary first.
std::string correction_revision_digest(std::string_view vocabulary_revision, std::string_view overlay_revision);

// Both stores, charged to the projection: the store paths as retained paths, the
// vocabulary's and the overlay store's bytes into `pass`, every person as an entity,
// every speaker correction as two items and its two texts. A missing store is no
// error; anything unreadable, malformed or over a limit fails with its sentence.
// When `earlier` was loaded from the same vocabulary bytes (an equal vocabulary
// revision), its people are taken instead of reading the same bytes again; they are
// charged all the same.
std::expected<CorrectionInputs, GraphError> load_corrections(const CorrectionStorePaths& stores,
                                                            const note::markdown::ActiveCorpusBudget& pass,
                                                            ProjectionBudget& budget,
                                                            const ProjectionDeadline& projection_deadline,
                                                            const CorrectionInputs* earlier = nullptr);

}  // namespace orvane::graph_projection
