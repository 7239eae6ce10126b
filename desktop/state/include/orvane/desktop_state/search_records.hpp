// The search and recall results as the pages receive them: full-text hits as JSON text
// (the search command's reply, keys in declared order) and, for the palette, hits, open
// action items, intents and a research answer as value trees (keys sorted once
// written); the source evidence and an intent's kind as values; and the meeting
// detail's speaker rows with their lower-cased display labels.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/desktop_state/record_error.hpp"
#include "orvane/note/evidence.hpp"
#include "orvane/note/health_records.hpp"
#include "orvane/note/intent_kind.hpp"
#include "orvane/search/hits.hpp"
#include "orvane/search/report_records.hpp"

namespace orvane::desktop_state::search_records {

// The hits as the search command replies: an array of hits in their order, each in its
// declared key order, the alias and the evidence only when present.
std::expected<json::Json, RecordError> search_hits_text(std::span<const search::SearchHit> hits);

// The palette's outcomes: the same keys and omissions placed into value trees.
std::expected<nlohmann::json, RecordError> search_hits_tree(std::span<const search::SearchHit> hits);
std::expected<nlohmann::json, RecordError> open_actions_tree(std::span<const search::OpenActionItem> items);
std::expected<nlohmann::json, RecordError> intent_hits_tree(std::span<const search::IntentReference> hits);
std::expected<nlohmann::json, RecordError> research_tree(const search::ResearchContext& research);

// Source evidence as a value inside a larger tree (library rows, palette hits).
nlohmann::json evidence_tree(const note::evidence::SourceEvidence& evidence);
// An intent's kind as a value: "action-item", "decision", "open-question", "commitment".
nlohmann::json intent_kind_value(note::markdown::IntentKind kind);

// One row of the meeting detail's `speaker_map`: the confidence and the source as
// their display texts lower-cased ("medium", "mlbleeddegraded", "unknown(\"zoom ui\")").
struct SpeakerMapRow {
  std::string speaker_label;
  std::string name;
  std::string confidence;
  std::string source;

  static const json::Record<SpeakerMapRow>& json_record();
  bool operator==(const SpeakerMapRow&) const = default;
};
SpeakerMapRow speaker_map_row(const note::markdown::SpeakerAttribution& attribution);

}  // namespace orvane::desktop_state::search_records
