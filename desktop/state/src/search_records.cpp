// The desktop's forms of the search results: the core records' own writers, a check of
// every meeting path first (the serializer would refuse the whole reply with its own
// words, or the record kit's text would show a replacement character in place of the
// bytes), and the value trees built from the written records.
#include "orvane/desktop_state/search_records.hpp"

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/speakers/diarize_records.hpp"

namespace orvane::desktop_state::search_records {

namespace {

using base::text::valid_utf8;

bool paths_valid(const search::SearchHit& hit) {
  if (!valid_utf8(hit.path.native())) return false;
  if (!hit.evidence) return true;
  for (const auto& segment : hit.evidence->segments)
    if (!valid_utf8(segment.path)) return false;
  return true;
}
bool paths_valid(const search::OpenActionItem& item) { return valid_utf8(item.meeting_path); }
bool paths_valid(const search::IntentReference& hit) { return valid_utf8(hit.path); }
bool paths_valid(const search::DecisionReference& hit) { return valid_utf8(hit.path); }
bool paths_valid(const search::MeetingReference& meeting) { return valid_utf8(meeting.path); }

template <class T>
bool all_valid(std::span<const T> items) {
  for (const T& item : items)
    if (!paths_valid(item)) return false;
  return true;
}

template <class T>
std::expected<json::Json, RecordError> written_array(std::span<const T> items) {
  if (!all_valid(items)) return std::unexpected(RecordError::InvalidPath{});
  json::Json out = json::Json::array();
  for (const T& item : items) out.push_back(json::write(item));
  return out;
}

template <class T>
std::expected<nlohmann::json, RecordError> tree_array(std::span<const T> items) {
  auto written = written_array(items);
  if (!written) return std::unexpected(std::move(written.error()));
  return nlohmann::json(*written);
}

}  // namespace

std::expected<json::Json, RecordError> search_hits_text(std::span<const search::SearchHit> hits) {
  return written_array(hits);
}

std::expected<nlohmann::json, RecordError> search_hits_tree(std::span<const search::SearchHit> hits) {
  return tree_array(hits);
}

std::expected<nlohmann::json, RecordError> open_actions_tree(std::span<const search::OpenActionItem> items) {
  return tree_array(items);
}

std::expected<nlohmann::json, RecordError> intent_hits_tree(std::span<const search::IntentReference> hits) {
  return tree_array(hits);
}

std::expected<nlohmann::json, RecordError> research_tree(const search::ResearchContext& research) {
  if (!all_valid(std::span(research.related_decisions)) || !all_valid(std::span(research.related_open_intents)) ||
      !all_valid(std::span(research.recent_meetings)))
    return std::unexpected(RecordError::InvalidPath{});
  return nlohmann::json(json::write(research));
}

nlohmann::json evidence_tree(const note::evidence::SourceEvidence& evidence) {
  return nlohmann::json(json::write(evidence));
}

nlohmann::json intent_kind_value(note::markdown::IntentKind kind) { return std::string(json::enum_form(kind)); }

const json::Record<SpeakerMapRow>& SpeakerMapRow::json_record() {
  using R = SpeakerMapRow;
  static const json::Record<R> r{"SpeakerMapRow",
                                 {json::required("speaker_label", &R::speaker_label), json::required("name", &R::name),
                                  json::required("confidence", &R::confidence), json::required("source", &R::source)}};
  return r;
}

SpeakerMapRow speaker_map_row(const note::markdown::SpeakerAttribution& attribution) {
  return {attribution.speaker_label, attribution.name,
          base::text::to_lower(note::markdown::display_text(attribution.confidence)),
          base::text::to_lower(speakers::diarize::AttributionSource::from_text(attribution.source).display_text())};
}

}  // namespace orvane::desktop_state::search_records
