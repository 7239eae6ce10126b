#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "orvane/base/paths.hpp"
#include "orvane/events/agent_annotation.hpp"
#include "orvane/events/log.hpp"
#include "orvane/test_support/data_dir.hpp"

namespace orvane::events {
namespace agent_annotation_test {

namespace fs = std::filesystem;

TEST(AgentAllowlist, RulesInFileOrder) {
  struct Case {
    const char* text;
    const char* id;
    bool granted;
  };
  const Case cases[] = {
      {"", "r", false},
      {"r\n", "r", true},
      {"  r  \r\n", "r", true},
      {"r:\n", "r", true},
      {"r: , ,\n", "r", true},
      {"# r\n", "r", false},
      {"R\n", "r", false},
      {"r: recording.started\n", "r", false},
      {"r: recording.started\nr: agent.annotation, meeting.ready\n", "r", true},
      {"r: agent.annotation:x\n", "r", false},  // the second colon stays in the kind
      {"r:agent.annotation:x\nq: agent.annotation:x", "q", false},
      {": agent.annotation\n", "", false},
      {"r\n", " r", false},  // the id is compared as given
      {"other\nr", "r", true},
  };
  for (const auto& c : cases) EXPECT_EQ(allowlist_grants(c.text, c.id, agent_annotation_kind), c.granted) << c.text;
}

class AgentAnnotations : public test_support::DataDirTest {
 protected:
  AgentAnnotation annotation(std::string id = "coach-bot") {
    AgentAnnotation a;
    a.agent.id = std::move(id);
    a.subkind = "commentary";
    a.body = "Looks good";
    a.confidence = "medium";
    a.provenance = nlohmann::ordered_json::object();
    return a;
  }
  void allow(const std::string& text) {
    fs::create_directories(base::data_dir());
    std::ofstream(agents_allow_path()) << text;
  }
  std::string refusal(const AgentAnnotation& a) {
    auto done = append_agent_annotation(a);
    if (done) return "appended";
    const auto body = done.error().to_body();
    EXPECT_EQ(body.to_json()["ok"], false);
    EXPECT_EQ(body.to_json()["event_type"], "agent.annotation");
    EXPECT_EQ(body.agent_id, a.agent.id);
    return body.error + ": " + body.message;
  }
};

TEST_F(AgentAnnotations, ValidationComesBeforeTheAllowlist) {
  const auto with = [&](auto change) {
    auto a = annotation();
    change(a);
    return refusal(a);
  };
  // No allowlist at all: validation still speaks first.
  EXPECT_EQ(with([](auto& a) { a.agent.id = "  "; }), "invalid_payload: agent_id is required");
  for (const char* id : {"a:b", "a,b", "a\tb", "a\xc2\x9b"})
    EXPECT_EQ(with([&](auto& a) { a.agent.id = id; }),
              "invalid_payload: agent_id must not contain control characters, ':' or ','")
        << id;
  EXPECT_EQ(with([](auto& a) { a.subkind = " "; }), "invalid_payload: subkind is required");
  EXPECT_EQ(with([](auto& a) { a.body = "\n"; }), "invalid_payload: body is required");
  for (const char* word : {"Medium", "medium ", ""})
    EXPECT_EQ(with([&](auto& a) { a.confidence = word; }),
              "invalid_payload: confidence must be one of low, medium, high, tentative, inferred, strong, explicit");
  EXPECT_EQ(with([](auto& a) { a.target.span = AgentAnnotationSpan{5000, 4000}; }),
            "invalid_payload: target span end_ms must be >= start_ms");
  EXPECT_EQ(with([](auto&) {}), "agent_not_allowlisted: agent 'coach-bot' is not allowlisted for agent.annotation");
  EXPECT_FALSE(fs::exists(events_path()));
}

TEST_F(AgentAnnotations, AllowedAgentAppendsRefusedOnesLeaveTheLogAlone) {
  allow("coach-bot: agent.annotation\n");
  EXPECT_EQ(refusal(annotation(" coach-bot")),
            "agent_not_allowlisted: agent ' coach-bot' is not allowlisted for agent.annotation");
  EXPECT_FALSE(fs::exists(events_path()));
  auto a = annotation();
  a.target.span = AgentAnnotationSpan{7, 7};
  auto done = append_agent_annotation(a);
  ASSERT_TRUE(done) << done.error().to_body().message;
  EXPECT_EQ(std::get<AgentAnnotation>(done->event), a);
  const auto events = read_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].seq, done->seq);
  EXPECT_EQ(std::get<AgentAnnotation>(events[0].event).body, "Looks good");
}

TEST_F(AgentAnnotations, AllowlistThatCannotBeRead) {
  fs::create_directories(agents_allow_path());
  EXPECT_EQ(refusal(annotation()).rfind("allowlist_read_failed: ", 0), 0u);
  fs::remove(agents_allow_path());
  allow("coach-bot\xff\n");
  EXPECT_EQ(refusal(annotation()), "allowlist_read_failed: stream did not contain valid UTF-8");
}

}  // namespace agent_annotation_test
}  // namespace orvane::events
