// Voice, live transcript and meeting-maintenance commands, with the voice group.
#include "harness.hpp"
#include "orvane/cli_tree/parse.hpp"

namespace orvane::cli_tree {
namespace {

using testing::expect_accepted;
using testing::expect_refused;

const std::string missing = "the following required arguments were not provided:";

TEST(VoiceProfiles, Accepted) {
  expect_accepted({
      {{"voice", "enroll"}, R"({"voice":{"command":{"enroll":{"seconds":25}}}})", true},
      {{"voice", "enroll", "--seconds", "10"}, R"({"voice":{"command":{"enroll":{"seconds":10}}}})", true},
      {{"voice", "enroll", "--seconds", "0"}, R"({"voice":{"command":{"enroll":{"seconds":0}}}})", true},
      {{"voice", "status"}, R"({"voice":{"command":{"status":{}}}})"},
      {{"voice", "list"}, R"({"voice":{"command":{"list":{}}}})"},
      {{"voice", "test"}, R"({"voice":{"command":{"test":{}}}})"},
      {{"voice", "remove", "ana-lima"}, R"({"voice":{"command":{"remove":{"slug":"ana-lima"}}}})", true},
      {{"voice", "remove", ""}, R"({"voice":{"command":{"remove":{"slug":""}}}})", true},
      {{"voice", "delete-all"}, R"({"voice":{"command":{"delete-all":{}}}})"},
  });
}

TEST(VoiceProfiles, Refused) {
  expect_refused({
      {{"voice", "enroll", "--seconds=-1"}, "invalid value '-1' for '--seconds <SECONDS>': invalid digit found in string"},
      {{"voice", "enroll", "--seconds", "1.5"},
       "invalid value '1.5' for '--seconds <SECONDS>': invalid digit found in string"},
      {{"voice", "enroll", "--seconds", "10s"},
       "invalid value '10s' for '--seconds <SECONDS>': invalid digit found in string"},
      {{"voice", "remove"}, missing, "<SLUG>"},
      {{"voice", "remove", "a", "b"}, "unexpected argument 'b' found"},
      {{"voice", "status", "--json"}, "unexpected argument '--json' found", {},
       "to pass '--json' as a value, use '-- --json'"},
      {{"voice", "delete-all", "--yes"}, "unexpected argument '--yes' found", {},
       "to pass '--yes' as a value, use '-- --yes'"},
  });
}

TEST(Voice, Accepted) {
  expect_accepted({
      {{"enroll"}, R"({"enroll":{"file":null,"duration":10}})", true},
      {{"enroll", "--file", "me.wav"}, R"({"enroll":{"file":"me.wav","duration":10}})", true},
      {{"enroll", "--duration", "0"}, R"({"enroll":{"duration":0}})"},
      {{"enroll", "--duration", "+10"}, R"({"enroll":{"file":null,"duration":10}})", true},
      {{"voices"}, R"({"voices":{"delete":false,"json":false}})", true},
      {{"voices", "--delete", "--json"}, R"({"voices":{"delete":true,"json":true}})"},
      {{"live"}, R"({"live":{"language":null,"device":null}})", true},
      {{"live", "-l", "ur", "-D", "Yeti Nano"}, R"({"live":{"language":"ur","device":"Yeti Nano"}})"},
      {{"transcript"}, R"({"transcript":{"since":null,"status":false,"format":"json","include_current":false}})", true},
      {{"transcript", "--since", "5m"}, R"({"transcript":{"since":"5m"}})"},
      {{"transcript", "--since", "30s"}, R"({"transcript":{"since":"30s"}})"},
      {{"transcript", "--since", "120", "--format", "text", "--status", "--include-current"},
       R"({"transcript":{"since":"120","status":true,"format":"text","include_current":true}})"},
      {{"dashboard"}, R"({"dashboard":{"port":3141,"no_open":false}})", true},
      {{"dashboard", "--port", "0"}, R"({"dashboard":{"port":0}})"},
      {{"dashboard", "--port", "65535", "--no-open"}, R"({"dashboard":{"port":65535,"no_open":true}})"},
      {{"dashboard", "-p", "+8080"}, R"({"dashboard":{"port":8080}})"},
      {{"delete", "2026-03-17-standup"}, R"({"delete":{"meeting":"2026-03-17-standup","with_audio":false,"force":false}})",
       true},
      {{"delete", "/m/x.md", "--force", "--with-audio"}, R"({"delete":{"meeting":"/m/x.md","with_audio":true,"force":true}})"},
      {{"confirm", "--meeting", "m.md"}, R"({"confirm":{"meeting":"m.md","speaker":null,"name":null,"save_voice":false}})",
       true},
      {{"confirm", "--meeting", "m.md", "--speaker", "SPEAKER_1", "--name", "Ana", "--save-voice"},
       R"({"confirm":{"meeting":"m.md","speaker":"SPEAKER_1","name":"Ana","save_voice":true}})"},
  });
}

TEST(Voice, Refused) {
  expect_refused({
      {{"enroll", "--duration=-1"}, "invalid value '-1' for '--duration <DURATION>': invalid digit found in string"},
      {{"enroll", "--duration", "10s"}, "invalid value '10s' for '--duration <DURATION>': invalid digit found in string"},
      {{"live", "-d", "Mic"}, "unexpected argument '-d' found", {}, "to pass '-d' as a value, use '-- -d'"},
      {{"transcript", "--format", "TEXT"}, "invalid value 'TEXT' for '--format <FORMAT>'",
       "[possible values: text, json]", "a similar value exists: 'text'"},
      {{"transcript", "--format", "yaml"}, "invalid value 'yaml' for '--format <FORMAT>'",
       "[possible values: text, json]"},
      {{"dashboard", "--port", "65536"}, "invalid value '65536' for '--port <PORT>': 65536 is not in 0..=65535"},
      {{"dashboard", "--port", "70000"}, "invalid value '70000' for '--port <PORT>': 70000 is not in 0..=65535"},
      {{"dashboard", "--port=-1"}, "invalid value '-1' for '--port <PORT>': -1 is not in 0..=65535"},
      {{"dashboard", "--port", "-1"}, "unexpected argument '-1' found", {}, "to pass '-1' as a value, use '-- -1'"},
      {{"dashboard", "--port", "80a"}, "invalid value '80a' for '--port <PORT>': invalid digit found in string"},
      {{"delete"}, missing, "<MEETING>"},
      {{"delete", "a", "b"}, "unexpected argument 'b' found"},
      {{"delete", "a", "--force", "--force"}, "the argument '--force' cannot be used multiple times"},
      {{"confirm", "--speaker", "SPEAKER_1", "--name", "Ana"}, missing, "--meeting <MEETING>"},
      {{"voice", "-v"}, "'pellum voice' requires a subcommand but one was not provided",
       "[subcommands: enroll, status, list, test, remove, delete-all, help]"},
      {{"voice", "enrol"}, "unrecognized subcommand 'enrol'", {}, "a similar subcommand exists: 'enroll'"},
  });
}

TEST(Voice, GroupAloneShowsItsHelp) {
  const auto alone = cli_tree::parse(testing::line({"voice"}));
  ASSERT_FALSE(alone.has_value());
  EXPECT_EQ(alone.error().status, 2);
  EXPECT_TRUE(alone.error().text.starts_with("Enroll, inspect, test, revoke, or delete local voiceprints\n"));
}

}  // namespace
}  // namespace orvane::cli_tree
