// The events of the event log, one struct per kind. A line of the log is the envelope
// (`v`, `seq`, `timestamp`) and one of these, flattened into the same JSON object after
// `event_type`; members are written in the order they are declared here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"

#include "orvane/base/json/reader.hpp"

namespace orvane::events {

// The kinds in declaration order, which `OrvaneEvent` follows.
enum class EventKind : std::uint8_t {
  RecordingStarted, RecordingCompleted, SpeakersRefined, MeetingReady, AudioProcessed,
  WatchProcessed, NoteAdded, SensitiveMarker, VaultSynced, VoiceMemoProcessed,
  DeviceChanged, MeetingInsightExtracted, KnowledgeUpdated, MicMuted, MicUnmuted,
  LiveUtteranceFinal, ScreenContextUnavailable, SensitivityOverride, AgentAnnotation,
};

// The `event_type` the log writes for each kind ("recording.started").
std::string_view event_type_of(EventKind kind);
// Every accepted `event_type`, older spellings included ("RecordingCompleted"); the
// match is exact: letter case and white space count.
std::optional<EventKind> kind_of_event_type(std::string_view event_type);
// Every `event_type` accepted for `kind`, the written one among them.
std::vector<std::string_view> event_type_spellings(EventKind kind);

struct RecordingStarted {
  std::optional<std::string> session_id;
  std::string source;
  std::vector<std::string> capabilities;
  bool operator==(const RecordingStarted&) const = default;
};

struct RecordingCompleted {
  std::string path;
  std::string title;
  std::uint64_t word_count = 0;
  std::string content_type;
  std::string duration;
  bool operator==(const RecordingCompleted&) const = default;
};

struct SpeakersRefined {
  std::string path;
  bool rewritten = false;
  std::optional<std::string> skipped;
  std::uint64_t speakers = 0;
  bool operator==(const SpeakersRefined&) const = default;
};

struct MeetingReady {
  std::string path;
  std::string meeting_id;
  std::string title;
  bool restricted = false;
  bool operator==(const MeetingReady&) const = default;
};

struct AudioProcessed {
  std::string path;
  std::string title;
  std::uint64_t word_count = 0;
  std::string content_type;
  std::string source_path;
  bool operator==(const AudioProcessed&) const = default;
};

struct WatchProcessed {
  std::string path;
  std::string title;
  std::uint64_t word_count = 0;
  std::string source_path;
  bool operator==(const WatchProcessed&) const = default;
};

struct NoteAdded {
  std::string meeting_path;
  std::string text;
  bool operator==(const NoteAdded&) const = default;
};

struct SensitiveMarker {
  std::string session_id;
  std::string text;
  bool operator==(const SensitiveMarker&) const = default;
};

struct VaultSynced {
  std::string source_path;
  std::string vault_path;
  std::string strategy;
  bool operator==(const VaultSynced&) const = default;
};

struct VoiceMemoProcessed {
  std::string path;
  std::string title;
  std::uint64_t word_count = 0;
  std::string source_path;
  std::optional<std::string> device;
  bool operator==(const VoiceMemoProcessed&) const = default;
};

struct DeviceChanged {
  std::string old_device;
  std::string new_device;
  bool operator==(const DeviceChanged&) const = default;
};

enum class InsightKind : std::uint8_t { Decision, Commitment, Approval, Question, Blocker, FollowUp, Risk };
// Declared weakest first; insights compare by this order.
enum class InsightConfidence : std::uint8_t { Tentative, Inferred, Strong, Explicit };

// Written and read exactly so, indexed by enumerator.
inline constexpr std::array<std::string_view, 7> insight_kind_forms = {
    "decision", "commitment", "approval", "question", "blocker", "follow_up", "risk"};
inline constexpr std::array<std::string_view, 4> insight_confidence_forms = {"tentative", "inferred", "strong",
                                                                             "explicit"};

constexpr std::string_view written_form(InsightKind v) { return insight_kind_forms[static_cast<std::size_t>(v)]; }
constexpr std::string_view written_form(InsightConfidence v) {
  return insight_confidence_forms[static_cast<std::size_t>(v)];
}

struct MeetingInsight {
  InsightKind kind = InsightKind::Decision;
  std::string content;
  InsightConfidence confidence = InsightConfidence::Tentative;
  std::vector<std::string> participants;
  std::optional<std::string> owner;
  std::optional<std::string> deadline;
  std::optional<std::string> topic;
  std::string source_meeting;
  bool operator==(const MeetingInsight&) const = default;
};

struct MeetingInsightExtracted {
  MeetingInsight insight;
  std::string meeting_title;
  bool operator==(const MeetingInsightExtracted&) const = default;
};

struct KnowledgeUpdated {
  std::string meeting_path;
  std::uint64_t facts_written = 0;
  std::uint64_t facts_skipped = 0;
  std::vector<std::string> people_updated;
  bool operator==(const KnowledgeUpdated&) const = default;
};

struct MicMuted {
  std::string source;
  bool operator==(const MicMuted&) const = default;
};

struct MicUnmuted {
  std::string source;
  bool operator==(const MicUnmuted&) const = default;
};

struct LiveUtteranceFinal {
  std::optional<std::string> session_id;
  std::string source;
  std::string transcript_path;
  std::uint64_t line = 0;
  std::string text;
  std::optional<std::string> speaker;
  std::uint64_t offset_ms = 0;
  std::uint64_t duration_ms = 0;
  bool operator==(const LiveUtteranceFinal&) const = default;
};

struct ScreenContextUnavailable {
  std::string reason;
  std::string message;
  bool operator==(const ScreenContextUnavailable&) const = default;
};

struct SensitivityOverride {
  std::string surface;
  std::optional<std::string> query;
  bool operator==(const SensitivityOverride&) const = default;
};

struct AgentAnnotationAgent {
  std::string id;
  std::vector<std::string> tools;
  bool operator==(const AgentAnnotationAgent&) const = default;
};

struct AgentAnnotationSpan {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  bool operator==(const AgentAnnotationSpan&) const = default;
};

struct AgentAnnotationTarget {
  std::optional<std::string> meeting_id;
  std::optional<std::string> meeting_path;
  std::optional<AgentAnnotationSpan> span;
  bool operator==(const AgentAnnotationTarget&) const = default;
};

struct AgentAnnotation {
  AgentAnnotationAgent agent;
  std::string subkind;
  AgentAnnotationTarget target;
  std::string body;
  std::vector<std::string> citations;
  std::string confidence;
  nlohmann::ordered_json provenance;  // any JSON value; null when unset
  bool operator==(const AgentAnnotation&) const = default;
};

// In the kinds' declaration order, which `EventKind` follows.
using OrvaneEvent =
    std::variant<RecordingStarted, RecordingCompleted, SpeakersRefined, MeetingReady, AudioProcessed,
                 WatchProcessed, NoteAdded, SensitiveMarker, VaultSynced, VoiceMemoProcessed, DeviceChanged,
                 MeetingInsightExtracted, KnowledgeUpdated, MicMuted, MicUnmuted, LiveUtteranceFinal,
                 ScreenContextUnavailable, SensitivityOverride, AgentAnnotation>;

inline EventKind kind_of(const OrvaneEvent& event) { return static_cast<EventKind>(event.index()); }

// The event as one JSON object: `event_type` with the kind's written name, then the
// kind's members in declaration order. Optional texts of `VoiceMemoProcessed` and
// `LiveUtteranceFinal` are written as `null`, other optional texts and the lists
// `capabilities`, `citations`, `participants` and `tools` are left out when absent or
// empty; `people_updated` and `provenance` are always written.
nlohmann::ordered_json event_json(const OrvaneEvent& event);

// An event from the text of one JSON object: `event_type` may stand anywhere, members
// the kind does not have are skipped (and so lost when the event is written again).
json::Read<OrvaneEvent> read_event(std::string_view object);

}  // namespace orvane::events
