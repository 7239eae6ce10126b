// Research, listing, export and ingest commands, and the automations and vocabulary
// groups.
#include "harness.hpp"
#include "orvane/cli_tree/parse.hpp"

namespace orvane::cli_tree {
namespace {

using testing::expect_accepted;
using testing::expect_refused;

const std::string missing = "the following required arguments were not provided:";

TEST(Library, Accepted) {
  expect_accepted({
      {{"list"}, R"({"list":{"limit":10,"content_type":null,"sync":false,"no_sync":false,"include_restricted":false,"json":false}})",
       true},
      {{"list", "--sync"}, R"({"list":{"sync":true}})"},
      {{"list", "--json"}, R"({"list":{"json":true}})"},
      {{"list", "--no-sync", "-t", "memo", "-l", "+3"}, R"({"list":{"limit":3,"content_type":"memo","no_sync":true}})"},
      {{"commitments"}, R"({"commitments":{"person":null,"json":false,"limit":10000}})", true},
      {{"commitments", "-p", "ana-lima", "-l", "5", "--json"},
       R"({"commitments":{"person":"ana-lima","json":true,"limit":5}})"},
      {{"research", "pricing and churn"},
       R"({"research":{"query":"pricing and churn","content_type":null,"since":null,"attendee":null,
           "include_restricted":false}})",
       true},
      {{"research", "q", "-s", "last tuesday", "-a", "Ana", "--include-restricted"},
       R"({"research":{"query":"q","since":"last tuesday","attendee":"Ana","include_restricted":true}})"},
      {{"export"}, R"({"export":{"content_type":null,"output":null}})", true},
      {{"export", "-o", "out.csv", "-t", "meeting"}, R"({"export":{"content_type":"meeting","output":"out.csv"}})"},
      {{"ingest"}, R"({"ingest":{"path":null,"all":false,"dry_run":false}})", true},
      {{"ingest", "m.md", "--all", "--dry-run"}, R"({"ingest":{"path":"m.md","all":true,"dry_run":true}})"},
  });
}

TEST(Library, Refused) {
  expect_refused({
      {{"research"}, missing, "<QUERY>"},
      {{"research", "pricing", "churn"}, "unexpected argument 'churn' found"},
      {{"list", "--sync", "--no-sync"}, "the argument '--no-sync' cannot be used with '--sync'"},
      {{"list", "--no-sync", "--sync"}, "the argument '--sync' cannot be used with '--no-sync'"},
      {{"list", "-l", "ten"}, "invalid value 'ten' for '--limit <LIMIT>': invalid digit found in string"},
      {{"list", "--limit=-1"}, "invalid value '-1' for '--limit <LIMIT>': invalid digit found in string"},
      {{"commitments", "-l", "0.5"}, "invalid value '0.5' for '--limit <LIMIT>': invalid digit found in string"},
      {{"ingest", "a.md", "b.md"}, "unexpected argument 'b.md' found"},
      {{"ingest", ""}, "a value is required for '<PATH>' but none was supplied"},
  });
}

TEST(Vocabulary, Accepted) {
  expect_accepted({
      {{"vocabulary", "list"}, R"({"vocabulary":{"command":{"list":{"json":false}}}})", true},
      {{"vocabulary", "add", "Korrin Health"},
       R"({"vocabulary":{"command":{"add":{"kind":"term","canonical":"Korrin Health","aliases":[],"misspellings":[],
           "json":false}}}})",
       true},
      {{"vocabulary", "add", "--alias", "A", "Korrin", "--misspelling", "C", "--alias", "B", "--kind", "organization"},
       R"({"vocabulary":{"command":{"add":{"kind":"organization","canonical":"Korrin","aliases":["A","B"],
           "misspellings":["C"]}}}})"},
      {{"vocabulary", "remove", "v-12", "--json"}, R"({"vocabulary":{"command":{"remove":{"id":"v-12","json":true}}}})",
       true},
      {{"vocabulary", "suggest", "missing.md"},
       R"({"vocabulary":{"command":{"suggest":{"meeting":"missing.md","json":false}}}})", true},
      {{"vocabulary", "rebuild", "--json"}, R"({"vocabulary":{"command":{"rebuild":{"json":true}}}})"},
  });
}

TEST(Vocabulary, Refused) {
  expect_refused({
      {{"vocabulary", "add"}, missing, "<CANONICAL>"},
      {{"vocabulary", "add", "a", "b"}, "unexpected argument 'b' found"},
      {{"vocabulary", "add", "a", "--kind", "Person"}, "invalid value 'Person' for '--kind <KIND>'",
       "[possible values: person, organization, project, term, acronym]", "a similar value exists: 'person'"},
      {{"vocabulary", "add", "a", "--kind", "company"}, "invalid value 'company' for '--kind <KIND>'",
       "[possible values: person, organization, project, term, acronym]"},
      {{"vocabulary", "remove"}, missing, "<ID>"},
      {{"vocabulary", "suggest"}, missing, "<MEETING>"},
      {{"vocabulary", "list", "extra"}, "unexpected argument 'extra' found"},
      {{"vocabulary", "-v"}, "'pellum vocabulary' requires a subcommand but one was not provided",
       "[subcommands: list, add, remove, suggest, rebuild, help]"},
  });
}

TEST(Automations, Accepted) {
  expect_accepted({
      {{"automations", "list"}, R"({"automations":{"command":{"list":{"json":false}}}})", true},
      {{"automations", "add", "--name", "Veyo", "--url", "https://veyo.example/hook"},
       R"({"automations":{"command":{"add":{"name":"Veyo","url":"https://veyo.example/hook","secret_env":null,
           "json":false}}}})",
       true},
      {{"automations", "remove", "wh-1"}, R"({"automations":{"command":{"remove":{"id":"wh-1"}}}})", true},
      {{"automations", "enable", "wh-1"}, R"({"automations":{"command":{"enable":{"id":"wh-1","off":false}}}})", true},
      {{"automations", "enable", "wh-1", "--off"}, R"({"automations":{"command":{"enable":{"id":"wh-1","off":true}}}})"},
      {{"automations", "secret", "wh-1"}, R"({"automations":{"command":{"secret":{"id":"wh-1"}}}})", true},
      {{"automations", "conditions"},
       R"({"automations":{"command":{"conditions":{"include_non_meetings":false,"min_duration_secs":null,
           "calendar_only":null,"match_any":null,"send_restricted":null}}}})",
       true},
      {{"automations", "conditions", "--min-duration-secs", "0", "--calendar-only", "false", "--match-any", "",
        "--send-restricted", "true", "--include-non-meetings"},
       R"({"automations":{"command":{"conditions":{"include_non_meetings":true,"min_duration_secs":0,
           "calendar_only":false,"match_any":"","send_restricted":true}}}})",
       true},
      {{"automations", "test", "--last-meeting", "--meeting", "m.md"},
       R"({"automations":{"command":{"test":{"last_meeting":true,"meeting":"m.md","webhook":null,"json":false}}}})",
       true},
      {{"automations", "payload"},
       R"({"automations":{"command":{"payload":{"last_meeting":false,"meeting":null,"sample":false}}}})", true},
      {{"automations", "payload", "--last-meeting", "--meeting", "m.md", "--sample"},
       R"({"automations":{"command":{"payload":{"last_meeting":true,"meeting":"m.md","sample":true}}}})"},
  });
}

TEST(Automations, Refused) {
  expect_refused({
      {{"automations", "add", "--name", "Veyo"}, missing, "--url <URL>"},
      {{"automations", "add", "--url", "https://x"}, missing, "--name <NAME>"},
      {{"automations", "remove"}, missing, "<ID>"},
      {{"automations", "conditions", "--calendar-only", "yes"},
       "invalid value 'yes' for '--calendar-only <CALENDAR_ONLY>'", "[possible values: true, false]"},
      {{"automations", "conditions", "--send-restricted="},
       "invalid value '' for '--send-restricted <SEND_RESTRICTED>'", "[possible values: true, false]"},
      {{"automations", "conditions", "--calendar-only"},
       "a value is required for '--calendar-only <CALENDAR_ONLY>' but none was supplied"},
      {{"automations", "conditions", "--min-duration-secs", "soon"},
       "invalid value 'soon' for '--min-duration-secs <MIN_DURATION_SECS>': invalid digit found in string"},
  });
}

TEST(Library, GroupsAloneShowTheirOwnHelp) {
  for (const std::string group : {"automations", "vocabulary"}) {
    const auto alone = cli_tree::parse(testing::line({group}));
    ASSERT_FALSE(alone.has_value());
    EXPECT_EQ(alone.error().status, 2);
    EXPECT_EQ(alone.error().stream, cli_tree::Stream::Err);
    EXPECT_NE(alone.error().text.find("\nUsage: pellum " + group + " [OPTIONS] <COMMAND>\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace orvane::cli_tree
