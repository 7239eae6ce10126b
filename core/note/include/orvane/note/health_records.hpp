// How a note came to be: processing outcome and warnings, capture and debrief state,
// speaker-naming and re-summarization health, the chosen calendar occurrence, name
// corrections and the speaker map. Records with their YAML tables; the recording
// health block itself is declared in recording_health.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/json/record.hpp"
#include "orvane/calendar/event.hpp"
#include "orvane/note/json_forms.hpp"
#include "orvane/note/recording_health.hpp"
#include "orvane/note/yaml_record.hpp"

namespace orvane::note::markdown {

enum class OutputStatus : std::uint8_t { Complete, NoSpeech, TranscriptOnly, Degraded };
enum class CapturePolicy : std::uint8_t { None };
enum class DebriefStatus : std::uint8_t { Pending, Complete, NotApplicable };
enum class AttributionConfidence : std::uint8_t { High, Medium, Low };

// "High", "Medium", "Low": a confidence as people read it (its JSON and YAML forms
// are lower case).
std::string_view display_text(AttributionConfidence confidence);

struct ProcessingWarning {
  std::string step;
  std::string reason;
  std::optional<std::uint64_t> timeout_secs;
  std::optional<std::string> message;

  static const yaml::Record<ProcessingWarning>& yaml_record();
  bool operator==(const ProcessingWarning&) const = default;
};

struct SpeakerMappingHealth {
  std::string status;
  std::string model;
  std::uint64_t diarized_speakers = 0;
  std::uint64_t mapped_speakers = 0;
  std::uint64_t attendees = 0;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> reason;
  std::optional<std::string> last_run;

  static const yaml::Record<SpeakerMappingHealth>& yaml_record();
  bool operator==(const SpeakerMappingHealth&) const = default;
};

struct SummarizationHealth {
  std::string status;
  std::string model;
  std::optional<std::string> template_slug;  // key `template`
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> reason;
  std::optional<std::string> last_run;

  static const yaml::Record<SummarizationHealth>& yaml_record();
  bool operator==(const SummarizationHealth&) const = default;
};

// The calendar occurrence explicitly chosen for a recording; equal only when all four
// texts are equal byte for byte.
struct CalendarAssociation {
  std::string id;
  std::string account;
  std::string calendar_id;
  std::string start;  // canonical UTC RFC 3339

  // None when the event cannot name one occurrence safely (blank or oversized ids,
  // control characters, a start without an offset).
  static std::optional<CalendarAssociation> from_event(const calendar::CalendarEvent& event);
  static const yaml::Record<CalendarAssociation>& yaml_record();
  bool operator==(const CalendarAssociation&) const = default;
};

struct NameCorrection {
  std::string raw;
  std::string corrected;

  static const yaml::Record<NameCorrection>& yaml_record();
  bool operator==(const NameCorrection&) const = default;
};

// How one transcript speaker label was named. `source` is one of the known spellings
// (deterministic, llm, enrollment, manual, ml-bleed-degraded, stem-recovery,
// ui-active-speaker) or any other text, kept as written.
struct SpeakerAttribution {
  std::string speaker_label;
  std::string name;
  AttributionConfidence confidence = AttributionConfidence::High;
  std::string source;

  static const yaml::Record<SpeakerAttribution>& yaml_record();
  bool operator==(const SpeakerAttribution&) const = default;
};

}  // namespace orvane::note::markdown

namespace orvane::json {

template <>
struct EnumForms<note::markdown::OutputStatus> {
  static constexpr std::array<std::string_view, 4> forms = {"complete", "no-speech", "transcript-only", "degraded"};
};
template <>
struct EnumForms<note::markdown::CapturePolicy> {
  static constexpr std::array<std::string_view, 1> forms = {"none"};
};
template <>
struct EnumForms<note::markdown::DebriefStatus> {
  static constexpr std::array<std::string_view, 3> forms = {"pending", "complete", "not-applicable"};
};
template <>
struct EnumForms<note::markdown::AttributionConfidence> {
  static constexpr std::array<std::string_view, 3> forms = {"high", "medium", "low"};
};

}  // namespace orvane::json

namespace orvane::note::markdown::yaml {

// A bare spelling for every kind but "other", which is a mapping tagged !other holding
// its `code`; the bare word other is refused.
template <>
struct Codec<FailureKind> {
  static Read<FailureKind> read(const Node& n);
  static Node write(const FailureKind& v);
};
template <>
struct RecordOf<CaptureWarning> {
  static const Record<CaptureWarning>& get();
};
template <>
struct RecordOf<RecordingHealth> {
  static const Record<RecordingHealth>& get();
};

}  // namespace orvane::note::markdown::yaml
