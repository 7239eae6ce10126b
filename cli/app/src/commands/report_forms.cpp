#include "commands/report_forms.hpp"

#include "orvane/base/json/record.hpp"

namespace orvane::cli_app {

std::vector<std::string> parenthesized_labels(std::span<const search::TopicSummary> topics) {
  std::vector<std::string> labels;
  for (const search::TopicSummary& t : topics) labels.push_back(t.topic + " (" + std::to_string(t.count) + ")");
  return labels;
}

namespace {

void append(const nlohmann::ordered_json& value, JsonLayout layout, std::string& out) {
  out += layout == JsonLayout::Indented ? value.dump(2) : value.dump();
}

}  // namespace

void serialize_grounding(const note::evidence::SourceEvidence& grounding, JsonLayout layout, std::string& out) {
  append(json::write(grounding), layout, out);
}

void serialize_segment(const note::evidence::EvidenceSegment& segment, JsonLayout layout, std::string& out) {
  append(json::write(segment), layout, out);
}

nlohmann::ordered_json open_action_hit_json(const search::OpenActionItem& item) { return json::write(item); }

}  // namespace orvane::cli_app
