// The JSON forms of the records nested in events (an extracted insight, the parts of an
// agent annotation) and of the insight enumerations, for modules that read or write
// them on their own: json::read<events::MeetingInsight>(text), json::write(insight).
#pragma once

#include "orvane/base/json/record.hpp"
#include "orvane/events/kinds.hpp"

namespace orvane::json {

template <>
struct EnumForms<events::InsightKind> {
  static constexpr const auto& forms = events::insight_kind_forms;
};
template <>
struct EnumForms<events::InsightConfidence> {
  static constexpr const auto& forms = events::insight_confidence_forms;
};

template <>
struct RecordOf<events::MeetingInsight> {
  static const Record<events::MeetingInsight>& get();
};
template <>
struct RecordOf<events::AgentAnnotationAgent> {
  static const Record<events::AgentAnnotationAgent>& get();
};
template <>
struct RecordOf<events::AgentAnnotationSpan> {
  static const Record<events::AgentAnnotationSpan>& get();
};
template <>
struct RecordOf<events::AgentAnnotationTarget> {
  static const Record<events::AgentAnnotationTarget>& get();
};

}  // namespace orvane::json
