#include "orvane/note/json_forms.hpp"

#include "orvane/base/json/nlohmann.hpp"

namespace orvane::json {

namespace {

// The data of FailureKind "other", read as a record of its own.
struct OtherCode {
  std::string code;

  static const Record<OtherCode>& json_record() {
    static const Record<OtherCode> r{"variant FailureKind::Other", {required("code", &OtherCode::code)}};
    return r;
  }
};

}  // namespace

Read<note::markdown::FailureKind> Codec<note::markdown::FailureKind>::read(Reader& r) {
  auto tag = read_tag(r, note::markdown::failure_kind_forms);
  if (!tag) return std::unexpected(std::move(tag.error()));
  note::markdown::FailureKind out{static_cast<note::markdown::FailureKind::Name>(tag->index), {}};
  const bool other = out.name == note::markdown::FailureKind::Other;
  if (!tag->object) {
    // Placed by the record around it, as for any failure of a variant's shape.
    if (other) return std::unexpected(invalid_type("unit variant", "struct variant"));
    return out;
  }
  if (other) {
    auto data = read_record<OtherCode>(r);
    if (!data) return std::unexpected(std::move(data.error()));
    out.code = std::move(data->code);
  } else if (auto unit = read_unit(r); !unit) {
    return std::unexpected(std::move(unit.error()));
  }
  if (auto closed = end_variant(r); !closed) return std::unexpected(std::move(closed.error()));
  return out;
}

Json Codec<note::markdown::FailureKind>::write(const note::markdown::FailureKind& v) {
  const std::string form(note::markdown::written_form(v.name));
  if (v.name != note::markdown::FailureKind::Other) return form;
  Json out = Json::object();
  out[form] = Json{{"code", v.code}};
  return out;
}

const Record<note::markdown::CaptureWarning>& RecordOf<note::markdown::CaptureWarning>::get() {
  using note::markdown::CaptureWarning;
  static const Record<CaptureWarning> r{
      "CaptureWarning",
      {
          required("kind", &CaptureWarning::kind),
          required("source", &CaptureWarning::source),
          required("message", &CaptureWarning::message),
          required("diagnostic_confidence", &CaptureWarning::diagnostic_confidence),
      }};
  return r;
}

// Every field has a default; the writer leaves out what is absent or empty.
const Record<note::markdown::RecordingHealth>& RecordOf<note::markdown::RecordingHealth>::get() {
  using note::markdown::RecordingHealth;
  static const Record<RecordingHealth> r{
      "RecordingHealth",
      {
          optional_defaulted("voice_stem_active_ratio", &RecordingHealth::voice_stem_active_ratio, Write::unless_empty),
          optional_defaulted("system_stem_active_ratio", &RecordingHealth::system_stem_active_ratio,
                             Write::unless_empty),
          optional_defaulted("system_dominant_ratio", &RecordingHealth::system_dominant_ratio, Write::unless_empty),
          defaulted("capture_warnings", &RecordingHealth::capture_warnings, Write::unless_empty),
          optional_defaulted("diarization_path", &RecordingHealth::diarization_path, Write::unless_empty),
      }};
  return r;
}

}  // namespace orvane::json
