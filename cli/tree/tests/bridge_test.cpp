// Bridge, capability and speech-evaluation commands, with the autoresearch and
// apple-speech groups.
#include "harness.hpp"
#include "orvane/cli_tree/parse.hpp"

namespace orvane::cli_tree {
namespace {

using testing::expect_accepted;
using testing::expect_refused;

const std::string missing = "the following required arguments were not provided:";

TEST(Bridge, Accepted) {
  expect_accepted({
      {{"knowledge-status", "--json"}, R"({"knowledge-status":{"json":true}})", true},
      {{"agent-readiness", "--json"}, R"({"agent-readiness":{"json":true}})", true},
      {{"meetings-root"}, R"({"meetings-root":{"json":false}})", true},
      {{"apple-speech", "capabilities", "--json"}, R"({"apple-speech":{"command":{"capabilities":{"json":true}}}})",
       true},
      {{"apple-speech", "benchmark", "--corpus", "c.json"},
       R"({"apple-speech":{"command":{"benchmark":{"corpus":"c.json","out":null,"json":false}}}})", true},
      {{"capabilities", "--json"}, R"({"capabilities":{"json":true}})", true},
      {{"autoresearch", "decode-hints", "--corpus", "c.json"},
       R"({"autoresearch":{"command":{"decode-hints":{"corpus":"c.json","out":null,"engine":null,"json":false}}}})",
       true},
      {{"autoresearch", "decode-hints", "--corpus", "missing/c.json", "--engine", "anything", "--out", "o"},
       R"({"autoresearch":{"command":{"decode-hints":{"corpus":"missing/c.json","out":"o","engine":"anything"}}}})"},
      {{"autoresearch", "compare-decode-hints", "--left", "a", "--right", "b", "--json"},
       R"({"autoresearch":{"command":{"compare-decode-hints":{"left":"a","right":"b","out":null,"json":true}}}})", true},
      {{"autoresearch", "list-decode-hints"},
       R"({"autoresearch":{"command":{"list-decode-hints":{"limit":10,"json":false}}}})", true},
      {{"autoresearch", "list-decode-hints", "--limit", "0"},
       R"({"autoresearch":{"command":{"list-decode-hints":{"limit":0}}}})"},
  });
}

TEST(Bridge, Refused) {
  expect_refused({
      {{"knowledge-status", "--xml"}, "unexpected argument '--xml' found", {},
       "to pass '--xml' as a value, use '-- --xml'"},
      {{"meetings-root", "now"}, "unexpected argument 'now' found"},
      {{"apple-speech", "-v"}, "'pellum apple-speech' requires a subcommand but one was not provided",
       "[subcommands: capabilities, benchmark, help]"},
      {{"apple-speech", "transcribe"}, "unrecognized subcommand 'transcribe'"},
      {{"apple-speech", "benchmark"}, missing, "--corpus <CORPUS>"},
      {{"apple-speech", "benchmark", "--corpus"}, "a value is required for '--corpus <CORPUS>' but none was supplied"},
      {{"apple-speech", "benchmark", "--corpus", "c", "--out"},
       "a value is required for '--out <OUT>' but none was supplied"},
      {{"capabilities", "--pretty"}, "unexpected argument '--pretty' found", {},
       "to pass '--pretty' as a value, use '-- --pretty'"},
      {{"autoresearch", "decode-hints"}, missing, "--corpus <CORPUS>"},
      {{"autoresearch", "compare-decode-hints", "--left", "a"}, missing, "--right <RIGHT>"},
      {{"autoresearch", "compare-decode-hints", "--right", "b"}, missing, "--left <LEFT>"},
      {{"autoresearch", "run"}, "unrecognized subcommand 'run'"},
      {{"autoresearch", "compare"}, "unrecognized subcommand 'compare'"},
      {{"autoresearch", "list"}, "unrecognized subcommand 'list'"},
      {{"autoresearch", "list-decode-hints", "--limit", "x"},
       "invalid value 'x' for '--limit <LIMIT>': invalid digit found in string"},
      {{"autoresearch", "list-decode-hints", "--limit=-1"},
       "invalid value '-1' for '--limit <LIMIT>': invalid digit found in string"},
  });
}

TEST(Bridge, HiddenCommandsStayOutOfTheCommandList) {
  const auto root = cli_tree::parse(testing::line({"--help"}));
  ASSERT_FALSE(root.has_value());
  const std::string& help = root.error().text;
  for (const std::string hidden : {"knowledge-status", "agent-readiness", "meetings-root", "autoresearch"})
    EXPECT_EQ(help.find(hidden), std::string::npos) << hidden;
  EXPECT_NE(help.find("\n  apple-speech "), std::string::npos);
  EXPECT_NE(help.find("\n  capabilities "), std::string::npos);
  // The hidden group still lists its own sub-commands.
  const auto group = cli_tree::parse(testing::line({"autoresearch", "--help"}));
  ASSERT_FALSE(group.has_value());
  EXPECT_NE(group.error().text.find("\n  list-decode-hints "), std::string::npos);
}

TEST(Bridge, CapabilitiesHasALongHelp) {
  const auto short_help = cli_tree::parse(testing::line({"capabilities", "-h"}));
  const auto long_help = cli_tree::parse(testing::line({"capabilities", "--help"}));
  ASSERT_FALSE(short_help.has_value());
  ASSERT_FALSE(long_help.has_value());
  EXPECT_TRUE(short_help.error().text.starts_with(
      "Print Pellum CLI capabilities for MCP feature detection (JSON with --json)\n\n"));
  EXPECT_NE(short_help.error().text.find("Print help (see more with '--help')"), std::string::npos);
  EXPECT_TRUE(long_help.error().text.starts_with(
      "Print Pellum CLI capabilities for MCP feature detection: a list to read, or JSON with --json.\n\n"
      "Emits a stable schema"));
  EXPECT_NE(long_help.error().text.find("Print help (see a summary with '-h')"), std::string::npos);
  const auto via_help = cli_tree::parse(testing::line({"help", "capabilities"}));
  ASSERT_FALSE(via_help.has_value());
  EXPECT_EQ(via_help.error().text, long_help.error().text);
}

}  // namespace
}  // namespace orvane::cli_tree
