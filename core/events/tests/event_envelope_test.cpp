#include <gtest/gtest.h>

#include "orvane/events/envelope.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::events {
namespace {

constexpr std::string_view stamp = R"("timestamp":"2025-03-04T09:15:27+01:00")";

std::string line(std::string_view members) { return "{" + std::string(members) + "}"; }

std::string outcome(std::string_view text) {
  auto e = parse_event_line(text);
  return e ? "read" : e.error().message;
}

TEST(EventLogLine, ReaderCases) {
  const std::string s(stamp);
  const std::pair<std::string, std::string> cases[] = {
      {line(s + R"(,"event_type":"MicMuted","source":"mic")"), "read"},
      {line(R"("event_type":"MicMuted","v":1,"seq":3)"), "missing field `timestamp`"},
      {line(s + R"(,"source":"mic")"), "missing field `event_type`"},
      {line(s + R"(,"event_type":"recording.paused")"),
       "unknown variant `recording.paused`, expected one of `recording.started`, `RecordingCompleted`, "
       "`recording.completed`, `notes.speakers_refined`, `meeting.ready`, `AudioProcessed`, `WatchProcessed`, "
       "`NoteAdded`, `sensitive.marker`, `VaultSynced`, `VoiceMemoProcessed`, `DeviceChanged`, "
       "`MeetingInsightExtracted`, `meeting.insight.detected`, `KnowledgeUpdated`, `MicMuted`, `MicUnmuted`, "
       "`LiveUtteranceFinal`, `live.utterance.final`, `screen_context.unavailable`, `sensitivity.override`, "
       "`agent.annotation`"},
      {line(s + R"(,"event_type":5)"), "invalid type: integer `5`, expected variant identifier"},
      {line(s + R"(,"event_type":"MicMuted","event_type":"MicMuted")"), "duplicate field `event_type`"},
      {line(s + R"(,"seq":1,"event_type":"MicMuted","seq":2)"), "duplicate field `seq`"},
      {line(s + R"(,"v":-1,"event_type":"MicMuted")"), "invalid value: integer `-1`, expected u32"},
      {line(s + R"(,"seq":1.0,"event_type":"MicMuted")"), "invalid type: floating point `1.0`, expected u64"},
      {line(R"("timestamp":"2025-03-04","event_type":"MicMuted")"), "premature end of input"},
      {"[" + s.substr(12) + R"(,"MicMuted"])", "invalid type: sequence, expected struct EventEnvelope"},
      {line(s + R"(,"event_type":"MicMuted","source":"a")") + line(s + R"(,"event_type":"MicMuted")"),
       "trailing characters"},
      {line(s + R"(,"event_type":"MicMuted","source":"a")") + " \r\n", "read"},
      // The event's own members are read after the envelope's: a repeated or missing one.
      {line(s + R"(,"source":"a","event_type":"MicMuted","source":"b")"), "duplicate field `source`"},
      {line(s + R"(,"event_type":"MicMuted")"), "missing field `source`"},
      {line(s + ",\"event_type\":\"MicMuted\",\"source\":\"\xc3\x28\""), "invalid unicode code point"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome(text), want) << text;
}

TEST(EventLogLine, EnvelopeKeysMayStandAnywhereAndTheRestGoesToTheEvent) {
  test_support::ScopedTz tz("CET-1");
  auto minimal = parse_event_line(line(std::string(stamp) + R"(,"event_type":"MicUnmuted","source":"toggle")"));
  ASSERT_TRUE(minimal) << minimal.error().text();
  EXPECT_EQ(minimal->v, 1u);
  EXPECT_EQ(minimal->seq, 0u);
  EXPECT_EQ(minimal->timestamp.hour, 9);
  EXPECT_EQ(minimal->event, OrvaneEvent(MicUnmuted{"toggle"}));

  auto mixed = parse_event_line(
      R"({"path":"a.md","v":2,"event_type":"RecordingCompleted","seq":41,"title":"T","extra":[{"x":1}],)" +
      std::string(stamp) + R"(,"word_count":3,"content_type":"memo","duration":"42s"})");
  ASSERT_TRUE(mixed) << mixed.error().text();
  EXPECT_EQ(mixed->v, 2u);
  EXPECT_EQ(mixed->seq, 41u);
  EXPECT_EQ(mixed->event, OrvaneEvent(RecordingCompleted{"a.md", "T", 3, "memo", "42s"}));
}

TEST(EventLogLine, EventTypeSpellings) {
  EXPECT_EQ(kind_of_event_type("recording.completed"), EventKind::RecordingCompleted);
  EXPECT_EQ(kind_of_event_type("meeting.insight.detected"), EventKind::MeetingInsightExtracted);
  EXPECT_EQ(kind_of_event_type("recordingcompleted"), std::nullopt);
  EXPECT_EQ(event_type_of(EventKind::LiveUtteranceFinal), "live.utterance.final");
  EXPECT_EQ(event_type_of(EventKind::AgentAnnotation), "agent.annotation");
  for (std::uint8_t k = 0; k <= static_cast<std::uint8_t>(EventKind::AgentAnnotation); ++k)
    EXPECT_EQ(kind_of_event_type(event_type_of(EventKind(k))), EventKind(k));
}

}  // namespace
}  // namespace orvane::events
