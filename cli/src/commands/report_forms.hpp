// How the query commands write what the search services return: the owner shown beside
// an intent, topic labels, an intent kind as people read it, and the JSON of evidence
// quotes and of open action items.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/note/evidence.hpp"
#include "orvane/note/intent_kind.hpp"
#include "orvane/search/report_records.hpp"

namespace orvane::cli {

// `who` (or "unassigned"), then "(provenance: original)" when a label was replaced by
// a different name.
std::string owner_label(const std::optional<std::string>& who, const std::optional<std::string>& who_original,
                        const std::optional<std::string>& who_provenance);

// "{topic} ({count})" for each summary, in order.
std::vector<std::string> parenthesized_labels(std::span<const search::TopicSummary> topics);

// "ActionItem", "Decision", "OpenQuestion", "Commitment".
std::string_view intent_kind_label(markdown::IntentKind kind);

enum class JsonLayout { Compact, Indented };

// The evidence behind a hit (source, revision, quoted segments, truncated) and one
// quoted segment, appended to `out` in either layout.
void serialize_grounding(const evidence::SourceEvidence& grounding, JsonLayout layout, std::string& out);
void serialize_segment(const evidence::EvidenceSegment& segment, JsonLayout layout, std::string& out);

// An open action item as the `actions` command prints it: `due` null when absent.
nlohmann::ordered_json open_action_hit_json(const search::OpenActionItem& item);

}  // namespace orvane::cli
