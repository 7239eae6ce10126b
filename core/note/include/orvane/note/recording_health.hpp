// The recording-health block of a meeting note: how healthy the captured stems were,
// what was wrong with them and how the speaker labels were obtained. Records and the
// written forms of their enumerations only; the note's YAML and the job record's JSON
// read and write them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::note::markdown {

// Which stem a capture warning concerns: the microphone, the call audio, both, or the
// capture backend itself.
enum class CaptureSource : std::uint8_t { Voice, System, Both, Backend };

// How sure a warning's diagnosis is.
enum class DiagnosticConfidence : std::uint8_t { High, Inferred };

// How the transcript's speaker labels were obtained.
enum class DiarizationPath : std::uint8_t { StemEnergy, Ml, MlBleedDegraded, None };

// Why a capture stem is unusable. Every kind but Other is a bare word; Other carries a
// free code text, which stays empty for the other kinds.
struct FailureKind {
  enum Name : std::uint8_t {
    Silent, Sparse, Missing, BackendUnavailable, StreamError, SourceStarved,
    UnsupportedFormat, MisconfiguredRoute, PermissionDenied, RouteUnavailable, Other,
  };
  Name name = Silent;
  std::string code;

  static FailureKind other(std::string code) { return FailureKind{Other, std::move(code)}; }
  bool operator==(const FailureKind&) const = default;
};

// Written forms, indexed by enumerator, in the order readers list them as expected.
inline constexpr std::array<std::string_view, 4> capture_source_forms = {"voice", "system", "both", "backend"};
inline constexpr std::array<std::string_view, 2> diagnostic_confidence_forms = {"high", "inferred"};
inline constexpr std::array<std::string_view, 4> diarization_path_forms = {"stem-energy", "ml",
                                                                           "ml-bleed-degraded", "none"};
inline constexpr std::array<std::string_view, 11> failure_kind_forms = {
    "silent",           "sparse",           "missing",           "backend-unavailable",
    "stream-error",     "source-starved",   "unsupported-format", "misconfigured-route",
    "permission-denied", "route-unavailable", "other",
};

constexpr std::string_view written_form(CaptureSource v) { return capture_source_forms[static_cast<std::size_t>(v)]; }
constexpr std::string_view written_form(DiagnosticConfidence v) {
  return diagnostic_confidence_forms[static_cast<std::size_t>(v)];
}
constexpr std::string_view written_form(DiarizationPath v) {
  return diarization_path_forms[static_cast<std::size_t>(v)];
}
constexpr std::string_view written_form(FailureKind::Name v) { return failure_kind_forms[static_cast<std::size_t>(v)]; }

// One finding about a captured stem. Every field is required in a note.
struct CaptureWarning {
  FailureKind kind;
  CaptureSource source = CaptureSource::Voice;
  std::string message;
  DiagnosticConfidence diagnostic_confidence = DiagnosticConfidence::High;

  bool operator==(const CaptureWarning&) const = default;
};

// The finding with which speaker identification reports a degraded capture stem.
struct DegradedCapture {
  std::string message;
  FailureKind kind;
  std::optional<float> voice_ratio;
  std::optional<float> system_ratio;
  DiagnosticConfidence diagnostic_confidence = DiagnosticConfidence::High;
  CaptureSource source = CaptureSource::System;
};

// Fields in write order; every one may be absent (or empty).
struct RecordingHealth {
  std::optional<float> voice_stem_active_ratio;
  std::optional<float> system_stem_active_ratio;
  std::optional<float> system_dominant_ratio;
  std::vector<CaptureWarning> capture_warnings;
  std::optional<DiarizationPath> diarization_path;

  // The note's account of a degraded capture: one warning whose message says what
  // became of the speaker labels (the finding's own message is not kept).
  static RecordingHealth from_degraded_capture(const DegradedCapture& finding, DiarizationPath path);
  bool operator==(const RecordingHealth&) const = default;
};

}  // namespace orvane::note::markdown
