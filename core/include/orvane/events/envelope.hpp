// One line of the event log (`events.jsonl` and its rotated predecessors): the
// envelope keys `v`, `seq` and `timestamp`, and beside them, in the same object, the
// keys of one event tagged by `event_type`. The reader resolves the event's kind and
// hands its keys on untouched; typing each kind's fields is the event log's business.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/json/record.hpp"
#include "orvane/timefmt.hpp"

namespace orvane::events {

enum class EventKind : std::uint8_t {
  RecordingStarted, RecordingCompleted, SpeakersRefined, MeetingReady, AudioProcessed,
  WatchProcessed, NoteAdded, SensitiveMarker, VaultSynced, VoiceMemoProcessed,
  DeviceChanged, MeetingInsightExtracted, KnowledgeUpdated, MicMuted, MicUnmuted,
  LiveUtteranceFinal, ScreenContextUnavailable, SensitivityOverride, AgentAnnotation,
};

// The `event_type` the log writes for each kind ("recording.started").
std::string_view event_type_of(EventKind kind);
// Every accepted `event_type`, older spellings included ("RecordingCompleted").
std::optional<EventKind> kind_of_event_type(std::string_view event_type);

// An event as the line holds it: its kind, and its other keys in order of appearance,
// a repeated key kept twice for the event's own reader to refuse.
struct RawEvent {
  EventKind kind = EventKind::NoteAdded;
  std::vector<std::pair<std::string, json::Json>> fields;

  bool operator==(const RawEvent&) const = default;
};

// `timestamp` is held in local time.
struct EventEnvelope {
  std::uint32_t v = 1;
  std::uint64_t seq = 0;
  timefmt::DateTime timestamp;
  RawEvent event;

  bool operator==(const EventEnvelope&) const = default;
};

// One line, from its text or its raw bytes alike: exactly one JSON object (never the
// array shape). A failure is the line's; callers skip it and read on.
json::Read<EventEnvelope> parse_event_line(std::string_view line);

}  // namespace orvane::events
