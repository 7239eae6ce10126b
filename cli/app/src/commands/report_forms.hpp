// How the query commands write what the search services return: topic labels and the
// JSON of evidence quotes and of open action items.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/note/evidence.hpp"
#include "orvane/search/report_records.hpp"

namespace orvane::cli_app {

// "{topic} ({count})" for each summary, in order.
std::vector<std::string> parenthesized_labels(std::span<const search::TopicSummary> topics);

enum class JsonLayout { Compact, Indented };

// The evidence behind a hit (source, revision, quoted segments, truncated) and one
// quoted segment, appended to `out` in either layout.
void serialize_grounding(const note::evidence::SourceEvidence& grounding, JsonLayout layout, std::string& out);
void serialize_segment(const note::evidence::EvidenceSegment& segment, JsonLayout layout, std::string& out);

// An open action item as the `actions` command prints it: `due` null when absent.
nlohmann::ordered_json open_action_hit_json(const search::OpenActionItem& item);

}  // namespace orvane::cli_app
