// The records the program prints for neighbouring commands: capture warnings in JSON and
// YAML side by side, the context records with their optional members, and the
// automation run record.
#include <gtest/gtest.h>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/note/content_records.hpp"
#include "context_records.hpp"
#include "orvane/note/health_records.hpp"
#include "orvane/note/json_forms.hpp"

namespace orvane {
namespace {

std::vector<std::string> keys(const nlohmann::ordered_json& j) {
  std::vector<std::string> out;
  for (const auto& [key, value] : j.items()) out.push_back(key);
  return out;
}

base::timefmt::DateTime at(const char* text) { return *base::timefmt::parse_rfc3339(text); }

TEST(NeighbourRecords, CaptureWarningOtherKindAndBackendSource) {
  const note::markdown::CaptureWarning warning{note::markdown::FailureKind::other("tap-lost"), note::markdown::CaptureSource::Backend,
                                         "m", note::markdown::DiagnosticConfidence::High};
  const auto j = json::write(warning);
  EXPECT_EQ(json::dump(j["kind"]), R"({"other":{"code":"tap-lost"}})");
  EXPECT_EQ(j["source"], "backend");
  auto first = keys(j);
  first.resize(3);
  EXPECT_EQ(first, (std::vector<std::string>{"kind", "source", "message"}));
  auto yaml = note::markdown::yaml::emit(note::markdown::yaml::write_record(warning));
  ASSERT_TRUE(yaml);
  EXPECT_EQ(yaml->rfind("kind: !other\n  code: tap-lost\nsource: backend\nmessage: m\n", 0), 0u) << *yaml;
}

TEST(NeighbourRecords, IntentWithoutWhoOrDueDateHasThreeKeys) {
  const note::markdown::Intent intent{note::markdown::IntentKind::Commitment, "ship", std::nullopt, "open", std::nullopt};
  EXPECT_EQ(json::dump(json::write(intent)), R"({"kind":"commitment","what":"ship","status":"open"})");
}

TEST(NeighbourRecords, ContextEventsAndLinksLeaveOutWhatIsAbsent) {
  note::context::ContextEvent event;
  event.id = 7;
  event.session_id = "s1";
  event.observed_at = at("2026-03-04T09:15:00+01:00");
  event.source = note::context::ContextEventSource::BrowserPage;
  event.domain = "example.com";
  event.privacy_scope = note::context::ContextPrivacyScope::Redacted;
  event.metadata = nlohmann::ordered_json::object();
  EXPECT_EQ(json::dump(note::context::to_json(event)),
            R"({"id":7,"session_id":"s1","observed_at":"2026-03-04T09:15:00+01:00","source":"browser-page",)"
            R"("domain":"example.com","privacy_scope":"redacted"})");
  event.metadata = {{"tab", 3}};
  EXPECT_EQ(keys(note::context::to_json(event)).back(), "metadata");

  note::context::ContextLink link{"s1", note::context::ContextLinkKind::LiveTranscriptJsonl, "/t/live.jsonl",
                            at("2026-03-04T09:16:00+01:00"), nullptr};
  EXPECT_EQ(json::dump(note::context::to_json(link)),
            R"({"session_id":"s1","kind":"live-transcript-jsonl","target":"/t/live.jsonl",)"
            R"("linked_at":"2026-03-04T09:16:00+01:00"})");
  link.metadata = {{"bytes", 10}};
  EXPECT_EQ(keys(note::context::to_json(link)),
            (std::vector<std::string>{"session_id", "kind", "target", "linked_at", "metadata"}));

  EXPECT_EQ(json::dump(note::context::to_json(note::context::ScreenContextImage{"/s/1.png", at("2026-03-04T09:15:30+01:00"), -30,
                                                                     2048, false})),
            R"({"path":"/s/1.png","captured_at":"2026-03-04T09:15:30+01:00","distance_seconds":-30,)"
            R"("byte_size":2048,"exists":false})");
  EXPECT_EQ(json::dump(note::context::to_json(note::context::NameCount{"Terminal", 4})), R"({"name":"Terminal","count":4})");
  EXPECT_EQ(json::dump(json::write(note::context::ScreenContextState::WaitingForFirstCapture)),
            R"("waiting-for-first-capture")");
  EXPECT_EQ(json::dump(json::write(note::context::ContextSessionType::MemoWindow)), R"("memo-window")");
}

TEST(NeighbourRecords, AutomationRunWithoutDeliveryKeepsBothNulls) {
  note::automations::AutomationRunRecord run;
  run.kind = "weekly-summary";
  run.output_path = "/n/weekly.md";
  run.generated_at = at("2026-03-06T17:00:00-08:00");
  EXPECT_EQ(json::dump(note::automations::to_json(run)),
            R"({"kind":"weekly-summary","status":"ok","output_path":"/n/weekly.md","delivery_target":null,)"
            R"("delivery_payload_path":null,"generated_at":"2026-03-06T17:00:00-08:00"})");
  run.delivery_target = "slack";
  EXPECT_EQ(note::automations::to_json(run)["delivery_target"], "slack");
}

}  // namespace
}  // namespace orvane
