#include "commands/report_forms.hpp"

#include "orvane/base/json/record.hpp"

namespace orvane::cli {

std::string owner_label(const std::optional<std::string>& who, const std::optional<std::string>& who_original,
                        const std::optional<std::string>& who_provenance) {
  std::string owner = who.value_or("unassigned");
  if (who_original && who_provenance && *who_original != owner)
    return owner + " (" + *who_provenance + ": " + *who_original + ")";
  return owner;
}

std::vector<std::string> parenthesized_labels(std::span<const search::TopicSummary> topics) {
  std::vector<std::string> labels;
  for (const search::TopicSummary& t : topics) labels.push_back(t.topic + " (" + std::to_string(t.count) + ")");
  return labels;
}

std::string_view intent_kind_label(markdown::IntentKind kind) {
  switch (kind) {
    case markdown::IntentKind::ActionItem: return "ActionItem";
    case markdown::IntentKind::Decision: return "Decision";
    case markdown::IntentKind::OpenQuestion: return "OpenQuestion";
    case markdown::IntentKind::Commitment: return "Commitment";
  }
  return "ActionItem";
}

namespace {

void append(const nlohmann::ordered_json& value, JsonLayout layout, std::string& out) {
  out += layout == JsonLayout::Indented ? value.dump(2) : value.dump();
}

}  // namespace

void serialize_grounding(const evidence::SourceEvidence& grounding, JsonLayout layout, std::string& out) {
  append(json::write(grounding), layout, out);
}

void serialize_segment(const evidence::EvidenceSegment& segment, JsonLayout layout, std::string& out) {
  append(json::write(segment), layout, out);
}

nlohmann::ordered_json open_action_hit_json(const search::OpenActionItem& item) {
  nlohmann::ordered_json hit = json::write(item);
  if (!item.due) hit["due"] = nullptr;
  return hit;
}

}  // namespace orvane::cli
