// Tables of the note's health and status records, the FailureKind's tagged YAML form,
// and the two constructors the pipeline and the saved-note lookup use.
#include "orvane/note/health_records.hpp"

#include "orvane/base/text/utf8.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::note::markdown {

std::string_view display_text(AttributionConfidence confidence) {
  switch (confidence) {
    case AttributionConfidence::High: return "High";
    case AttributionConfidence::Medium: return "Medium";
    case AttributionConfidence::Low: return "Low";
  }
  return "Low";
}

namespace {

bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9f) return true;
  }
  return false;
}

std::string_view degraded_message(FailureKind::Name kind, DiarizationPath path) {
  const bool bleed = path == DiarizationPath::MlBleedDegraded;
  switch (kind) {
    case FailureKind::Silent:
      return bleed ? "System audio was silent during capture; speaker labels were recovered from degraded mic "
                     "bleed with low confidence."
                   : "System audio was silent during capture; transcript was left unlabeled.";
    case FailureKind::Sparse:
      return bleed ? "System audio did not contain sustained transcript-aligned remote speech; speaker labels "
                     "were recovered from degraded mic bleed with low confidence."
                   : "System audio did not contain sustained transcript-aligned remote speech; transcript was left "
                     "unlabeled.";
    default:
      return bleed ? "Capture health degraded diarization; speaker labels were recovered from degraded mic bleed "
                     "with low confidence."
                   : "Capture health degraded diarization; transcript was left unlabeled.";
  }
}

}  // namespace

RecordingHealth RecordingHealth::from_degraded_capture(const DegradedCapture& finding, DiarizationPath path) {
  RecordingHealth health;
  health.voice_stem_active_ratio = finding.voice_ratio;
  health.system_stem_active_ratio = finding.system_ratio;
  health.capture_warnings.push_back(CaptureWarning{finding.kind, finding.source,
                                                   std::string(degraded_message(finding.kind.name, path)),
                                                   finding.diagnostic_confidence});
  health.diarization_path = path;
  return health;
}

std::optional<CalendarAssociation> CalendarAssociation::from_event(const calendar::CalendarEvent& event) {
  if (base::text::is_blank(event.id) || base::text::is_blank(event.calendar_id)) return std::nullopt;
  if (event.id.size() > 1024 || event.calendar_id.size() > 1024 || event.account.size() > 320 ||
      event.start.size() > 64)
    return std::nullopt;
  for (const std::string* s : {&event.id, &event.account, &event.calendar_id, &event.start})
    if (has_control(*s)) return std::nullopt;
  auto start = base::timefmt::parse_rfc3339(event.start);
  if (!start) return std::nullopt;
  std::string utc = base::timefmt::format_rfc3339(base::timefmt::to_utc(base::timefmt::to_time_point(*start)));
  utc.replace(utc.size() - 6, 6, "Z");
  return CalendarAssociation{event.id, event.account, event.calendar_id, std::move(utc)};
}

const yaml::Record<ProcessingWarning>& ProcessingWarning::yaml_record() {
  static const yaml::Record<ProcessingWarning> r{
      "ProcessingWarning",
      {yaml::required("step", &ProcessingWarning::step), yaml::required("reason", &ProcessingWarning::reason),
       yaml::optional("timeout_secs", &ProcessingWarning::timeout_secs),
       yaml::optional("message", &ProcessingWarning::message)}};
  return r;
}

const yaml::Record<SpeakerMappingHealth>& SpeakerMappingHealth::yaml_record() {
  using R = SpeakerMappingHealth;
  static const yaml::Record<R> r{
      "SpeakerMappingHealth",
      {yaml::required("status", &R::status), yaml::defaulted("model", &R::model, yaml::Write::unless_empty),
       yaml::required("diarized_speakers", &R::diarized_speakers),
       yaml::required("mapped_speakers", &R::mapped_speakers), yaml::required("attendees", &R::attendees),
       yaml::optional("duration_ms", &R::duration_ms), yaml::optional("reason", &R::reason),
       yaml::optional("last_run", &R::last_run)}};
  return r;
}

const yaml::Record<SummarizationHealth>& SummarizationHealth::yaml_record() {
  using R = SummarizationHealth;
  static const yaml::Record<R> r{
      "SummarizationHealth",
      {yaml::required("status", &R::status), yaml::defaulted("model", &R::model, yaml::Write::unless_empty),
       yaml::optional("template", &R::template_slug), yaml::optional("duration_ms", &R::duration_ms),
       yaml::optional("reason", &R::reason), yaml::optional("last_run", &R::last_run)}};
  return r;
}

const yaml::Record<CalendarAssociation>& CalendarAssociation::yaml_record() {
  using R = CalendarAssociation;
  static const yaml::Record<R> r{"CalendarAssociation",
                                 {yaml::required("id", &R::id), yaml::required("account", &R::account),
                                  yaml::required("calendar_id", &R::calendar_id), yaml::required("start", &R::start)}};
  return r;
}

const yaml::Record<NameCorrection>& NameCorrection::yaml_record() {
  static const yaml::Record<NameCorrection> r{
      "NameCorrection",
      {yaml::required("raw", &NameCorrection::raw), yaml::required("corrected", &NameCorrection::corrected)}};
  return r;
}

const yaml::Record<SpeakerAttribution>& SpeakerAttribution::yaml_record() {
  using R = SpeakerAttribution;
  static const yaml::Record<R> r{"SpeakerAttribution",
                                 {yaml::required("speaker_label", &R::speaker_label), yaml::required("name", &R::name),
                                  yaml::required("confidence", &R::confidence), yaml::required("source", &R::source)}};
  return r;
}

}  // namespace orvane::note::markdown

namespace orvane::note::markdown::yaml {

namespace {

struct OtherCode {
  std::string code;
  static const Record<OtherCode>& yaml_record() {
    static const Record<OtherCode> r{"variant FailureKind::Other", {required("code", &OtherCode::code)}};
    return r;
  }
};

}  // namespace

Read<FailureKind> Codec<FailureKind>::read(const Node& n) {
  constexpr std::string_view other_tag = "!other";
  if (n.tag == other_tag) {
    if (n.kind != Node::Kind::Mapping) return std::unexpected(invalid_type(n, "struct variant"));
    auto data = read_record<OtherCode>(n);
    if (!data) return std::unexpected(std::move(data.error()));
    return FailureKind::other(std::move(data->code));
  }
  if (!n.tag.empty() && n.kind != Node::Kind::Scalar) return std::unexpected(invalid_type(n, "unit variant"));
  auto index = read_enum_index(n, failure_kind_forms);
  if (!index) return std::unexpected(std::move(index.error()));
  const auto name = static_cast<FailureKind::Name>(*index);
  if (name == FailureKind::Other) return std::unexpected(at(n, json::invalid_type("unit variant", "struct variant")));
  return FailureKind{name, {}};
}

Node Codec<FailureKind>::write(const FailureKind& v) {
  if (v.name != FailureKind::Other) return Node::scalar(std::string(written_form(v.name)));
  Node out = Node::mapping();
  out.tag = "!other";
  out.add("code", text_node(v.code));
  return out;
}

const Record<CaptureWarning>& RecordOf<CaptureWarning>::get() {
  static const Record<CaptureWarning> r{
      "CaptureWarning",
      {required("kind", &CaptureWarning::kind), required("source", &CaptureWarning::source),
       required("message", &CaptureWarning::message),
       required("diagnostic_confidence", &CaptureWarning::diagnostic_confidence)}};
  return r;
}

const Record<RecordingHealth>& RecordOf<RecordingHealth>::get() {
  static const Record<RecordingHealth> r{
      "RecordingHealth",
      {optional("voice_stem_active_ratio", &RecordingHealth::voice_stem_active_ratio),
       optional("system_stem_active_ratio", &RecordingHealth::system_stem_active_ratio),
       optional("system_dominant_ratio", &RecordingHealth::system_dominant_ratio),
       defaulted("capture_warnings", &RecordingHealth::capture_warnings, Write::unless_empty),
       optional("diarization_path", &RecordingHealth::diarization_path)}};
  return r;
}

}  // namespace orvane::note::markdown::yaml
