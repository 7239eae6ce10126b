// Agent, insight, import and vault commands, with the coach and context groups.
#include "harness.hpp"
#include "orvane/cli_tree/parse.hpp"

namespace orvane::cli_tree {
namespace {

using testing::expect_accepted;
using testing::expect_refused;

const std::string missing = "the following required arguments were not provided:";

TEST(Coach, Accepted) {
  expect_accepted({
      {{"copilot", "start", "--goal", "close the deal"},
       R"({"copilot":{"command":{"start":{"goal":"close the deal","surface":null,"mode":null,"live":false}}}})", true},
      {{"copilot", "start", "--goal", "g", "--surface", "stdout", "--mode", "difficult-conversation", "--live"},
       R"({"copilot":{"command":{"start":{"goal":"g","surface":"stdout","mode":"difficult-conversation","live":true}}}})"},
      {{"copilot", "status"}, R"({"copilot":{"command":{"status":{"json":false}}}})", true},
      {{"coach", "status", "--json"}, R"({"copilot":{"command":{"status":{"json":true}}}})"},
      {{"coach", "pause"}, R"({"copilot":{"command":{"pause":{}}}})"},
      {{"copilot", "resume", "-v"}, R"({"copilot":{"command":{"resume":{}}}})"},
      {{"copilot", "stop"}, R"({"copilot":{"command":{"stop":{}}}})"},
      {{"copilot", "feedback", "--nudge-id", "n1", "--rating", "not-helpful"},
       R"({"copilot":{"command":{"feedback":{"nudge_id":"n1","rating":"not-helpful"}}}})", true},
      {{"copilot", "eval"},
       R"({"copilot":{"command":{"eval":{"fixtures":null,"model":null,"accelerated":false,"json":false}}}})", true},
      {{"copilot", "setup"}, R"({"copilot":{"command":{"setup":{"model":null,"retune":false}}}})", true},
      {{"copilot", "setup", "--model", "qwen3:8b"}, R"({"copilot":{"command":{"setup":{"model":"qwen3:8b"}}}})"},
      {{"copilot", "setup", "--retune"}, R"({"copilot":{"command":{"setup":{"retune":true}}}})"},
  });
}

TEST(Coach, Refused) {
  expect_refused({
      {{"copilot", "start"}, missing, "--goal <GOAL>"},
      {{"copilot", "start", "--goal", "g", "--surface", "web"}, "invalid value 'web' for '--surface <SURFACE>'",
       "[possible values: tui, stdout]"},
      {{"copilot", "start", "--goal", "g", "--mode", "pitch"}, "invalid value 'pitch' for '--mode <MODE>'",
       "[possible values: sales, discovery, interview, negotiation, difficult-conversation, decision, generic]"},
      {{"copilot", "feedback", "--nudge-id", "n1"}, missing, "--rating <RATING>"},
      {{"copilot", "feedback", "--rating", "helpful"}, missing, "--nudge-id <NUDGE_ID>"},
      {{"copilot", "feedback", "--nudge-id", "n1", "--rating", "meh"}, "invalid value 'meh' for '--rating <RATING>'",
       "[possible values: helpful, not-helpful, dismissed]"},
      {{"copilot", "setup", "--model", "m", "--retune"}, "the argument '--retune' cannot be used with '--model <MODEL>'"},
      {{"copilot", "setup", "--retune", "--model", "m"}, "the argument '--model <MODEL>' cannot be used with '--retune'"},
      {{"copilot", "pause", "now"}, "unexpected argument 'now' found"},
      {{"coach", "-v"}, "'pellum copilot' requires a subcommand but one was not provided",
       "[subcommands: start, status, pause, resume, stop, feedback, eval, setup, help]"},
  });
}

TEST(Coach, AliasIsListedAndAloneShowsHelp) {
  const auto root = cli_tree::parse(testing::line({"--help"}));
  ASSERT_FALSE(root.has_value());
  EXPECT_NE(root.error().text.find("Get private, real-time meeting coaching [aliases: coach]"), std::string::npos);
  const auto coach = cli_tree::parse(testing::line({"coach"}));
  const auto copilot = cli_tree::parse(testing::line({"copilot"}));
  ASSERT_FALSE(coach.has_value());
  ASSERT_FALSE(copilot.has_value());
  EXPECT_EQ(coach.error().status, 2);
  EXPECT_EQ(coach.error().text, copilot.error().text);
  const auto help = cli_tree::parse(testing::line({"help", "coach", "status"}));
  ASSERT_FALSE(help.has_value());
  EXPECT_NE(help.error().text.find("Usage: pellum copilot status"), std::string::npos);
}

TEST(Context, Accepted) {
  expect_accepted({
      {{"context", "status", "--session", "s1", "--path", "m.md"},
       R"({"context":{"command":{"status":{"session":"s1","path":"m.md","json":false}}}})", true},
      {{"context", "screen"},
       R"({"context":{"command":{"screen":{"session":null,"path":null,"at":null,"limit":1,"json":false}}}})", true},
      {{"context", "screen", "-l", "7"}, R"({"context":{"command":{"screen":{"limit":7}}}})"},
      {{"context", "screen", "--limit", "+2"}, R"({"context":{"command":{"screen":{"limit":2}}}})"},
      {{"context", "activity-summary", "--start", "yesterday", "--end", "now"},
       R"({"context":{"command":{"activity-summary":{"start":"yesterday","end":"now"}}}})"},
      {{"context", "search", "figma", "-l", "5", "--json"},
       R"({"context":{"command":{"search":{"query":"figma","path":null,"limit":5,"json":true}}}})", true},
      {{"context", "search", "figma"}, R"({"context":{"command":{"search":{"query":"figma","path":null,"limit":20,"json":false}}}})", true},
      {{"context", "get-moment", "--at", "2026-03-17T10:00:00Z"},
       R"({"context":{"command":{"get-moment":{"session":null,"path":null,"at":"2026-03-17T10:00:00Z",
           "before_minutes":10,"after_minutes":10,"json":false}}}})",
       true},
      {{"context", "get-moment", "--before-minutes=-5"}, R"({"context":{"command":{"get-moment":{"before_minutes":-5}}}})"},
  });
}

TEST(Context, Refused) {
  expect_refused({
      {{"context", "search"}, missing, "<QUERY>"},
      {{"context", "screen", "--limit=-1"}, "invalid value '-1' for '--limit <LIMIT>': invalid digit found in string"},
      {{"context", "screen", "--limit", "two"}, "invalid value 'two' for '--limit <LIMIT>': invalid digit found in string"},
      {{"context", "get-moment", "--before-minutes", "-5"}, "unexpected argument '-5' found", {},
       "to pass '-5' as a value, use '-- -5'"},
      {{"context", "get-moment", "--after-minutes"},
       "a value is required for '--after-minutes <AFTER_MINUTES>' but none was supplied"},
      {{"context", "moments"}, "unrecognized subcommand 'moments'"},
  });
}

TEST(Agents, Accepted) {
  expect_accepted({
      {{"agent-annotate", "--agent-id", "claude", "--body", "Risk: churn"},
       R"({"agent-annotate":{"agent_id":"claude","tools":[],"subkind":"commentary","meeting_id":null,
           "meeting_path":null,"span_start_ms":null,"span_end_ms":null,"body":"Risk: churn","citations":[],
           "confidence":"medium","provenance":null}})",
       true},
      {{"agent-annotate", "--agent-id", "a", "--body", "b", "--tool", "x", "--tool", "y", "--tool", "z", "--citation",
        "c1", "--span-start-ms", "5000", "--span-end-ms", "1000"},
       R"({"agent-annotate":{"agent_id":"a","tools":["x","y","z"],"span_start_ms":5000,"span_end_ms":1000,"body":"b",
           "citations":["c1"]}})"},
      {{"agent-annotate", "--agent-id", "a", "--body", "b", "--span-start-ms", "7"},
       R"({"agent-annotate":{"agent_id":"a","span_start_ms":7,"body":"b"}})"},
      {{"insights"},
       R"({"insights":{"kind":null,"confidence":null,"participant":null,"since":null,"limit":50,"actionable":false}})",
       true},
      {{"insights", "-k", "decision", "-c", "strong", "-p", "Ana", "--since", "2026-03-01", "-l", "5", "-a"},
       R"({"insights":{"kind":"decision","confidence":"strong","participant":"Ana","since":"2026-03-01","limit":5,
           "actionable":true}})",
       true},
      {{"insights", "-l", "+5"}, R"({"insights":{"limit":5}})"},
      {{"insights", "-l", "0"}, R"({"insights":{"limit":0}})"},
      {{"import", "granola"}, R"({"import":{"from":"granola","dir":null,"dry_run":false}})", true},
      {{"import", "text", "-d", "archive", "--dry-run"}, R"({"import":{"from":"text","dir":"archive","dry_run":true}})"},
      {{"import-repair"}, R"({"import-repair":{"dry_run":false,"dir":null,"backup_dir":null}})", true},
      {{"import-repair", "--dir", "m", "--backup-dir", "b", "--dry-run"},
       R"({"import-repair":{"dry_run":true,"dir":"m","backup_dir":"b"}})"},
      {{"vault", "setup"}, R"({"vault":{"command":{"setup":{"path":null,"strategy":null,"subdir":null}}}})", true},
      {{"vault", "setup", "-s", "copy", "-p", "~/vault", "--subdir", "meetings"},
       R"({"vault":{"command":{"setup":{"path":"~/vault","strategy":"copy","subdir":"meetings"}}}})"},
      {{"vault", "status", "--verbose"}, R"({"vault":{"command":{"status":{"json":false}}}})", true},
      {{"vault", "status", "--json"}, R"({"vault":{"command":{"status":{"json":true}}}})"},
      {{"vault", "unlink"}, R"({"vault":{"command":{"unlink":{}}}})"},
      {{"vault", "sync"}, R"({"vault":{"command":{"sync":{}}}})"},
  });
}

TEST(Agents, Refused) {
  expect_refused({
      {{"agent-annotate", "--agent-id", "a"}, missing, "--body <BODY>"},
      {{"agent-annotate", "--body", "b"}, missing, "--agent-id <AGENT_ID>"},
      {{"agent-annotate", "--agent-id", "a", "--body", "b", "--body", "c"},
       "the argument '--body <BODY>' cannot be used multiple times"},
      {{"agent-annotate", "--agent-id", "a", "--body", "b", "--span-start-ms=-1"},
       "invalid value '-1' for '--span-start-ms <SPAN_START_MS>': invalid digit found in string"},
      {{"insights", "-l", "2.5"}, "invalid value '2.5' for '--limit <LIMIT>': invalid digit found in string"},
      {{"insights", "-l", "-1"}, "unexpected argument '-1' found", {}, "to pass '-1' as a value, use '-- -1'"},
      {{"import"}, missing, "<FROM>"},
      {{"import-repair", "-d", "x"}, "unexpected argument '-d' found", {}, "to pass '-d' as a value, use '-- -d'"},
      {{"vault", "setup", "-s", "Copy"}, "invalid value 'Copy' for '--strategy <STRATEGY>'",
       "[possible values: symlink, copy, direct]", "a similar value exists: 'copy'"},
      {{"vault", "setup", "-s", "link"}, "invalid value 'link' for '--strategy <STRATEGY>'",
       "[possible values: symlink, copy, direct]"},
      {{"vault", "--verbose"}, "'pellum vault' requires a subcommand but one was not provided",
       "[subcommands: setup, status, unlink, sync, help]"},
      {{"vault", "link"}, "unrecognized subcommand 'link'"},
  });
}

}  // namespace
}  // namespace orvane::cli_tree
