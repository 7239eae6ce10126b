// The JSON forms of the meeting note's records and enumerations where other records
// carry them (the job record's recording health, consent and content type).
#pragma once

#include "orvane/base/json/record.hpp"
#include "orvane/note/note_kinds.hpp"
#include "orvane/note/recording_health.hpp"

namespace orvane::json {

template <>
struct EnumForms<note::markdown::ContentType> {
  static constexpr const auto& forms = note::markdown::content_type_forms;
};
template <>
struct EnumForms<note::markdown::ConsentBasis> {
  static constexpr const auto& forms = note::markdown::consent_basis_forms;
};
template <>
struct EnumForms<note::markdown::CaptureSource> {
  static constexpr const auto& forms = note::markdown::capture_source_forms;
};
template <>
struct EnumForms<note::markdown::DiagnosticConfidence> {
  static constexpr const auto& forms = note::markdown::diagnostic_confidence_forms;
};
template <>
struct EnumForms<note::markdown::DiarizationPath> {
  static constexpr const auto& forms = note::markdown::diarization_path_forms;
};

// A bare spelling for every kind but "other", which carries its code:
// {"other":{"code":"..."}} (or {"other":["..."]}); the bare string "other" fails.
template <>
struct Codec<note::markdown::FailureKind> {
  static Read<note::markdown::FailureKind> read(Reader& r);
  static Json write(const note::markdown::FailureKind& v);
};

template <>
struct RecordOf<note::markdown::CaptureWarning> {
  static const Record<note::markdown::CaptureWarning>& get();
};
template <>
struct RecordOf<note::markdown::RecordingHealth> {
  static const Record<note::markdown::RecordingHealth>& get();
};

}  // namespace orvane::json
