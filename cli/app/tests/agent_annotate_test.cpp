// `pellum agent-annotate` through the real binary: the appended event on standard
// output and read back by `events`, the exit-2 refusal bodies, provenance forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "program.hpp"
#include "orvane/base/json/nlohmann.hpp"

namespace orvane::cli_app {
namespace agent_annotate_test {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Home;

class AgentAnnotateCommand : public ::testing::Test {
 protected:
  Home home;
  testing::Outcome annotate(std::vector<std::string> args) {
    args.insert(args.begin(), "agent-annotate");
    return home.run(args);
  }
  void allow(const std::string& text) { std::ofstream(home.data() / "agents.allow") << text; }
};

TEST_F(AgentAnnotateCommand, AppendsTheEventAndEventsReadsItBack) {
  allow("# coach\ncoach: recording.started\ncoach: agent.annotation\n");
  // The target is named by its slug and logged by its canonical path.
  const fs::path meetings = home.meetings_folder();
  std::ofstream(meetings / "2026-03-17-a.md") << "---\ntitle: A\ntype: meeting\ndate: 2026-03-17T09:00:00Z\n---\n\nx\n";
  const std::string logged = fs::canonical(meetings / "2026-03-17-a.md").string();
  const auto run = annotate({"--agent-id", "coach", "--tool", "gpt", "--tool", "rules", "--meeting-path", "2026-03-17-a",
                             "--span-start-ms", "10", "--span-end-ms", "10", "--body", "Speak slower", "--provenance", "[1,2]"});
  ASSERT_EQ(run.code(), 0) << run.err;
  const json event = json::parse(run.out);
  EXPECT_EQ(event["event_type"], "agent.annotation");
  EXPECT_EQ(event["agent"], json::parse(R"({"id": "coach", "tools": ["gpt", "rules"]})"));
  EXPECT_EQ(event["target"], (json{{"meeting_path", logged}, {"span", {{"start_ms", 10}, {"end_ms", 10}}}}));
  EXPECT_EQ(event["subkind"], "commentary");
  EXPECT_EQ(event["confidence"], "medium");
  EXPECT_EQ(event["provenance"], json::parse("[1,2]"));
  EXPECT_FALSE(event.contains("citations"));

  const auto plain = annotate({"--agent-id", "coach", "--body", "Second", "--citation", "note:1"});
  ASSERT_EQ(plain.code(), 0) << plain.err;
  const json second = json::parse(plain.out);
  EXPECT_EQ(second["provenance"], json::object());
  EXPECT_EQ(second["target"], json::object());
  EXPECT_EQ(second["citations"], json::parse(R"(["note:1"])"));

  const auto events = home.run({"events"});
  ASSERT_EQ(events.code(), 0) << events.err;
  EXPECT_NE(events.out.find("Speak slower"), std::string::npos) << events.out;
  EXPECT_NE(events.out.find("Second"), std::string::npos) << events.out;
}

TEST_F(AgentAnnotateCommand, RefusalsAreJsonOnStandardErrorWithStatusTwo) {
  const std::string allowlist = (home.data() / "agents.allow").string();
  // One span bound alone: a generic object, keys sorted, nothing read.
  const auto half = annotate({"--agent-id", "coach", "--span-start-ms", "5000", "--body", "Body"});
  EXPECT_EQ(half.code(), 2);
  EXPECT_EQ(half.out, "");
  EXPECT_EQ(half.err, "{\n  \"agent_id\": \"coach\",\n  \"allowlist_path\": \"" + allowlist +
                          "\",\n  \"error\": \"invalid_payload\",\n  \"event_type\": \"agent.annotation\",\n"
                          "  \"message\": \"--span-start-ms and --span-end-ms must be provided together\",\n"
                          "  \"ok\": false\n}\n");
  // The declared order otherwise.
  const auto missing = annotate({"--agent-id", "coach", "--body", "Body"});
  EXPECT_EQ(missing.code(), 2);
  EXPECT_EQ(missing.err, "{\n  \"ok\": false,\n  \"error\": \"agent_not_allowlisted\",\n"
                         "  \"message\": \"agent 'coach' is not allowlisted for agent.annotation\",\n"
                         "  \"agent_id\": \"coach\",\n  \"event_type\": \"agent.annotation\",\n"
                         "  \"allowlist_path\": \"" + allowlist + "\"\n}\n");
  allow("coach\n");
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--agent-id", "a:b", "--body", "Body"}, "agent_id must not contain control characters, ':' or ','"},
      {{"--agent-id", "   ", "--body", "Body"}, "agent_id is required"},
      {{"--agent-id", "coach", "--confidence", "Medium", "--body", "Body"},
       "confidence must be one of low, medium, high, tentative, inferred, strong, explicit"},
      {{"--agent-id", "coach", "--span-start-ms", "5000", "--span-end-ms", "4000", "--body", "Body"},
       "target span end_ms must be >= start_ms"},
  };
  for (const auto& c : cases) {
    const auto run = annotate(c.args);
    EXPECT_EQ(run.code(), 2) << c.error;
    const json body = json::parse(run.err);
    EXPECT_EQ(body["error"], "invalid_payload");
    EXPECT_EQ(body["message"], c.error);
  }
  const auto bad = annotate({"--agent-id", "coach", "--body", "Body", "--provenance", "{"});
  EXPECT_EQ(bad.code(), 1);
  EXPECT_EQ(bad.err.rfind("Error: invalid --provenance JSON: ", 0), 0u) << bad.err;
  EXPECT_FALSE(fs::exists(home.data() / "events.jsonl"));
}

}  // namespace agent_annotate_test
}  // namespace orvane::cli_app
