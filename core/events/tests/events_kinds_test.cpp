#include <gtest/gtest.h>

#include "orvane/base/json/record.hpp"
#include "orvane/events/envelope.hpp"
#include "orvane/events/kinds.hpp"
#include "kinds_json.hpp"

namespace orvane::events {
namespace {

std::string written(const OrvaneEvent& e) { return json::dump(event_json(e)); }

std::string outcome(std::string_view text) {
  auto e = read_event(text);
  return e ? "read" : e.error().message;
}

MeetingInsight full_insight() {
  return {InsightKind::FollowUp, "Send the deck", InsightConfidence::Explicit, {"Ana", "Bo"}, "Ana", "Friday",
          "sales", "2025-03-04-sync.md"};
}

// Each kind written in full, then with what may be left out left out: the written
// text is exact (member order, `null` or absent), and it reads back as the same event.
TEST(EventKinds, EachKindWritesItsMembersInOrderAndReadsBack) {
  const std::pair<OrvaneEvent, std::string> cases[] = {
      {RecordingStarted{"s1", "capture", {"audio.capture", "mode.meeting"}},
       R"({"event_type":"recording.started","session_id":"s1","source":"capture","capabilities":["audio.capture","mode.meeting"]})"},
      {RecordingStarted{std::nullopt, "dictation", {}}, R"({"event_type":"recording.started","source":"dictation"})"},
      {RecordingCompleted{"/m/a.md", "Sync", 12, "meeting", "12m 5s"},
       R"({"event_type":"recording.completed","path":"/m/a.md","title":"Sync","word_count":12,"content_type":"meeting","duration":"12m 5s"})"},
      {SpeakersRefined{"/m/a.md", true, "no voices", 3},
       R"({"event_type":"notes.speakers_refined","path":"/m/a.md","rewritten":true,"skipped":"no voices","speakers":3})"},
      {SpeakersRefined{"/m/a.md", false, std::nullopt, 0},
       R"({"event_type":"notes.speakers_refined","path":"/m/a.md","rewritten":false,"speakers":0})"},
      {MeetingReady{"/m/a.md", "id-1", "", true},
       R"({"event_type":"meeting.ready","path":"/m/a.md","meeting_id":"id-1","title":"","restricted":true})"},
      {AudioProcessed{"/m/a.md", "Sync", 12, "memo", "/in/a.wav"},
       R"({"event_type":"AudioProcessed","path":"/m/a.md","title":"Sync","word_count":12,"content_type":"memo","source_path":"/in/a.wav"})"},
      {WatchProcessed{"/m/a.md", "Sync", 0, "/in/a.m4a"},
       R"({"event_type":"WatchProcessed","path":"/m/a.md","title":"Sync","word_count":0,"source_path":"/in/a.m4a"})"},
      {NoteAdded{"/m/a.md", "remember"}, R"({"event_type":"NoteAdded","meeting_path":"/m/a.md","text":"remember"})"},
      {SensitiveMarker{"s9", "off the record"},
       R"({"event_type":"sensitive.marker","session_id":"s9","text":"off the record"})"},
      {VaultSynced{"/m/a.md", "/v/a.md", "copy"},
       R"({"event_type":"VaultSynced","source_path":"/m/a.md","vault_path":"/v/a.md","strategy":"copy"})"},
      {VoiceMemoProcessed{"/m/memo.md", "Memo", 4, "/in/m.m4a", "Phone"},
       R"({"event_type":"VoiceMemoProcessed","path":"/m/memo.md","title":"Memo","word_count":4,"source_path":"/in/m.m4a","device":"Phone"})"},
      {VoiceMemoProcessed{"/m/memo.md", "Memo", 4, "/in/m.m4a", std::nullopt},
       R"({"event_type":"VoiceMemoProcessed","path":"/m/memo.md","title":"Memo","word_count":4,"source_path":"/in/m.m4a","device":null})"},
      {DeviceChanged{"Built-in", "Headset"},
       R"({"event_type":"DeviceChanged","old_device":"Built-in","new_device":"Headset"})"},
      {MeetingInsightExtracted{full_insight(), "Sync"},
       R"({"event_type":"meeting.insight.detected","insight":{"kind":"follow_up","content":"Send the deck","confidence":"explicit","participants":["Ana","Bo"],"owner":"Ana","deadline":"Friday","topic":"sales","source_meeting":"2025-03-04-sync.md"},"meeting_title":"Sync"})"},
      {MeetingInsightExtracted{{InsightKind::Risk, "Churn", InsightConfidence::Tentative, {}, {}, {}, {}, "m.md"}, "T"},
       R"({"event_type":"meeting.insight.detected","insight":{"kind":"risk","content":"Churn","confidence":"tentative","source_meeting":"m.md"},"meeting_title":"T"})"},
      {KnowledgeUpdated{"/m/a.md", 2, 1, {"Ana"}},
       R"({"event_type":"KnowledgeUpdated","meeting_path":"/m/a.md","facts_written":2,"facts_skipped":1,"people_updated":["Ana"]})"},
      {KnowledgeUpdated{"/m/a.md", 0, 0, {}},
       R"({"event_type":"KnowledgeUpdated","meeting_path":"/m/a.md","facts_written":0,"facts_skipped":0,"people_updated":[]})"},
      {MicMuted{"toggle"}, R"({"event_type":"MicMuted","source":"toggle"})"},
      {MicUnmuted{"toggle"}, R"({"event_type":"MicUnmuted","source":"toggle"})"},
      {LiveUtteranceFinal{"s2", "standalone", "/d/live.jsonl", 1, "Hello.", "Ana", 1500, 900},
       R"({"event_type":"live.utterance.final","session_id":"s2","source":"standalone","transcript_path":"/d/live.jsonl","line":1,"text":"Hello.","speaker":"Ana","offset_ms":1500,"duration_ms":900})"},
      {LiveUtteranceFinal{std::nullopt, "recording-sidecar", "/d/live.jsonl", 2, "Hi.", std::nullopt, 0, 0},
       R"({"event_type":"live.utterance.final","session_id":null,"source":"recording-sidecar","transcript_path":"/d/live.jsonl","line":2,"text":"Hi.","speaker":null,"offset_ms":0,"duration_ms":0})"},
      {ScreenContextUnavailable{"screen-recording-permission", "Allow screen recording."},
       R"({"event_type":"screen_context.unavailable","reason":"screen-recording-permission","message":"Allow screen recording."})"},
      {SensitivityOverride{"search", "budget"},
       R"({"event_type":"sensitivity.override","surface":"search","query":"budget"})"},
      {SensitivityOverride{"cli", std::nullopt}, R"({"event_type":"sensitivity.override","surface":"cli"})"},
      {AgentAnnotation{{"agent-7", {"grep"}},
                       "summary",
                       {"id-1", "/m/a.md", AgentAnnotationSpan{10, 20}},
                       "Looks fine",
                       {"a.md#L3"},
                       "high",
                       json::Json{{"run", 4}}},
       R"({"event_type":"agent.annotation","agent":{"id":"agent-7","tools":["grep"]},"subkind":"summary","target":{"meeting_id":"id-1","meeting_path":"/m/a.md","span":{"start_ms":10,"end_ms":20}},"body":"Looks fine","citations":["a.md#L3"],"confidence":"high","provenance":{"run":4}})"},
      {AgentAnnotation{{"agent-7", {}}, "note", {}, "b", {}, "low", nullptr},
       R"({"event_type":"agent.annotation","agent":{"id":"agent-7"},"subkind":"note","target":{},"body":"b","confidence":"low","provenance":null})"},
  };
  bool seen[std::variant_size_v<OrvaneEvent>] = {};
  for (const auto& [event, text] : cases) {
    seen[event.index()] = true;
    EXPECT_EQ(written(event), text);
    auto back = read_event(text);
    ASSERT_TRUE(back) << text << ": " << back.error().text();
    EXPECT_EQ(*back, event) << text;
  }
  for (bool s : seen) EXPECT_TRUE(s);
}

TEST(EventKinds, AlternativeNamesReadAndAreWrittenBackUnderTheMainName) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"event_type":"RecordingCompleted","path":"p","title":"t","word_count":1,"content_type":"note","duration":"42s"})",
       "recording.completed"},
      {R"({"insight":{"kind":"decision","content":"c","confidence":"strong","source_meeting":"m"},"meeting_title":"t","event_type":"MeetingInsightExtracted"})",
       "meeting.insight.detected"},
      {R"({"event_type":"LiveUtteranceFinal","source":"live","transcript_path":"t","line":3,"text":"x","offset_ms":1,"duration_ms":2})",
       "live.utterance.final"},
  };
  for (const auto& [text, main_name] : cases) {
    auto e = read_event(text);
    ASSERT_TRUE(e) << text << ": " << e.error().text();
    EXPECT_EQ(event_json(*e)["event_type"], main_name);
  }
}

// Lines that do not read, and why: the tag, then the kind's members by their rules.
TEST(EventKinds, ReadFailures) {
  const std::string knowledge = R"("event_type":"KnowledgeUpdated","meeting_path":"m","facts_written":1,"facts_skipped":0)";
  const std::string audio = R"("event_type":"AudioProcessed","path":"p","title":"t","content_type":"meeting","source_path":"s")";
  const std::string insight = R"("content":"c","source_meeting":"m")";
  const std::string annotation = R"("event_type":"agent.annotation","agent":{"id":"a"},"subkind":"s","body":"b","confidence":"c")";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"event_type":"RecordingStarted","source":"capture"})",
       "unknown variant `RecordingStarted`, expected one of `recording.started`, `RecordingCompleted`, "
       "`recording.completed`, `notes.speakers_refined`, `meeting.ready`, `AudioProcessed`, `WatchProcessed`, "
       "`NoteAdded`, `sensitive.marker`, `VaultSynced`, `VoiceMemoProcessed`, `DeviceChanged`, "
       "`MeetingInsightExtracted`, `meeting.insight.detected`, `KnowledgeUpdated`, `MicMuted`, `MicUnmuted`, "
       "`LiveUtteranceFinal`, `live.utterance.final`, `screen_context.unavailable`, `sensitivity.override`, "
       "`agent.annotation`"},
      {R"({"event_type":"MeetingReady"})", "unknown variant"},
      {R"({"event_type":"Recording.Started","source":"capture"})", "unknown variant"},
      {R"({"event_type":" MicMuted","source":"capture"})", "unknown variant"},
      {R"({"source":"capture"})", "missing field `event_type`"},
      {R"({"event_type":"MicMuted","source":null})", "invalid type: null, expected a string"},
      {"{" + knowledge + "}", "missing field `people_updated`"},
      {"{" + knowledge + R"(,"people_updated":null})", "invalid type: null, expected a sequence"},
      {R"({"event_type":"meeting.ready","path":"p","meeting_id":"i","title":"t"})", "missing field `restricted`"},
      {R"({"event_type":"meeting.ready","path":"p","meeting_id":"i","title":"t","restricted":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {"{" + audio + R"(,"word_count":-3})", "invalid value: integer `-3`, expected u64"},
      {"{" + audio + R"(,"word_count":12.0})", "invalid type: floating point `12.0`, expected u64"},
      {"{" + audio + R"(,"word_count":1e2})", "invalid type: floating point `100.0`, expected u64"},
      {"{" + audio + R"(,"word_count":"12"})", "invalid type: string \"12\", expected u64"},
      {"{" + audio + R"(,"word_count":1,"path":"again"})", "duplicate field `path`"},
      {R"({"event_type":"meeting.insight.detected","meeting_title":"t","insight":{"kind":"Decision","confidence":"strong",)" +
           insight + "}}",
       "unknown variant `Decision`, expected one of `decision`, `commitment`, `approval`, `question`, `blocker`, "
       "`follow_up`, `risk`"},
      {R"({"event_type":"meeting.insight.detected","meeting_title":"t","insight":{"kind":"risk","confidence":"high",)" +
           insight + "}}",
       "unknown variant `high`, expected one of `tentative`, `inferred`, `strong`, `explicit`"},
      // A member repeated inside a nested record is caught too.
      {R"({"event_type":"meeting.insight.detected","meeting_title":"t","insight":{"kind":"risk","kind":"risk","confidence":"strong",)" +
           insight + "}}",
       "duplicate field `kind`"},
      {R"({"event_type":"meeting.insight.detected","meeting_title":"t","insight":null})",
       "invalid type: null, expected struct MeetingInsight"},
      {"{" + annotation + "}", "missing field `target`"},
      {"{" + annotation + R"(,"target":null})", "invalid type: null, expected struct AgentAnnotationTarget"},
      {"{" + annotation + R"(,"target":{"span":{"start_ms":1}}})", "missing field `end_ms`"},
  };
  for (const auto& [text, want] : cases) {
    const std::string got = outcome(text);
    if (want == "unknown variant")
      EXPECT_TRUE(got.starts_with("unknown variant")) << text << ": " << got;
    else
      EXPECT_EQ(got, want) << text;
  }
}

TEST(EventKinds, AbsentOrNullOptionalsAndUnknownMembersRead) {
  auto memo = read_event(
      R"({"event_type":"VoiceMemoProcessed","path":"p","title":"t","word_count":1,"source_path":"s"})");
  ASSERT_TRUE(memo) << memo.error().text();
  EXPECT_EQ(std::get<VoiceMemoProcessed>(*memo).device, std::nullopt);

  auto live = read_event(
      R"({"event_type":"live.utterance.final","session_id":null,"source":"live","transcript_path":"t","line":1,"text":"x","offset_ms":1,"duration_ms":2})");
  ASSERT_TRUE(live) << live.error().text();
  EXPECT_EQ(std::get<LiveUtteranceFinal>(*live).session_id, std::nullopt);
  EXPECT_EQ(std::get<LiveUtteranceFinal>(*live).speaker, std::nullopt);

  auto annotation = read_event(
      R"({"event_type":"agent.annotation","agent":{"id":"a","tools":null},"subkind":"s","target":{"meeting_id":null},"body":"b","confidence":"c"})");
  EXPECT_FALSE(annotation);  // a list given as null is not an absent list

  auto started = read_event(R"({"event_type":"recording.started","source":"watch","session_id":null})");
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_EQ(*started, OrvaneEvent(RecordingStarted{std::nullopt, "watch", {}}));

  // Unknown members are skipped whatever they hold, and gone when written again.
  auto audio = read_event(
      R"({"event_type":"AudioProcessed","path":"p","title":"t","word_count":1,"content_type":"note","source_path":"s","extra":{"deep":[[[1]]]}})");
  ASSERT_TRUE(audio) << audio.error().text();
  EXPECT_EQ(written(*audio),
            R"({"event_type":"AudioProcessed","path":"p","title":"t","word_count":1,"content_type":"note","source_path":"s"})");
}

TEST(EventKinds, NestedRecordsHaveTheirOwnJsonForms) {
  const MeetingInsight insight = full_insight();
  auto back = json::read<MeetingInsight>(json::dump(json::write(insight)));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, insight);
  EXPECT_EQ(written_form(InsightKind::FollowUp), "follow_up");
  EXPECT_LT(InsightConfidence::Inferred, InsightConfidence::Strong);
}

TEST(EventLine, EnvelopeComesFirstAndTextStaysValid) {
  EventEnvelope e;
  e.seq = 7;
  e.timestamp = {2025, 3, 4, 9, 15, 27, 118'000'000, 0};
  e.event = NoteAdded{"/m/a.md", "line one\nline \xff two"};
  const std::string text = event_line(e);
  EXPECT_EQ(text,
            "{\"v\":1,\"seq\":7,\"timestamp\":\"2025-03-04T09:15:27.118Z\",\"event_type\":\"NoteAdded\","
            "\"meeting_path\":\"/m/a.md\",\"text\":\"line one\\nline \xef\xbf\xbd two\"}");
  // Invalid UTF-8 in an event is written as U+FFFD, so the line always reads back.
  auto back = parse_event_line(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(std::get<NoteAdded>(back->event).text, "line one\nline \xef\xbf\xbd two");

  e.timestamp = {2025, 3, 4, 9, 15, 27, 0, 3600};
  EXPECT_TRUE(event_line(e).starts_with(R"({"v":1,"seq":7,"timestamp":"2025-03-04T09:15:27+01:00",)"));
}

}  // namespace
}  // namespace orvane::events
