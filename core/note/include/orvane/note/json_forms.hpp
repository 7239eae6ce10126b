// The JSON forms of the meeting note's records and enumerations where other records
// carry them (the job record's recording health, consent and content type).
#pragma once

#include "orvane/base/json/record.hpp"
#include "orvane/note/note_kinds.hpp"
#include "orvane/note/recording_health.hpp"

namespace orvane::json {

template <>
struct EnumForms<markdown::ContentType> {
  static constexpr const auto& forms = markdown::content_type_forms;
};
template <>
struct EnumForms<markdown::ConsentBasis> {
  static constexpr const auto& forms = markdown::consent_basis_forms;
};
template <>
struct EnumForms<markdown::CaptureSource> {
  static constexpr const auto& forms = markdown::capture_source_forms;
};
template <>
struct EnumForms<markdown::DiagnosticConfidence> {
  static constexpr const auto& forms = markdown::diagnostic_confidence_forms;
};
template <>
struct EnumForms<markdown::DiarizationPath> {
  static constexpr const auto& forms = markdown::diarization_path_forms;
};

// A bare spelling for every kind but "other", which carries its code:
// {"other":{"code":"..."}} (or {"other":["..."]}); the bare string "other" fails.
template <>
struct Codec<markdown::FailureKind> {
  static Read<markdown::FailureKind> read(Reader& r);
  static Json write(const markdown::FailureKind& v);
};

template <>
struct RecordOf<markdown::CaptureWarning> {
  static const Record<markdown::CaptureWarning>& get();
};
template <>
struct RecordOf<markdown::RecordingHealth> {
  static const Record<markdown::RecordingHealth>& get();
};

}  // namespace orvane::json
