// The context records as the `context` command prints them: optional members
// left out when absent, metadata last and only when it holds something.
#include "orvane/graph/context_output.hpp"

#include <gtest/gtest.h>

#include "orvane/graph/screen_context.hpp"

namespace orvane::graph {
namespace {
namespace context_output_test {

std::vector<std::string> keys(const json::Json& j) {
  std::vector<std::string> out;
  for (const auto& [key, value] : j.items()) out.push_back(key);
  return out;
}

base::timefmt::DateTime at(const char* text) { return *base::timefmt::parse_rfc3339(text); }

}  // namespace context_output_test

using context_output_test::at;
using context_output_test::keys;

TEST(ContextOutput, EventsAndLinksLeaveOutWhatIsAbsent) {
  context_store::ContextEvent event;
  event.id = 7;
  event.session_id = "s1";
  event.observed_at = at("2026-03-04T09:15:00+01:00");
  event.source = context_store::ContextEventSource::BrowserPage;
  event.domain = "example.com";
  event.privacy_scope = context_store::ContextPrivacyScope::Redacted;
  event.metadata = json::Json::object();
  EXPECT_EQ(json::dump(context_store::to_json(event)),
            R"({"id":7,"session_id":"s1","observed_at":"2026-03-04T09:15:00+01:00","source":"browser-page",)"
            R"("domain":"example.com","privacy_scope":"redacted"})");
  event.metadata = {{"tab", 3}};
  EXPECT_EQ(keys(context_store::to_json(event)).back(), "metadata");

  context_store::ContextLink link{"s1", context_store::ContextLinkKind::LiveTranscriptJsonl, "/t/live.jsonl",
                                  at("2026-03-04T09:16:00+01:00"), nullptr};
  EXPECT_EQ(json::dump(context_store::to_json(link)),
            R"({"session_id":"s1","kind":"live-transcript-jsonl","target":"/t/live.jsonl",)"
            R"("linked_at":"2026-03-04T09:16:00+01:00"})");
  link.metadata = {{"bytes", 10}};
  EXPECT_EQ(keys(context_store::to_json(link)),
            (std::vector<std::string>{"session_id", "kind", "target", "linked_at", "metadata"}));

  EXPECT_EQ(json::dump(context_store::to_json(
                context_store::ScreenContextImage{"/s/1.png", at("2026-03-04T09:15:30+01:00"), -30, 2048, false})),
            R"({"path":"/s/1.png","captured_at":"2026-03-04T09:15:30+01:00","distance_seconds":-30,)"
            R"("byte_size":2048,"exists":false})");
  EXPECT_EQ(json::dump(context_store::to_json(context_store::NameCount{"Terminal", 4})),
            R"({"name":"Terminal","count":4})");
  EXPECT_EQ(json::dump(json::write(context_store::ScreenContextState::WaitingForFirstCapture)),
            R"("waiting-for-first-capture")");
  EXPECT_EQ(json::dump(json::write(context_store::ContextSessionType::MemoWindow)), R"("memo-window")");
}

}  // namespace
}  // namespace orvane::graph
