// What a diarization run hands back: the speaker timeline with its embeddings, why a
// run did not happen, and how a capture's system stem failed. Plain records; the note
// keeps the capture enumerations and the speaker attribution in its own forms.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/note/health_records.hpp"
#include "orvane/note/recording_health.hpp"
#include "orvane/speakers/voice_embeddings.hpp"

namespace orvane::speakers::diarize {

using SpeakerSegment = voice::SpeakerSegment;
using Confidence = note::markdown::AttributionConfidence;
using note::markdown::CaptureSource;
using note::markdown::DiagnosticConfidence;
using note::markdown::FailureKind;
using note::markdown::SpeakerAttribution;

// The capture back-end name written into every failure this code builds: the
// loopback-device back-end of the recorder's settings.
inline constexpr std::string_view loopback_capture_backend = "loopback-device";

// "Silent", "BackendUnavailable", ..., `Other { code: "E42" }`.
std::string debug_form(const FailureKind& kind);

struct ObservedSignal {
  std::uint64_t frames_captured = 0;
  float max_rms = 0.0f;
  float avg_rms = 0.0f;
  bool operator==(const ObservedSignal&) const = default;
};
std::string debug_form(const ObservedSignal& signal);

struct StemCaptureFailure {
  std::string backend{loopback_capture_backend};
  FailureKind failure_kind;
  std::optional<float> voice_stem_active_ratio;
  std::optional<float> system_stem_active_ratio;
  ObservedSignal observed;
  CaptureSource source = CaptureSource::System;
  DiagnosticConfidence diagnostic_confidence = DiagnosticConfidence::Inferred;
  bool operator==(const StemCaptureFailure&) const = default;
};

// One region or track that received an embedding.
struct SpeechEmbedding {
  std::vector<float> embedding;
  double embedded_seconds = 0.0;
  double speech_seconds = 0.0;
  bool operator==(const SpeechEmbedding&) const = default;
};

struct DiarizationResult {
  std::vector<SpeakerSegment> segments;
  std::optional<StemCaptureFailure> capture_failure;
  std::map<std::string, std::vector<float>> speaker_embeddings;
  std::map<std::string, std::vector<SpeechEmbedding>> speaker_speech;
  std::uint64_t num_speakers = 0;
  float system_dominant_ratio = 0.0f;
  float voice_dominant_ratio = 0.0f;
  // Segments come from per-second stem energy: lines may look 2 s ahead, not 0.5 s.
  bool stem_attributed = false;
  // The entry point must check the system stem's share of speech before accepting it.
  bool capture_check = false;
  bool operator==(const DiarizationResult&) const = default;
};

struct DiarizationUnavailable {
  struct Disabled {};
  struct NoEngine {};
  struct EngineFailed { std::string message; };
  struct SystemStemOnlyFailed {};
  struct LeaseHeld {};
  struct DeadlineExceeded {};
  struct Panicked {};
  struct CapabilityRejected {};
  using Variant = std::variant<Disabled, NoEngine, EngineFailed, SystemStemOnlyFailed, LeaseHeld,
                               DeadlineExceeded, Panicked, CapabilityRejected>;

  Variant value;
  std::string detail() const;
  template <class V>
  bool is() const { return std::holds_alternative<V>(value); }
};

// Diarized, Degraded (the system stem was unusable) or Unavailable.
using DiarizationOutcome = std::variant<DiarizationResult, StemCaptureFailure, DiarizationUnavailable>;

// What named a speaker label. Any text outside the seven names is kept as written, so
// a source this version does not know is written back unchanged.
struct AttributionSource {
  enum Name : std::uint8_t {
    Deterministic, Llm, Enrollment, Manual, MlBleedDegraded, StemRecovery, UiActiveSpeaker, Other,
  };
  Name name = Deterministic;
  std::string other;

  static AttributionSource from_text(std::string_view text);
  std::string text() const;
  // As people read it: "Deterministic", "Llm", "MlBleedDegraded", ..., and a source
  // this version does not know as Unknown("its text"), the text quoted and escaped.
  std::string display_text() const;
  bool operator==(const AttributionSource&) const = default;
};

}  // namespace orvane::speakers::diarize

namespace orvane::speakers::diarize {

// Speaker labels, other than the excluded ones, with at least 0.5 s of segment time.
std::size_t count_substantial_speakers(const std::vector<SpeakerSegment>& segments,
                                       std::span<const std::string_view> excluded = {});

}  // namespace orvane::speakers::diarize
